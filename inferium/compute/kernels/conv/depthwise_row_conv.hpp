#pragma once
// The depthwise 1-D convolution over the plain layout (one channel a group, the convolution module
// of speech transformers: 144 to 512 channels by 15 to 31 taps), computed directly with AVX2 and
// FMA: each output row of a channel, eight positions a vector, sums its taps in order from a copy
// of the channel's row with the padding's zeros around it, then takes its bias and bounds. The rows
// go over the run's threads; each value is summed in the same order on any thread count. A tail
// of bounds, a swish or a hard swish follows the bias. oneDNN's
// grouped primitive on AVX2 took 0.83-0.85 ms on one thread for 144 channels by 31 taps over 99
// positions (ONNX Runtime 0.12-0.13).

#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/conv/window_conv.hpp"
#include "inferium/compute/kernels/matrix/row_product.hpp"

namespace inferium::compute::dnnl_conv {

// Whether the kernel takes the geometry, whose in_channels and out_channels are the channels, each
// read by its own filter of `taps` taps: AVX2 and FMA, as many output channels as input ones, and
// lengths, taps, step, dilation and padding of at most 2^24 each.
bool depthwise_row_fits(const strided_row_geometry& g);

// The kernel over a dense [channels, taps] filter of f32 (copied when the kernel is made), `bias`
// empty or one value per channel, then a tail (bounds, a swish, a hard swish) or none; null where
// it does not fit or for a bias of another length. `fallback` runs tensors of other shapes or
// layouts.
kernel_ptr make_depthwise_row_conv_kernel(const strided_row_geometry& g, const float* filter,
                                          std::vector<float> bias, row_tail tail, kernel_ptr fallback);

}  // namespace inferium::compute::dnnl_conv
