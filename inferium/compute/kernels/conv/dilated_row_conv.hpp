#pragma once
// A 1-D convolution of step 1 (the dilated stacks of audio models), as one matrix product a tap:
// output[:, w] += W_t x[:, w + t d - pad] for each tap t of the window, over the columns where the
// tap reads the data, by oneDNN's sgemm. The output goes in tiles of 256 columns over the run's
// threads (each tile's products on its thread), so that a tile stays in the core's cache from its
// bias through every tap to its bounds. oneDNN's direct convolution takes no dilation of 4 or more
// and its fallback, a matrix product over unfolded windows, copies the windows on every run.
// Where the processor has AVX2 and FMA, the direct kernel of direct_row_conv.hpp runs instead.

#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/matrix/row_product.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::compute::dnnl_conv {

struct dilated_row_geometry {
  std::uint64_t batch = 0;
  std::uint64_t in_channels = 0;
  std::uint64_t out_channels = 0;
  std::uint64_t in_length = 0;
  std::uint64_t out_length = 0;
  std::uint64_t taps = 0;
  std::uint64_t dilation = 1;      // the distance of two taps (1: dense)
  std::int64_t padding_begin = 0;  // of the data, before its first element
};

// The kernel of the geometry over a dense [out, in, taps] filter of f32 (copied per tap when the
// kernel is made), with `bias` empty or one value per output channel and a tail of bounds (relu,
// clamp) or none; null for a swish tail. `fallback` runs tensors of other shapes or layouts.
kernel_ptr make_dilated_row_conv_kernel(const dilated_row_geometry& g, const float* filter,
                                        std::vector<float> bias, row_tail tail, kernel_ptr fallback);

}  // namespace inferium::compute::dnnl_conv
