#pragma once
// The expansion and the depthwise convolution of a mobile network's inverted residual block as one
// step: a 1x1 convolution of stride 1 that widens the channels, with its bias and a relu6 (or a
// relu, or no bounds), then the depthwise 3x3 convolution of padding 1 and stride 1 or 2 of the
// wide value, with its own bias and bounds. The depthwise convolution reads each channel alone, so
// a thread that expands a block of 16 wide channels over a band of rows (and the rows around it
// that the window reads) can filter them at once: the wide value stays in the core's cache and is
// never written out, and the two convolutions share one barrier. Data and output are in the
// blocked layout (8 channels a block) when the plan keeps them so, in the plain one otherwise.

#include <cstdint>
#include <limits>
#include <vector>

#include "inferium/compute/kernel.hpp"

namespace inferium::compute::dnnl_conv {

struct expanded_depthwise_work {
  std::int64_t batch = 1;
  std::int64_t in_channels = 0;  // of the data
  std::int64_t wide = 0;         // channels of the expansion
  std::int64_t height = 0;       // of the data
  std::int64_t width = 0;
  std::int64_t stride = 1;               // of the depthwise convolution
  const float* expand_filter = nullptr;  // [wide, in_channels]
  std::vector<float> expand_bias;        // one a wide channel, or empty
  float expand_low = -std::numeric_limits<float>::infinity();
  float expand_high = std::numeric_limits<float>::infinity();
  const float* depthwise_filter = nullptr;  // [wide, 1, 1, 3, 3]
  std::vector<float> depthwise_bias;
  float depthwise_low = -std::numeric_limits<float>::infinity();
  float depthwise_high = std::numeric_limits<float>::infinity();
};

// Whether the step takes the work: a CPU with AVX2 and FMA, input channels a multiple of 8, wide
// ones of 16, a stride of 1 or 2.
bool expanded_depthwise_fits(const expanded_depthwise_work& work);

// The step's kernel (null where it does not fit). Its inputs are the expansion's data and filter
// (the filter not read: the kernel holds it packed); its output the depthwise convolution's
// bounded value.
kernel_ptr make_expanded_depthwise_kernel(expanded_depthwise_work work);

}  // namespace inferium::compute::dnnl_conv
