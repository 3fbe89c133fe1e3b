/*
 * Adds up absolute values over the reduced axes, on the host where the element type allows it.
 * evaluate_on_host asks the kernel first and turns to promoted types only when the kernel returns
 * false. Construction and validation follow the shared arithmetic reduction base, and copies are
 * made through the factory function with the same keep-axes setting.
 */
#include "inferium/ops/reduction/abs_sum_reduction_op.hpp"

#include <vector>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/reduction_kernels.hpp"

namespace inferium::ops {

abs_sum_reduction_op::abs_sum_reduction_op(const graph::output_port& data, const graph::output_port& axes,
                                           bool keep_reduced_axes)
    : arithmetic_reduction_op_base(data, axes, keep_reduced_axes) {
  run_validation();
}

graph::node_ptr abs_sum_reduction_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_abs_sum_reduction_op(inputs.at(0), inputs.at(1), get_keep_reduced_axes());
}

bool abs_sum_reduction_op::evaluate_on_host(graph::tensor_list& outputs,
                                            const graph::tensor_list& inputs) const {
  // Has to precede the kernel call, which needs the axis set it returns.
  const std::set<std::uint64_t> axes = prepare_evaluation(outputs, inputs, false);
  if (reduce_abs_sum_kernel(core::tensor_handle_element_type(inputs[0]), core::tensor_handle_data(inputs[0]),
                            core::tensor_handle_data(outputs[0]), core::tensor_handle_shape(inputs[0]),
                            axes)) {
    return true;
  }
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

bool abs_sum_reduction_op::has_evaluate() const {
  const core::element_type data = input_element_type(0);
  // f16 is not in evaluated_types, so it is admitted separately; i8, for example, gives false.
  return evaluated_types::contains(data) || data == core::element_type_f16;
}

// Data between -3 and 2 shows why both bounds are declined: the ends give 3 and 2, yet a 0 in
// between gives 0.
bool abs_sum_reduction_op::compute_lower_values(graph::tensor_list&) const { return false; }

bool abs_sum_reduction_op::compute_upper_values(graph::tensor_list&) const { return false; }

std::shared_ptr<abs_sum_reduction_op> make_abs_sum_reduction_op(const graph::output_port& data,
                                                                const graph::output_port& axes,
                                                                bool keep_reduced_axes) {
  return std::make_shared<abs_sum_reduction_op>(data, axes, keep_reduced_axes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(abs_sum_reduction_op, inferium::ops::abs_sum_reduction_op)
