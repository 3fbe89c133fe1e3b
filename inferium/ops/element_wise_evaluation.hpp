#pragma once
// Typed host evaluation of two-input element-wise operations over tensors: the data of both
// inputs requested as one element type, the output's as another, and the element function
// applied by the broadcast kind. Included only by the operation sources that instantiate it.

#include <cstdint>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/reference/broadcast_walk.hpp"

namespace inferium::ops {

template <typename T, typename O, typename F>
void evaluate_binary_typed(const graph::tensor_list& inputs, const core::tensor_handle& output,
                           core::element_type input_type, core::element_type output_type,
                           const core::broadcast_spec& spec, F f) {
  // An empty broadcast has nothing to write; the axis-aligned walk covers the first input's shape,
  // which may hold elements that the empty output has no room for.
  if (core::tensor_handle_element_count(output) == 0) return;
  const auto* a = static_cast<const T*>(core::tensor_handle_data(inputs[0], input_type));
  const auto* b = static_cast<const T*>(core::tensor_handle_data(inputs[1], input_type));
  auto* out = static_cast<O*>(core::tensor_handle_data(output, output_type));
  binary_walk_by_kind(a, b, out, core::tensor_handle_shape(inputs[0]), core::tensor_handle_shape(inputs[1]),
                      spec, f);
}

}  // namespace inferium::ops
