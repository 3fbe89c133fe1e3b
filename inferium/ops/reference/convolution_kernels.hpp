#pragma once
// Reference kernels of the forward and the transposed convolution over any number of spatial
// axes, with steps, dilations, begin paddings and channel groups. Float types accumulate in their
// own type in a fixed order; integer types accumulate modulo 2^64 and wrap to their width, so no
// sum overflows.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

// The shapes and window parameters of one call. Data is [N, C, spatial...] and the output
// [N, C_out, spatial...]. The forward filter is [C_out, C / groups, window...]; the transposed
// filter is [C, C_out / groups, window...]. `strides`, `dilations` and `padding_begin` hold one
// entry per spatial axis; end paddings follow from the output shape.
struct INFERIUM_API convolution_geometry {
  core::static_shape data_shape;
  core::static_shape filter_shape;
  core::static_shape output_shape;
  std::vector<std::uint64_t> strides;
  std::vector<std::uint64_t> dilations;
  std::vector<std::int64_t> padding_begin;
  std::uint64_t groups = 1;
};

// Checks that the shapes and lists agree with each other (ranks, channel counts, group split, one
// list entry per spatial axis, no zero step or dilation); a check failure names what differs.
INFERIUM_API void convolution_geometry_check(const convolution_geometry& g, bool transposed);

// out[n, co, o] = sum over the group's input channels ci and window taps k of
// data[n, ci, o * stride - pad + k * dilation] * filter[co, ci, k], taps outside the data skipped.
// Instantiated for float, double, int8, int32, int64 and uint8.
template <typename T>
INFERIUM_API void convolution_forward(const T* data, const T* filter, T* output,
                                      const convolution_geometry& g);

// The transposed form: out[n, co, o] = sum of data[n, ci, i] * filter[ci, co, k] over every input
// position i and tap k with i * stride - pad + k * dilation = o.
template <typename T>
INFERIUM_API void convolution_transposed(const T* data, const T* filter, T* output,
                                         const convolution_geometry& g);

}  // namespace inferium::ops
