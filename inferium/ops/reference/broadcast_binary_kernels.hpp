#pragma once
// Broadcasting kernels of two inputs whose result has the inputs' element type, one member per
// element width, each applying an element function given by pointer. Signed and unsigned types
// of one width share a member: the 8- and 16-bit members hand each element to the function
// zero-extended to 32 bits and store the low 8 or 16 bits of its result, so the function decides
// how to read the bits. The one-byte members also serve comparisons and logical operations on
// one-byte inputs, whose functions return 0 or 1.
//
// Data pointers address densely packed row-major elements. Shapes that do not broadcast are
// rejected by the operations' shape inference before a kernel runs; an empty broadcast (a length
// 0 facing a length 1) writes nothing.

#include <cstdint>

#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

using u32_binary_function = std::uint32_t (*)(std::uint32_t, std::uint32_t);
using u64_binary_function = std::uint64_t (*)(std::uint64_t, std::uint64_t);
using f32_binary_function = float (*)(float, float);
using f64_binary_function = double (*)(double, double);

// Writes the row-major element strides of `shape` into the last rank entries of `destination`
// (the last entry 1) and the element count into the leading `length` - rank entries.
// `length` must be at least the rank.
void row_major_strides_into(const shape_lengths& shape, std::uint64_t* destination, std::size_t length);

// Right-aligned broadcasting: out has the broadcast shape of the two inputs.
void numpy_broadcast_binary_kernel(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   u32_binary_function f);
void numpy_broadcast_binary_kernel(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   u32_binary_function f);
void numpy_broadcast_binary_kernel(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   u32_binary_function f);
void numpy_broadcast_binary_kernel(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   u64_binary_function f);
void numpy_broadcast_binary_kernel(const float* a, const float* b, float* out, const shape_lengths& shape_a,
                                   const shape_lengths& shape_b, f32_binary_function f);
void numpy_broadcast_binary_kernel(const double* a, const double* b, double* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   f64_binary_function f);

// Axis-aligned broadcasting: out has the shape of a; b starts at `axis` of a (-1: rank of a minus
// rank of b), its trailing lengths of 1 dropped first.
void axis_broadcast_binary_kernel(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                                  const shape_lengths& shape_a, const shape_lengths& shape_b,
                                  std::int64_t axis, u32_binary_function f);
void axis_broadcast_binary_kernel(const std::uint16_t* a, const std::uint16_t* b, std::uint16_t* out,
                                  const shape_lengths& shape_a, const shape_lengths& shape_b,
                                  std::int64_t axis, u32_binary_function f);
void axis_broadcast_binary_kernel(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out,
                                  const shape_lengths& shape_a, const shape_lengths& shape_b,
                                  std::int64_t axis, u32_binary_function f);
void axis_broadcast_binary_kernel(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out,
                                  const shape_lengths& shape_a, const shape_lengths& shape_b,
                                  std::int64_t axis, u64_binary_function f);
void axis_broadcast_binary_kernel(const float* a, const float* b, float* out, const shape_lengths& shape_a,
                                  const shape_lengths& shape_b, std::int64_t axis, f32_binary_function f);
void axis_broadcast_binary_kernel(const double* a, const double* b, double* out, const shape_lengths& shape_a,
                                  const shape_lengths& shape_b, std::int64_t axis, f64_binary_function f);

// out[i] = f(a[i], b[i]) for i < count.
void functor_elementwise_kernel(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out,
                                std::uint64_t count, u32_binary_function f);
void functor_elementwise_kernel(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out,
                                std::uint64_t count, u64_binary_function f);

}  // namespace inferium::ops
