#include "inferium/ops/activation/unary_real_parameter_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

unary_real_parameter_op::unary_real_parameter_op(const graph::output_port& input, double parameter)
    : unary_op_base(input), parameter_(parameter) {
  run_validation();
}

void unary_real_parameter_op::validate_node() {
  set_output_count(1);
  set_output_type(0, input_element_type(0), input_partial_shape(0));
}

bool unary_real_parameter_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr unary_real_parameter_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  return copy_with_fields_onto(*this, inputs);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(unary_real_parameter_op, inferium::ops::unary_real_parameter_op)
