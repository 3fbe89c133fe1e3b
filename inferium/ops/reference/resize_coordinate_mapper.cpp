#include "inferium/ops/reference/resize_coordinate_mapper.hpp"

#include <cmath>
#include <limits>

namespace inferium::ops {

std::int64_t resize_truncate_to_int64(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exactly representable; everything at or beyond it saturates.
  constexpr double limit = 9223372036854775808.0;
  if (x >= limit) return std::numeric_limits<std::int64_t>::max();
  if (x <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

namespace {

std::int64_t round_prefer_floor(float x, bool) {
  if (x == std::trunc(x) + 0.5f) return resize_truncate_to_int64(std::floor(x));
  return resize_truncate_to_int64(std::round(x));
}
std::int64_t round_prefer_ceil(float x, bool) { return resize_truncate_to_int64(std::round(x)); }
std::int64_t round_floor(float x, bool) { return resize_truncate_to_int64(std::floor(x)); }
std::int64_t round_ceil(float x, bool) { return resize_truncate_to_int64(std::ceil(x)); }
std::int64_t round_simple(float x, bool downsampling) {
  return resize_truncate_to_int64(downsampling ? std::ceil(x) : x);
}

float transform_half_pixel(float x, float scale, float, float) { return ((x + 0.5f) / scale) - 0.5f; }
float transform_half_pixel_guarded(float x, float scale, float output_length, float) {
  return output_length > 1.0f ? ((x + 0.5f) / scale) - 0.5f : 0.0f;
}
float transform_asymmetric(float x, float scale, float, float) { return x / scale; }
float transform_half_pixel_no_offset(float x, float scale, float, float) { return (x + 0.5f) / scale; }
float transform_align_corners(float x, float, float output_length, float input_length) {
  if (output_length == 1.0f) return 0.0f;
  return ((input_length - 1.0f) * x) / (output_length - 1.0f);
}

}  // namespace

resize_rounding_function resize_nearest_rounding_functor(std::int32_t value) {
  switch (static_cast<resize_nearest_rounding>(value)) {
    case resize_nearest_rounding::round_prefer_ceil:
      return &round_prefer_ceil;
    case resize_nearest_rounding::floor:
      return &round_floor;
    case resize_nearest_rounding::ceil:
      return &round_ceil;
    case resize_nearest_rounding::simple:
      return &round_simple;
    default:
      return &round_prefer_floor;
  }
}

resize_transform_function resize_coordinate_transform_functor(std::int32_t value) {
  switch (static_cast<resize_coordinate_transform>(value)) {
    case resize_coordinate_transform::half_pixel_guarded:
      return &transform_half_pixel_guarded;
    case resize_coordinate_transform::asymmetric:
      return &transform_asymmetric;
    case resize_coordinate_transform::half_pixel_no_offset:
      return &transform_half_pixel_no_offset;
    case resize_coordinate_transform::align_corners:
      return &transform_align_corners;
    default:
      return &transform_half_pixel;
  }
}

resize_coordinate_mapper resize_coordinate_mapper_build(const resize_attributes& attributes,
                                                        const std::vector<std::uint64_t>& input_shape,
                                                        const std::vector<std::int64_t>& axes,
                                                        const std::vector<std::uint64_t>& output_shape,
                                                        const std::vector<float>& scales) {
  resize_coordinate_mapper mapper;
  mapper.rounding = resize_nearest_rounding_functor(static_cast<std::int32_t>(attributes.nearest_rounding));
  mapper.transform =
      resize_coordinate_transform_functor(static_cast<std::int32_t>(attributes.coordinate_transform));
  mapper.antialias = attributes.antialias;
  mapper.input_shape = input_shape;
  mapper.axes = axes;
  mapper.output_shape = output_shape;
  mapper.scales = scales;
  mapper.full_rank_scales.assign(input_shape.size(), 1.0f);
  for (std::size_t j = 0; j < axes.size() && j < scales.size(); ++j) {
    mapper.full_rank_scales.at(static_cast<std::size_t>(axes[j])) = scales[j];
  }
  return mapper;
}

resize_coordinate_mapper resize_coordinate_mapper_default() {
  resize_coordinate_mapper mapper;
  mapper.rounding = resize_nearest_rounding_functor(0);
  mapper.transform = resize_coordinate_transform_functor(0);
  return mapper;
}

}  // namespace inferium::ops
