#pragma once
// Two convolutions over the plain layout that oneDNN's primitives run far below the processor's
// rate on AVX2, each split over the run's threads:
//
// A large 2-D window of step 1 and no padding of its own whose output or input has few channels
// (the last 9x9 convolution of a style-transfer network, 32 channels to 3 over a reflection-padded
// image: the primitive took 79 ms on one thread, a quarter of the network; and its first, 3
// channels to 32, which the primitive ran at a fifth of the processor's rate), computed directly: each
// output row of a group of up to four channels, 24 columns at a time, as one multiply-add of
// eight columns of the data by each tap's weight (the weights packed by group when the kernel is
// made). Each output value sums its taps channel by channel, row by row, in the same order on any
// thread count.
//
// A 1-D convolution over few input channels with a step past 1 (the first convolution of an
// audio model, one channel of 16,000 samples by 80 taps of step 4: oneDNN's product path took
// 8.8 ms on one thread): the windows of a range of output positions unfolded into a [channels x
// taps, positions] matrix, times the filter [outputs, channels x taps] by oneDNN's sgemm on the
// part's thread; the ranges are split over the run's threads. Where the processor has AVX2 and
// FMA, the direct kernel of direct_row_conv.hpp runs instead.

#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/matrix/row_product.hpp"

namespace inferium::compute::dnnl_conv {

// The data of a direct f32 convolution's input, dense of `in_shape`, and of its output shaped
// `out_shape`, dense; false when either is of another kind (the kernel's fallback then runs).
bool dense_f32_operands(const tensor_list& inputs, const core::static_shape& in_shape, tensor_list& outputs,
                        const core::static_shape& out_shape, const float*& x, float*& y);
// The same for a 1-D convolution of geometry `g`: data [batch, in_channels, in_length], output
// [batch, out_channels, out_length]; on tensors of another kind `fallback` runs them, and false
// says the run is done.
template <typename RowGeometry>
bool row_conv_operands(const RowGeometry& g, tensor_list& outputs, const tensor_list& inputs,
                       const kernel_context& context, const kernel& fallback, const float*& x, float*& y) {
  if (dense_f32_operands(inputs, core::static_shape{g.batch, g.in_channels, g.in_length}, outputs,
                         core::static_shape{g.batch, g.out_channels, g.out_length}, x, y))
    return true;
  fallback.run(outputs, inputs, context);
  return false;
}

// row[j] = min(max(row[j] + bias, low), high) for j < n, the bias added when `biased` and the
// bounds taken when `bounded` (AVX2 where the processor has it); a NaN stays NaN.
void bias_and_bounds(float* row, std::int64_t n, bool biased, float bias, bool bounded, float low,
                     float high);

// [batch, in_channels, in_height, in_width] by a filter [out_channels, in_channels, window_height,
// window_width] into [batch, out_channels, out_height, out_width], out = in - window + 1 on each axis.
struct wide_window_geometry {
  std::uint64_t batch = 0;
  std::uint64_t in_channels = 0;
  std::uint64_t out_channels = 0;
  std::uint64_t in_height = 0;
  std::uint64_t in_width = 0;
  std::uint64_t window_height = 0;
  std::uint64_t window_width = 0;
  std::uint64_t out_height() const { return in_height - window_height + 1; }
  std::uint64_t out_width() const { return in_width - window_width + 1; }
};

// Whether the direct kernel takes the geometry and runs it faster than the primitive: AVX2 and
// FMA, a window of 5 or more on each axis inside the data, and an output or an input of at most 4
// channels.
bool wide_window_fits(const wide_window_geometry& g);

// The kernel over a dense f32 filter (packed when the kernel is made), `bias` empty or one value
// per output channel, then a tail of bounds (relu, clamp) or none; null where it does not fit, for
// a swish tail or a bias of another length. `fallback` runs tensors of other shapes or layouts.
kernel_ptr make_wide_window_conv_kernel(const wide_window_geometry& g, const float* filter,
                                        std::vector<float> bias, row_tail tail, kernel_ptr fallback);

// [batch, in_channels, in_length] by a filter [out_channels, in_channels, taps] into [batch,
// out_channels, out_length]: output position p reads data position p * stride + t * dilation -
// padding_begin for tap t (zero outside the data).
struct strided_row_geometry {
  std::uint64_t batch = 0;
  std::uint64_t in_channels = 0;
  std::uint64_t out_channels = 0;
  std::uint64_t in_length = 0;
  std::uint64_t out_length = 0;
  std::uint64_t taps = 0;
  std::uint64_t stride = 1;
  std::uint64_t dilation = 1;
  std::int64_t padding_begin = 0;
};

// Whether the unfolding kernel takes the geometry where the primitive runs its product path (a
// step past 1 over at most 4 input channels, a window of 8 taps or more) or its direct path more
// slowly (a step past 1 over 16 input channels or more: the audio model's 64 to 128 channels by 3
// taps of step 2, 1.33-1.38 ms on one thread against 1.44-1.51); at most 1,024 values a window.
bool strided_row_fits(const strided_row_geometry& g);

// The kernel, as make_wide_window_conv_kernel's (the filter copied when the kernel is made).
kernel_ptr make_strided_row_conv_kernel(const strided_row_geometry& g, const float* filter,
                                        std::vector<float> bias, row_tail tail, kernel_ptr fallback);

}  // namespace inferium::compute::dnnl_conv
