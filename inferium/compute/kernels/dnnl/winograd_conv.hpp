#pragma once
// The 3x3 convolution of stride 1 and padding 1 by Winograd's minimal filtering, F(4x4, 3x3): each
// 6x6 patch of the data and each filter are taken into a space where the convolution of a 4x4
// block of the output is 36 products instead of 144 (data and output transforms of additions and
// small multiples). The 36 products of every patch and channel pair make 36 matrix products of
// [patches x input channels] by [input channels x output channels], computed here on AVX2.
//
// It takes a quarter of the multiplications of the direct convolution, which is what oneDNN runs
// for this window on CPUs without AVX-512 (its Winograd convolutions need AVX-512). The transformed
// filters take four times the filter's bytes, so the kernel is used where the data is large enough
// for the products to pay for reading them: see winograd3x3_fits.
//
// Data, output and the added tensor of a fused sum are read and written in the channels-blocked
// layout of oneDNN's convolutions (8 channels a block, as its AVX2 primitives take them) when the
// plan keeps them so, in the plain one otherwise. The rounding differs from the direct sum by a
// few units in the last place of the largest products (the transforms' multiples are 1/24 to 8).

#include <cstdint>
#include <vector>

#include "inferium/compute/kernel.hpp"

namespace inferium::compute::dnnl_conv {

// What the kernel applies to each output value after the sum, in order: the per-channel bias
// first (when there is one), then these.
struct winograd_step {
  enum class kind { relu, clamp, add_tensor };
  kind what = kind::relu;
  float low = 0.0f;  // clamp
  float high = 0.0f;
};

struct winograd_shape {
  std::int64_t batch = 1;
  std::int64_t in_channels = 0;
  std::int64_t out_channels = 0;
  std::int64_t height = 0;  // of the data and of the output
  std::int64_t width = 0;
};

// Whether the kernel takes the shape and pays off on it (on this CPU).
bool winograd3x3_fits(const winograd_shape& shape);

// `filter` is [out_channels, in_channels, 3, 3] row-major; `bias` one value per output channel or
// empty. The kernel's inputs are the data, the filter (not read: the kernel holds it transformed)
// and, when a step adds a tensor, that tensor last. `fallback` runs tensors that are not dense.
kernel_ptr make_winograd3x3_kernel(const winograd_shape& shape, const float* filter, std::vector<float> bias,
                                   std::vector<winograd_step> steps, std::size_t input_count,
                                   kernel_ptr fallback);

}  // namespace inferium::compute::dnnl_conv
