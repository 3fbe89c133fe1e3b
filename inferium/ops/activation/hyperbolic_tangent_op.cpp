/*
 * Implements the hyperbolic tangent operation and its host evaluation. Evaluation first prepares
 * the output, then tries a typed kernel for the types in evaluated_types, and falls back to
 * promotion for the others. The capability query follows the same two routes.
 */
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"

#include "inferium/ops/activation/one_input_evaluation.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/activation_kernels.hpp"

namespace inferium::ops {

hyperbolic_tangent_op::hyperbolic_tangent_op(const graph::output_port& data) : unary_op_base(data) {
  run_validation();
}

graph::node_ptr hyperbolic_tangent_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_hyperbolic_tangent_op(inputs.at(0));
}

bool hyperbolic_tangent_op::has_evaluate() const {
  const core::element_type t = input_element_type(0);
  // Both halves mirror the routes in evaluate_on_host, so a type added to or removed from either
  // route must show here too.
  return evaluated_types::contains(t) || promotion_element_types_contains(t);
}

bool hyperbolic_tangent_op::evaluate_on_host(graph::tensor_list& outputs,
                                             const graph::tensor_list& inputs) const {
  const std::uint64_t n = prepare_one_input_evaluation(outputs, inputs);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // The lambda runs only for a type in evaluated_types, and the returned flag tells whether it
  // ran. T is the C++ type of the matching element code, so both buffers are read and written at
  // their real width.
  const bool done = core::dispatch_element_type<evaluated_types>(type, [&]<core::element_code E>() {
    using T = core::element_type_t<E>;
    real_function_kernel(real_function::hyperbolic_tangent,
                         static_cast<const T*>(core::tensor_handle_data(inputs[0], type)),
                         static_cast<T*>(core::tensor_handle_data(outputs[0], type)), n);
  });
  // Short-circuiting keeps the promoted evaluation from running after the kernel has filled the
  // output.
  return done || evaluate_with_promoted_types(*this, outputs, inputs);
}

std::shared_ptr<hyperbolic_tangent_op> make_hyperbolic_tangent_op(const graph::output_port& data) {
  return std::make_shared<hyperbolic_tangent_op>(data);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(hyperbolic_tangent_op, inferium::ops::hyperbolic_tangent_op)
