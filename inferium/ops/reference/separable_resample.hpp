#pragma once
// Separable resampling of two axes: the two resized axes are moved last, every plane is filtered
// horizontally and then vertically with per-output windows and weights computed once per plane,
// and the axes are moved back. Instances for signed and unsigned 8-bit integers and 32-bit floats;
// the arithmetic is in double, 8-bit results round half away from zero and clamp to their range.

#include <cstdint>
#include <vector>

#include "inferium/ops/reference/resize_kernels.hpp"

namespace inferium::ops {

using resize_filter_function = double (*)(double x, double coefficient);

struct resize_filter {
  resize_filter_function function = nullptr;
  double support = 0.0;
  double coefficient = 0.0;
};

// The source region of a plane.
struct resample_box {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
};

// 1 - |x| inside (-1, 1), else 0.
double triangle_filter(double x, double coefficient);
// The cubic convolution kernel with parameter A (support 2).
double cubic_convolution_filter(double x, double coefficient);

// Window bounds (start and count per output index) and weights (`ksize` per output index, the
// first count of them used, normalised to sum 1) of one axis; returns ksize.
std::int32_t resample_coefficients(std::int64_t input_length, double box_start, double box_end,
                                   std::int64_t output_length, const resize_filter& filter,
                                   std::vector<std::int32_t>& bounds, std::vector<double>& weights);

// Resamples one plane of width x height elements into a plane of the output lengths.
template <typename T>
void resample_plane_2d(const T* source, std::int64_t input_width, std::int64_t input_height,
                       std::int64_t output_width, std::int64_t output_height, const resize_filter& filter,
                       const std::vector<resample_box>& boxes, T* destination);

// Modes 4 and 5 of the resize kernel. Exactly two axes, listed in increasing order, must be
// resized (check failure otherwise); the first is the height axis, the second the width axis.
template <typename T>
void resize_separable_filter_kernel(const resize_kernel_context& context, const T* source, T* destination,
                                    const resize_filter& filter);

extern template void resample_plane_2d<std::int8_t>(const std::int8_t*, std::int64_t, std::int64_t,
                                                    std::int64_t, std::int64_t, const resize_filter&,
                                                    const std::vector<resample_box>&, std::int8_t*);
extern template void resample_plane_2d<std::uint8_t>(const std::uint8_t*, std::int64_t, std::int64_t,
                                                     std::int64_t, std::int64_t, const resize_filter&,
                                                     const std::vector<resample_box>&, std::uint8_t*);
extern template void resample_plane_2d<float>(const float*, std::int64_t, std::int64_t, std::int64_t,
                                              std::int64_t, const resize_filter&,
                                              const std::vector<resample_box>&, float*);
extern template void resize_separable_filter_kernel<std::int8_t>(const resize_kernel_context&,
                                                                 const std::int8_t*, std::int8_t*,
                                                                 const resize_filter&);
extern template void resize_separable_filter_kernel<std::uint8_t>(const resize_kernel_context&,
                                                                  const std::uint8_t*, std::uint8_t*,
                                                                  const resize_filter&);
extern template void resize_separable_filter_kernel<float>(const resize_kernel_context&, const float*, float*,
                                                           const resize_filter&);

}  // namespace inferium::ops
