#pragma once
// Helpers shared by the convolution, pooling and matrix kernels: reading and writing elements of
// the floating-point types through float, element counts of shapes, and the strides by which an
// operand of a broadcast batch is walked.

#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute::conv {

// The half float as stored: its bit pattern. Kernels over it compute in float.
struct half_bits {
  std::uint16_t bits;
};

inline float to_float(float v) { return v; }
inline float to_float(half_bits v) { return core::f16_to_f32(v.bits); }
inline double to_double(float v) { return v; }
inline double to_double(double v) { return v; }
inline double to_double(half_bits v) { return core::f16_to_f32(v.bits); }

template <typename T>
inline T from_float(float v);
template <>
inline float from_float<float>(float v) {
  return v;
}
template <>
inline half_bits from_float<half_bits>(float v) {
  return half_bits{core::f32_to_f16(v)};
}
template <>
inline double from_float<double>(float v) {
  return v;
}

template <typename T>
inline T from_double(double v) {
  return from_float<T>(static_cast<float>(v));
}
template <>
inline double from_double<double>(double v) {
  return v;
}

// Whether the element type is one of the real types the float kernels take (f32, f16).
inline bool is_float_kernel_type(core::element_type t) {
  return t == core::element_type_f32 || t == core::element_type_f16;
}

inline std::uint64_t element_count(const core::static_shape& shape, std::size_t from = 0,
                                   std::size_t to = static_cast<std::size_t>(-1)) {
  if (to > shape.size()) to = shape.size();
  std::uint64_t n = 1;
  for (std::size_t i = from; i < to; ++i) n *= shape[i];
  return n;
}

template <typename T>
inline const T* data_of(const core::tensor_handle& t) {
  return static_cast<const T*>(core::tensor_handle_data(t));
}
template <typename T>
inline T* mutable_data_of(const core::tensor_handle& t) {
  return static_cast<T*>(core::tensor_handle_data(t));
}

// The numpy broadcast of the leading (batch) dimensions of several operands; each operand's own
// batch dimensions are right-aligned. Returns false when two lengths differ and neither is 1.
inline bool broadcast_batch(const std::vector<core::static_shape>& batches, core::static_shape& out) {
  std::size_t rank = 0;
  for (const auto& b : batches) rank = b.size() > rank ? b.size() : rank;
  out.assign(rank, 1);
  for (const auto& b : batches) {
    const std::size_t shift = rank - b.size();
    for (std::size_t i = 0; i < b.size(); ++i) {
      std::uint64_t& o = out[shift + i];
      if (b[i] == o || b[i] == 1) continue;
      if (o != 1) return false;
      o = b[i];
    }
  }
  return true;
}

// Element strides (in units of one operand's matrix) by which an operand of batch dimensions
// `own` is walked over the broadcast batch `full`: 0 on an axis the operand repeats.
inline std::vector<std::uint64_t> batch_strides(const core::static_shape& own,
                                                const core::static_shape& full) {
  std::vector<std::uint64_t> strides(full.size(), 0);
  const std::size_t shift = full.size() - own.size();
  std::uint64_t step = 1;
  for (std::size_t i = own.size(); i-- > 0;) {
    strides[shift + i] = own[i] == 1 ? 0 : step;
    step *= own[i];
  }
  return strides;
}

// The operand's matrix index for broadcast batch index `flat` over `full`.
inline std::uint64_t batch_offset(std::uint64_t flat, const core::static_shape& full,
                                  const std::vector<std::uint64_t>& strides) {
  std::uint64_t offset = 0;
  for (std::size_t i = full.size(); i-- > 0;) {
    const std::uint64_t len = full[i];
    offset += (flat % len) * strides[i];
    flat /= len;
  }
  return offset;
}

// The loop kernels of average pooling (f32 and f16, any shape), which the oneDNN kernels fall back
// to for what their primitive does not take; null for other element types.
kernel_ptr make_average_pool_v1_kernel(const graph::node_base& node);
kernel_ptr make_average_pool_v14_kernel(const graph::node_base& node);

}  // namespace inferium::compute::conv
