/*
 * Builds, validates and copies a node over three real-valued inputs. Construction and cloning both
 * end in validation, which merges the element types and sets the output.
 */
#include "inferium/ops/arithmetic/three_input_real_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

three_input_real_op::three_input_real_op(const graph::output_port& a, const graph::output_port& b,
                                         const graph::output_port& c)
    : op_base({a, b, c}) {
  run_validation();
}

void three_input_real_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 3, "the operation takes three inputs, not ", input_count());
  core::element_type merged = core::element_type_dynamic;
  // The merge accumulates from a dynamic start, so the order of the inputs does not matter for
  // agreement; the first conflict ends the chain.
  const bool merges = core::element_type_merge(merged, merged, input_element_type(0)) &&
                      core::element_type_merge(merged, merged, input_element_type(1)) &&
                      core::element_type_merge(merged, merged, input_element_type(2));
  INFERIUM_NODE_CHECK(*this, merges, "the input element types ", input_element_type(0), ", ",
                      input_element_type(1), " and ", input_element_type(2), " do not agree");
  // A type that is still dynamic passes, since it may become a floating-point type later.
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_static(merged) || core::element_type_is_real(merged),
                      "the inputs must be of a floating-point type, not ", merged);
  // Only input 0's shape is used; the other two are not compared with it.
  set_output_type(0, merged, input_partial_shape(0));
}

graph::node_ptr three_input_real_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  // Checked before the at() calls, so a wrong count is reported as such and surplus inputs are not
  // silently dropped.
  check_input_count(inputs);
  return make_three_input_real_op(inputs.at(0), inputs.at(1), inputs.at(2));
}

std::shared_ptr<three_input_real_op> make_three_input_real_op(const graph::output_port& a,
                                                              const graph::output_port& b,
                                                              const graph::output_port& c) {
  return std::make_shared<three_input_real_op>(a, b, c);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(three_input_real_op, inferium::ops::three_input_real_op)
