#pragma once
// The expansion and the depthwise convolution of a mobile network's inverted residual block as one
// step: a 1x1 convolution of stride 1 that widens the channels, with its bias and a relu6 (or a
// relu, no bounds, a swish or a hard swish), then the depthwise convolution of a 3x3, 5x5 or 7x7 window
// padded by half the window and of stride 1 or 2 of the wide value, with its own bias and finish. The
// depthwise convolution reads each channel alone, so a thread that expands a block of 16 wide channels (or
// the last 8) over a band of rows (and the rows around it that the window reads) can filter them
// at once: the wide value stays in the core's cache and is never written out, and the two
// convolutions share one barrier. Data and output are in the blocked layout (8 channels a block)
// when the plan keeps them so, in the plain one otherwise.

#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/conv/depthwise_rows.hpp"

namespace inferium::compute::dnnl_conv {

struct expanded_depthwise_work {
  std::int64_t batch = 1;
  std::int64_t in_channels = 0;  // of the data
  std::int64_t wide = 0;         // channels of the expansion
  std::int64_t height = 0;       // of the data
  std::int64_t width = 0;
  std::int64_t stride = 1;                  // of the depthwise convolution
  std::int64_t window = 3;                  // of the depthwise convolution: 3, 5 or 7 on either axis
  const float* expand_filter = nullptr;     // [wide, in_channels]
  std::vector<float> expand_bias;           // one a wide channel, or empty
  depthwise_finish expand_tail;             // after the expansion's bias
  const float* depthwise_filter = nullptr;  // [wide, 1, 1, window, window]
  std::vector<float> depthwise_bias;
  depthwise_finish depthwise_tail;  // after the depthwise convolution's bias
};

// Whether the step takes the work: a CPU with AVX2 and FMA, input and wide channels multiples of
// 8, a window of 3, 5 or 7, a stride of 1 or 2.
bool expanded_depthwise_fits(const expanded_depthwise_work& work);

// The step's kernel (null where it does not fit). Its inputs are the expansion's data and filter
// (the filter not read: the kernel holds it packed); its output the depthwise convolution's
// finished value.
kernel_ptr make_expanded_depthwise_kernel(expanded_depthwise_work work);

}  // namespace inferium::compute::dnnl_conv
