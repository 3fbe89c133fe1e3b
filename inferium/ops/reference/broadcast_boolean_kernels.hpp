#pragma once
// Broadcasting kernels of two inputs with one result byte per element (1 true, 0 false): the
// ends of every element-wise comparison and logical operation for the right-aligned and the
// axis-aligned broadcast. The integer members receive the element function by pointer (one
// member per input width serves every operation; one- and two-byte elements reach it
// zero-extended to 32 bits, so the function decides whether the bits are signed); the float
// members without a function argument compare for IEEE equality (a NaN is unequal to everything,
// +0 equals -0).
//
// The axis-aligned kernel on one-byte inputs is the one-byte member of
// axis_broadcast_binary_kernel, which computes the same with a one-byte result.

#include <cstdint>

#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

using u32_predicate = std::uint8_t (*)(std::uint32_t, std::uint32_t);
using u64_predicate = std::uint8_t (*)(std::uint64_t, std::uint64_t);
using f32_predicate = std::uint8_t (*)(float, float);

// Right-aligned broadcasting; out holds the broadcast element count.
void numpy_broadcast_boolean_kernel(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                                    const shape_lengths& shape_a, const shape_lengths& shape_b,
                                    u32_predicate f);
void numpy_broadcast_boolean_kernel(const std::uint16_t* a, const std::uint16_t* b, std::uint8_t* out,
                                    const shape_lengths& shape_a, const shape_lengths& shape_b,
                                    u32_predicate f);
void numpy_broadcast_boolean_kernel(const std::uint32_t* a, const std::uint32_t* b, std::uint8_t* out,
                                    const shape_lengths& shape_a, const shape_lengths& shape_b,
                                    u32_predicate f);
void numpy_broadcast_boolean_kernel(const std::uint64_t* a, const std::uint64_t* b, std::uint8_t* out,
                                    const shape_lengths& shape_a, const shape_lengths& shape_b,
                                    u64_predicate f);
void numpy_broadcast_boolean_kernel(const float* a, const float* b, std::uint8_t* out,
                                    const shape_lengths& shape_a, const shape_lengths& shape_b,
                                    f32_predicate f);
// Equality built in.
void numpy_broadcast_boolean_kernel(const float* a, const float* b, std::uint8_t* out,
                                    const shape_lengths& shape_a, const shape_lengths& shape_b);
void numpy_broadcast_boolean_kernel(const double* a, const double* b, std::uint8_t* out,
                                    const shape_lengths& shape_a, const shape_lengths& shape_b);

// Axis-aligned broadcasting; out has the shape of a.
void axis_broadcast_boolean_kernel(const std::uint16_t* a, const std::uint16_t* b, std::uint8_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   std::int64_t axis, u32_predicate f);
void axis_broadcast_boolean_kernel(const std::uint32_t* a, const std::uint32_t* b, std::uint8_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   std::int64_t axis, u32_predicate f);
void axis_broadcast_boolean_kernel(const std::uint64_t* a, const std::uint64_t* b, std::uint8_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   std::int64_t axis, u64_predicate f);
void axis_broadcast_boolean_kernel(const float* a, const float* b, std::uint8_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   std::int64_t axis, f32_predicate f);
// Equality built in.
void axis_broadcast_boolean_kernel(const float* a, const float* b, std::uint8_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   std::int64_t axis);
void axis_broadcast_boolean_kernel(const double* a, const double* b, std::uint8_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   std::int64_t axis);

// out[i] = (a[i] == b[i]) for i < count.
void equal_f32_flat_kernel(const float* a, const float* b, std::uint8_t* out, std::uint64_t count);

}  // namespace inferium::ops
