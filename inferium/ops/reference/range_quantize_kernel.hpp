#pragma once
// The host kernel of the range quantization: every data element mapped onto one of `levels`
// evenly spaced levels between the output bounds, with the four bound tensors broadcast
// numpy-style (right-aligned, a length of 1 repeats) against the data.

#include <cstdint>
#include <vector>

#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

// The value of one element. L = levels - 1. x <= min(il, ih) gives ol; otherwise x > max(il, ih)
// gives oh; otherwise round((x - il) / (ih - il) * L) / L * (oh - ol) + ol with halfway cases to
// even. f32 computes in f32. Integer types compute the ratio by truncating division, the level
// (ratio times L, L from the low bits of the level count for 32-bit types) and oh - ol in their own
// width with wrapping; the level over L, times oh - ol, plus ol runs in double and is truncated
// toward zero and wrapped into the type.
template <typename T>
T range_quantize_value(T x, T il, T ih, T ol, T oh, std::int64_t levels);

// Strides of an input right-aligned against the data shape: 0 on broadcast axes and on axes the
// input lacks. The input's rank must not exceed the data's.
std::vector<std::uint64_t> broadcast_input_strides(const core::static_shape& input,
                                                   const core::static_shape& data);

// The block and run of one bound tensor (see range_quantize_plan), capped by `cap`.
struct broadcast_block {
  std::uint64_t block = 0;
  std::uint64_t run = 0;
};
broadcast_block broadcast_block_size(const core::static_shape& input, const core::static_shape& data,
                                     std::uint64_t cap);

// How the kernel walks the output.
enum class range_quantize_loop : std::int32_t {
  scalar_bounds,   // all four bounds hold one element
  all_advance,     // all four bounds advance inside a block
  input_advance,   // input bounds advance, output bounds fixed per block
  output_advance,  // input bounds fixed per block, output bounds advance
  all_fixed,       // all four bounds fixed per block
  per_element,     // offsets computed for every element
};
struct range_quantize_plan_result {
  range_quantize_loop loop = range_quantize_loop::per_element;
  std::uint64_t block = 0;
};
// The loop form and block size for these shapes (bounds in the order input low, input high,
// output low, output high).
range_quantize_plan_result range_quantize_plan(const core::static_shape& data,
                                               const core::static_shape* const bounds[4]);

// Writes the quantized data into `out` (as many elements as the data). Every bound shape must
// broadcast into the data shape (rank not above the data's, each length 1 or the data's);
// otherwise, or for levels below 2, a check failure and nothing is written. Instantiated for
// float, std::int32_t, std::int64_t, std::uint32_t and std::uint64_t.
template <typename T>
void range_quantize_kernel(const T* data, const T* const bounds[4], T* out,
                           const core::static_shape& data_shape,
                           const core::static_shape* const bound_shapes[4], std::int64_t levels);

}  // namespace inferium::ops
