/*
 * Builds, validates and evaluates the softplus node. The constructor runs validation, which gives
 * output 0 the input's element type and shape, and a copy is built through the same constructor.
 * Evaluation sizes the output, then either runs the f32 kernel on the raw buffers or passes the
 * tensors on to the promoted path.
 */
#include "inferium/ops/activation/log_one_plus_exp_op.hpp"

#include "inferium/ops/activation/one_input_evaluation.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/activation_kernels.hpp"

namespace inferium::ops {

log_one_plus_exp_op::log_one_plus_exp_op(const graph::output_port& data) : unary_op_base(data) {
  run_validation();
}

void log_one_plus_exp_op::validate_node() {
  check_real_input(*this, "Softplus");
  set_output_count(1);
  set_output_type(0, input_element_type(0), input_partial_shape(0));
}

graph::node_ptr log_one_plus_exp_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_log_one_plus_exp_op(inputs.at(0));
}

// Mirrors the branch in evaluate_on_host: f32 for the kernel, the promotion types for the other
// path. A type added to one of the two has to be added to the other.
bool log_one_plus_exp_op::has_evaluate() const {
  const core::element_type t = input_element_type(0);
  return t == core::element_type_f32 || promotion_element_types_contains(t);
}

bool log_one_plus_exp_op::evaluate_on_host(graph::tensor_list& outputs,
                                           const graph::tensor_list& inputs) const {
  const std::uint64_t n = prepare_one_input_evaluation(outputs, inputs);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // Has to come before the casts below, which read both buffers as float. The promoted path's
  // result, false included, goes straight to the caller.
  if (type != core::element_type_f32) return evaluate_with_promoted_types(*this, outputs, inputs);
  log_one_plus_exp_kernel(static_cast<const float*>(core::tensor_handle_data(inputs[0], type)),
                          static_cast<float*>(core::tensor_handle_data(outputs[0], type)), n);
  return true;
}

std::shared_ptr<log_one_plus_exp_op> make_log_one_plus_exp_op(const graph::output_port& data) {
  return std::make_shared<log_one_plus_exp_op>(data);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(log_one_plus_exp_op, inferium::ops::log_one_plus_exp_op)
