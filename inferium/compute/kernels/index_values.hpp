#pragma once
// Index inputs of the kernels (axes, lengths, indices, sizes), which models give as i32 or i64
// tensors, read as 64-bit integers.

#include <cstdint>
#include <cstring>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute {

// The values of an i32 or i64 tensor as 64-bit integers; any other element type is a general error.
inline std::vector<std::int64_t> index_values(const core::tensor_handle& t) {
  const std::uint64_t n = core::tensor_handle_element_count(t);
  const core::element_type type = core::tensor_handle_element_type(t);
  std::vector<std::int64_t> values(n);
  if (type != core::element_type_i64 && type != core::element_type_i32) {
    INFERIUM_THROW("An index input must be i32 or i64, not ", core::element_type_name(type));
  }
  if (n == 0) return values;
  const void* data = core::tensor_handle_data(t);
  if (type == core::element_type_i64) {
    std::memcpy(values.data(), data, n * sizeof(std::int64_t));
  } else {
    const auto* p = static_cast<const std::int32_t*>(data);
    for (std::uint64_t i = 0; i < n; ++i) values[i] = p[i];
  }
  return values;
}

}  // namespace inferium::compute
