#pragma once
// A 1-D convolution over the plain layout computed directly with AVX2 and FMA (the audio models'
// stacks: a one-channel front of 80 taps of step 4, 3-tap layers of 64 channels dilated by 1 to 8,
// a last one of step 2). Each block of 4 output channels by 24 positions sums its taps in 12
// registers, channel by channel and tap by tap, with the bias and bounds applied before the
// store; each output value is summed in the same order on any thread count. The output goes in
// tiles of 24 positions over the run's threads: each thread takes the tiles of its own contiguous
// part first (the same part on every step of a stack of equal lengths, whose data then lie in its
// core's cache), then those of the other parts that are not taken yet, so that a thread on a
// processor shared with other work does fewer tiles instead of holding up the step's end.
//
// A step past 1 reads the data by phases: a tile's data copied once into one row per phase (the
// values whose position leaves that remainder by the step), where a tap's values for eight
// neighbouring outputs lie side by side. The tiles at the ends of the data read from such a copy
// too, zeros standing for the padding; the others read the data in place when the step is 1.

#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/conv/window_conv.hpp"
#include "inferium/compute/kernels/matrix/row_product.hpp"

namespace inferium::compute::dnnl_conv {

// Whether the direct kernel takes the geometry: AVX2 and FMA, at most 4,096 values of data a
// tile of 24 outputs (64 channels by a window of 3 taps dilated by 8 read 2,560) and at most
// 65,536 weights.
bool direct_row_conv_fits(const strided_row_geometry& g);

// The kernel over a dense [out, in, taps] filter of f32 (packed when the kernel is made), `bias`
// empty or one value per output channel, then a tail of bounds (relu, clamp) or none; null where
// it does not fit, for a swish tail or a bias of another length. `fallback` runs tensors of other
// shapes or layouts.
kernel_ptr make_direct_row_conv_kernel(const strided_row_geometry& g, const float* filter,
                                       std::vector<float> bias, row_tail tail, kernel_ptr fallback);

}  // namespace inferium::compute::dnnl_conv
