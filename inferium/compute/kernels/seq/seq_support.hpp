#pragma once
// Helpers the sequence, recurrent and spectral kernels share: reading tensors of the real types
// into float buffers (computing in single precision), writing float results back in the output's
// element type, and reading index tensors as 64-bit integers.

#include <cstdint>
#include <cstring>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/index_values.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute::seq {

// Whether the kernels that compute in single precision take the element type.
inline bool is_float_type(core::element_type type) {
  return type == core::element_type_f32 || type == core::element_type_f16 || type == core::element_type_bf16;
}

inline bool is_index_type(core::element_type type) {
  return type == core::element_type_i32 || type == core::element_type_i64;
}

inline std::uint64_t element_count(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (auto d : shape) n *= static_cast<std::uint64_t>(d);
  return n;
}

// The values of a tensor of a real type, in single precision.
inline std::vector<float> read_floats(const core::tensor_handle& tensor) {
  const std::uint64_t n = core::tensor_handle_element_count(tensor);
  const core::element_type type = core::tensor_handle_element_type(tensor);
  std::vector<float> values(n);
  if (n == 0) return values;
  const void* data = core::tensor_handle_data(tensor);
  if (type == core::element_type_f32) {
    std::memcpy(values.data(), data, n * sizeof(float));
  } else if (type == core::element_type_f16) {
    const auto* p = static_cast<const std::uint16_t*>(data);
    for (std::uint64_t i = 0; i < n; ++i) values[i] = core::f16_to_f32(p[i]);
  } else if (type == core::element_type_bf16) {
    const auto* p = static_cast<const std::uint16_t*>(data);
    for (std::uint64_t i = 0; i < n; ++i) values[i] = core::bf16_to_f32(p[i]);
  } else {
    INFERIUM_THROW("A real tensor was expected, not one of ", type);
  }
  return values;
}

// Writes `values` into the tensor (of a real type and as many elements).
inline void write_floats(const core::tensor_handle& tensor, const float* values, std::uint64_t n) {
  const core::element_type type = core::tensor_handle_element_type(tensor);
  INFERIUM_CHECK(core::tensor_handle_element_count(tensor) == n, "an output of ",
                 core::tensor_handle_element_count(tensor), " elements was given ", n, " values");
  if (n == 0) return;
  void* data = core::tensor_handle_data(tensor);
  if (type == core::element_type_f32) {
    std::memcpy(data, values, n * sizeof(float));
  } else if (type == core::element_type_f16) {
    auto* p = static_cast<std::uint16_t*>(data);
    for (std::uint64_t i = 0; i < n; ++i) p[i] = core::f32_to_f16(values[i]);
  } else if (type == core::element_type_bf16) {
    auto* p = static_cast<std::uint16_t*>(data);
    for (std::uint64_t i = 0; i < n; ++i) p[i] = core::f32_to_bf16(values[i]);
  } else {
    INFERIUM_THROW("A real tensor was expected, not one of ", type);
  }
}

inline void write_floats(const core::tensor_handle& tensor, const std::vector<float>& values) {
  write_floats(tensor, values.data(), values.size());
}

// The values of an i32 or i64 tensor.
inline std::vector<std::int64_t> read_indices(const core::tensor_handle& tensor) {
  return index_values(tensor);
}

// Writes integers into an i32 or i64 tensor.
inline void write_indices(const core::tensor_handle& tensor, const std::vector<std::int64_t>& values) {
  const core::element_type type = core::tensor_handle_element_type(tensor);
  INFERIUM_CHECK(core::tensor_handle_element_count(tensor) == values.size(), "an output of ",
                 core::tensor_handle_element_count(tensor), " elements was given ", values.size(), " values");
  if (values.empty()) return;
  void* data = core::tensor_handle_data(tensor);
  if (type == core::element_type_i64) {
    std::memcpy(data, values.data(), values.size() * sizeof(std::int64_t));
  } else if (type == core::element_type_i32) {
    auto* p = static_cast<std::int32_t*>(data);
    for (std::size_t i = 0; i < values.size(); ++i) p[i] = static_cast<std::int32_t>(values[i]);
  } else {
    INFERIUM_THROW("An index tensor was expected, not one of ", type);
  }
}

}  // namespace inferium::compute::seq
