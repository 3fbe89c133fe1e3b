#pragma once
// Tensors from value lists and one-output evaluation for the element-wise operation tests.

#include <cstdint>
#include <cstring>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/graph_input_node.hpp"

namespace inferium::ops {}
namespace inferium::testing {
using namespace inferium::ops;

template <typename T>
core::tensor_handle tensor_of(core::element_type type, const core::static_shape& shape,
                              const std::vector<T>& values) {
  core::tensor_handle t = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  if (!values.empty()) std::memcpy(core::tensor_handle_data(t), values.data(), values.size() * sizeof(T));
  return t;
}

// The low `width` bytes of each pattern, for integer tensors of any width.
inline core::tensor_handle integer_tensor(core::element_type type, const core::static_shape& shape,
                                          const std::vector<std::uint64_t>& patterns) {
  const std::size_t width = core::element_type_byte_size(type);
  core::tensor_handle t = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  auto* bytes = static_cast<std::uint8_t*>(core::tensor_handle_data(t));
  for (std::size_t i = 0; i < patterns.size(); ++i) std::memcpy(bytes + i * width, &patterns[i], width);
  return t;
}

inline std::uint64_t integer_at(const core::tensor_handle& t, std::size_t i) {
  const std::size_t width = core::element_type_byte_size(core::tensor_handle_element_type(t));
  std::uint64_t v = 0;
  std::memcpy(&v, static_cast<const std::uint8_t*>(core::tensor_handle_data(t)) + i * width, width);
  return v;
}

template <typename T>
std::vector<T> values_of(const core::tensor_handle& t) {
  std::vector<T> v(core::tensor_handle_element_count(t));
  if (!v.empty()) std::memcpy(v.data(), core::tensor_handle_data(t), v.size() * sizeof(T));
  return v;
}

// Evaluates into one fresh output tensor of `output_type`; `ok` receives the result.
template <typename Node>
core::tensor_handle evaluate(const Node& node, core::element_type output_type,
                             const graph::tensor_list& inputs, bool* ok = nullptr) {
  graph::tensor_list outputs{core::tensor_handle_allocate(output_type, {}, core::make_default_allocator())};
  const bool result = node.evaluate_on_host(outputs, inputs);
  if (ok != nullptr) *ok = result;
  return outputs[0];
}

inline graph::output_port input_of(core::element_type type, const core::partial_shape& shape) {
  return graph::make_graph_input_node(type, shape)->output_port(0);
}

}  // namespace inferium::testing
