#pragma once
// Helpers of the data movement kernels: row-major index arithmetic, lines along an axis in blocks
// over the threads, integer inputs read as 64-bit values, and element copies by byte width (data
// movement does not look at the values).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/index_values.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute::data {

inline std::uint64_t element_count_of(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

// Row-major strides in elements.
inline std::vector<std::uint64_t> strides_of(const core::static_shape& shape) {
  std::vector<std::uint64_t> strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

// body(o, first, count) for the lines along an axis of [outer, length, inner] in blocks of up to
// `block` neighbouring positions after the axis (positions [first, first + count) of outer row o),
// over the run's threads, `least_values` values at least a part: each block walks the axis once
// for all its lines.
template <std::uint64_t block, typename Body>
void in_line_blocks(std::uint64_t outer, std::uint64_t length, std::uint64_t inner,
                    std::uint64_t least_values, const Body& body) {
  const std::uint64_t blocks = (inner + block - 1) / block;
  const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, least_values / (length * block)));
  parallel_parts(static_cast<std::int64_t>(outer * blocks), least, [&](std::int64_t begin, std::int64_t end) {
    for (auto item = static_cast<std::uint64_t>(begin); item < static_cast<std::uint64_t>(end); ++item) {
      const std::uint64_t first = item % blocks * block;
      body(item / blocks, first, std::min(block, inner - first));
    }
  });
}

inline bool is_index_type(core::element_type type) {
  return type == core::element_type_i32 || type == core::element_type_i64;
}

// The element values of a numeric or boolean tensor in K, read in one loop per tensor: doubles for
// floating types (exact for every integer below 2^53; -0 equals +0 and a NaN equals nothing),
// 64-bit integers for the integer types.
template <typename K>
std::vector<K> numeric_values(const core::tensor_handle& t) {
  using core::element_code;
  const std::uint64_t n = core::tensor_handle_element_count(t);
  std::vector<K> values(n);
  const void* data = core::tensor_handle_data(t);
  auto read = [&]<typename T>(T) {
    const T* p = static_cast<const T*>(data);
    for (std::uint64_t i = 0; i < n; ++i) values[i] = static_cast<K>(p[i]);
  };
  switch (core::tensor_handle_element_type(t).id()) {
    case element_code::f16: {
      const auto* p = static_cast<const std::uint16_t*>(data);
      for (std::uint64_t i = 0; i < n; ++i) values[i] = static_cast<K>(core::f16_to_f32(p[i]));
      break;
    }
    case element_code::bf16: {
      const auto* p = static_cast<const std::uint16_t*>(data);
      for (std::uint64_t i = 0; i < n; ++i) values[i] = static_cast<K>(core::bf16_to_f32(p[i]));
      break;
    }
    case element_code::f32:
      read(float{});
      break;
    case element_code::f64:
      read(double{});
      break;
    case element_code::boolean:
    case element_code::i8:
      read(std::int8_t{});
      break;
    case element_code::i16:
      read(std::int16_t{});
      break;
    case element_code::i32:
      read(std::int32_t{});
      break;
    case element_code::i64:
      read(std::int64_t{});
      break;
    case element_code::u8:
      read(std::uint8_t{});
      break;
    case element_code::u16:
      read(std::uint16_t{});
      break;
    case element_code::u32:
      read(std::uint32_t{});
      break;
    case element_code::u64:
      read(std::uint64_t{});
      break;
    default:
      INFERIUM_THROW("No numeric reading of ", core::element_type_name(core::tensor_handle_element_type(t)));
  }
  return values;
}

// An axis in [-rank, rank) made non-negative; outside it is a general error.
inline std::int64_t normalized_axis(std::int64_t axis, std::int64_t rank, const char* what) {
  if (axis < -rank || axis >= rank) INFERIUM_THROW("The ", what, " ", axis, " is outside a rank of ", rank);
  return axis < 0 ? axis + rank : axis;
}

// An index in [-length, length) made non-negative; outside it is a general error.
inline std::uint64_t normalized_index(std::int64_t index, std::uint64_t length, const char* what) {
  const auto n = static_cast<std::int64_t>(length);
  if (index < -n || index >= n) INFERIUM_THROW("The ", what, " ", index, " is outside a length of ", length);
  return static_cast<std::uint64_t>(index < 0 ? index + n : index);
}

inline const std::uint8_t* bytes_of(const core::tensor_handle& t) {
  return static_cast<const std::uint8_t*>(core::tensor_handle_data(t));
}

inline std::uint8_t* mutable_bytes_of(const core::tensor_handle& t) {
  return static_cast<std::uint8_t*>(core::tensor_handle_data(t));
}

inline std::uint64_t byte_width(const core::tensor_handle& t) {
  return core::element_type_byte_size(core::tensor_handle_element_type(t));
}

// Whether a data movement kernel takes the element type: any type of whole bytes.
inline bool movable_type(core::element_type type) {
  if (!core::element_type_is_static(type) || type == core::element_type_string) return false;
  const std::uint64_t bits = core::element_type_bit_width(type);
  return bits == 8 || bits == 16 || bits == 32 || bits == 64;
}

// Calls body(T{}) with T the unsigned integer of `width` bytes, the width of a movable type (1, 2,
// 4 or 8): the elements move by their bits.
template <typename Body>
void by_element_width(std::uint64_t width, const Body& body) {
  switch (width) {
    case 1:
      body(std::uint8_t{});
      break;
    case 2:
      body(std::uint16_t{});
      break;
    case 4:
      body(std::uint32_t{});
      break;
    default:
      body(std::uint64_t{});
      break;
  }
}

}  // namespace inferium::compute::data
