/*
 * Evaluates a logical OR over the reduced axes of boolean data. The base class checks the types
 * and infers a boolean output; evaluation obtains the axes and sets the output shape through
 * prepare_evaluation, then leaves the reduction to reduce_logical_or_kernel. There is no promoted
 * fallback, so other data types are declined.
 */
#include "inferium/ops/reduction/reduce_logical_or_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/reduction_kernels.hpp"

namespace inferium::ops {

reduce_logical_or_op::reduce_logical_or_op(const graph::output_port& data, const graph::output_port& axes,
                                           bool keep_reduced_axes)
    : logical_reduction_op_base(data, axes, keep_reduced_axes) {
  run_validation();
}

graph::node_ptr reduce_logical_or_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_reduce_logical_or_op(inputs.at(0), inputs.at(1), get_keep_reduced_axes());
}

bool reduce_logical_or_op::evaluate_on_host(graph::tensor_list& outputs,
                                            const graph::tensor_list& inputs) const {
  // With `true`, a wrong input count is reported ahead of a wrong output count. The output shape
  // is already set when the type test below returns false.
  const std::set<std::uint64_t> axes = prepare_evaluation(outputs, inputs, true);
  if (core::tensor_handle_element_type(inputs[0]) != core::element_type_boolean) return false;
  // Booleans are read and written as one byte per element, hence the uint8 casts.
  reduce_logical_or_kernel(static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[0])),
                           static_cast<std::uint8_t*>(core::tensor_handle_data(outputs[0])),
                           core::tensor_handle_shape(inputs[0]), axes);
  return true;
}

bool reduce_logical_or_op::has_evaluate() const {
  // The axes type is tested as well, so a node whose axes type is still unknown does not claim to
  // be evaluable.
  return input_element_type(0) == core::element_type_boolean &&
         core::element_type_is_integral_number(input_element_type(1));
}

std::shared_ptr<reduce_logical_or_op> make_reduce_logical_or_op(const graph::output_port& data,
                                                                const graph::output_port& axes,
                                                                bool keep_reduced_axes) {
  return std::make_shared<reduce_logical_or_op>(data, axes, keep_reduced_axes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(reduce_logical_or_op, inferium::ops::reduce_logical_or_op)
