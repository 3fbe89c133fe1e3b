/*
 * Describes a node that tests elements for NaN: the constructor validates at once, validation
 * gives output 0 the input's shape, and cloning builds a newly validated node through the make
 * function.
 */
#include "inferium/ops/math/float_predicate_second_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

float_predicate_second_op::float_predicate_second_op(const graph::output_port& x) : op_base({x}) {
  run_validation();
}

void float_predicate_second_op::validate_node() {
  const core::element_type t = input_element_type(0);
  // A dynamic type passes because it may still become a floating-point one; the output is boolean
  // either way.
  INFERIUM_NODE_CHECK(*this, t == core::element_type_dynamic || core::element_type_is_real(t),
                      "The NaN test takes floating-point elements");
  set_output_type(0, core::element_type_boolean, input_partial_shape(0));
}

bool float_predicate_second_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr float_predicate_second_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_float_predicate_second_op(inputs.at(0));
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(float_predicate_second_op, inferium::ops::float_predicate_second_op)
