/*
 * Checks the tensor lists and sizes the output for one-input host evaluation, and offers an
 * element type check for use in node validation.
 */
#include "inferium/ops/activation/one_input_evaluation.hpp"

#include "inferium/core/errors.hpp"

namespace inferium::ops {

std::uint64_t prepare_one_input_evaluation(graph::tensor_list& outputs, const graph::tensor_list& inputs) {
  INFERIUM_CHECK(outputs.size() == 1, "Exactly one output tensor is expected, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 1, "Exactly one input tensor is expected, not ", inputs.size());
  // Needs the two count checks above, since it indexes both lists, and must precede the shape
  // calls below, which use the handles.
  INFERIUM_CHECK(core::handle_is_set(inputs[0]) && core::handle_is_set(outputs[0]),
                 "The input and output tensors must be set");
  core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
  // The output has just taken the same shape, so this count bounds both buffers in a kernel's
  // loop.
  return core::tensor_handle_element_count(inputs[0]);
}

void check_real_input(const graph::node_base& node, const char* operation) {
  const core::element_type t = node.input_element_type(0);
  // The real-type test applies to static types alone; a dynamic type passes.
  INFERIUM_NODE_CHECK(node, !core::element_type_is_static(t) || core::element_type_is_real(t), operation,
                      " takes floating-point elements, not ", t);
}

}  // namespace inferium::ops
