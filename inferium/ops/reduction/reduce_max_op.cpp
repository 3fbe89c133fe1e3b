/*
 * Evaluates the maximum over the reduced axes, with the typed kernel first and promoted types as
 * the fallback. Value bounds are inherited from arithmetic_reduction_op_base: a maximum never
 * falls when an element rises, so evaluating the node on the data's lower or upper bounds bounds
 * the result.
 */
#include "inferium/ops/reduction/reduce_max_op.hpp"

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/reduction_kernels.hpp"

namespace inferium::ops {

reduce_max_op::reduce_max_op(const graph::output_port& data, const graph::output_port& axes,
                             bool keep_reduced_axes)
    : arithmetic_reduction_op_base(data, axes, keep_reduced_axes) {
  run_validation();
}

graph::node_ptr reduce_max_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_reduce_max_op(inputs.at(0), inputs.at(1), get_keep_reduced_axes());
}

bool reduce_max_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  // Gives outputs[0] its reduced shape before the kernel receives the output pointer.
  const std::set<std::uint64_t> axes = prepare_evaluation(outputs, inputs, false);
  if (reduce_max_kernel(core::tensor_handle_element_type(inputs[0]), core::tensor_handle_data(inputs[0]),
                        core::tensor_handle_data(outputs[0]), core::tensor_handle_shape(inputs[0]), axes)) {
    return true;
  }
  // Reached when the kernel returns false for the element type; the node itself is passed so that
  // it can be evaluated again on converted tensors.
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

bool reduce_max_op::has_evaluate() const { return reduce_max_min_can_evaluate(input_element_type(0)); }

std::shared_ptr<reduce_max_op> make_reduce_max_op(const graph::output_port& data,
                                                  const graph::output_port& axes, bool keep_reduced_axes) {
  return std::make_shared<reduce_max_op>(data, axes, keep_reduced_axes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(reduce_max_op, inferium::ops::reduce_max_op)

namespace inferium::ops {

// Backs has_evaluate, so a type belongs in this list only if the kernel or the promoted evaluation
// handles it.
bool reduce_max_min_can_evaluate(core::element_type data) {
  using C = core::element_code;
  return core::element_code_list<C::f16, C::f32, C::i8, C::i32, C::i64, C::u8, C::u32, C::u64>::contains(
      data);
}

}  // namespace inferium::ops
