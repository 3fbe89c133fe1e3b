#include "inferium/ops/activation/two_parameter_activation_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

two_parameter_activation_op::two_parameter_activation_op(const graph::output_port& data,
                                                         const graph::output_port& alpha,
                                                         const graph::output_port& beta)
    : op_base(graph::output_port_list{data, alpha, beta}) {
  run_validation();
}

void two_parameter_activation_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 3, "The activation takes data, alpha and beta inputs, not ",
                      input_count(), " inputs");
  const char* names[] = {"alpha", "beta"};
  for (std::uint64_t i = 1; i < 3; ++i) {
    const core::partial_shape& shape = input_partial_shape(i);
    INFERIUM_NODE_CHECK(*this,
                        !core::partial_shape_is_static(shape) || core::partial_shape_static_rank(shape) == 0,
                        "The ", names[i - 1], " input must be a scalar, not of shape ", shape);
  }
  const core::element_type data = input_element_type(0);
  INFERIUM_NODE_CHECK(*this, input_element_type(1) == data && input_element_type(2) == data,
                      "The data, alpha and beta inputs must have one element type, not ", data, ", ",
                      input_element_type(1), " and ", input_element_type(2));
  set_output_type(0, data, input_partial_shape(0));
}

graph::node_ptr two_parameter_activation_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_two_parameter_activation_op(inputs.at(0), inputs.at(1), inputs.at(2));
}

std::shared_ptr<two_parameter_activation_op> make_two_parameter_activation_op(
    const graph::output_port& data, const graph::output_port& alpha, const graph::output_port& beta) {
  return std::make_shared<two_parameter_activation_op>(data, alpha, beta);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(two_parameter_activation_op, inferium::ops::two_parameter_activation_op)
