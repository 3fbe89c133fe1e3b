#pragma once
// The attribute record of the resize operations and its four enumerations with their name
// tables. The record is shared by the two later resize classes (through their base), the shape
// inference and the reference kernels.

#include <cstdint>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"

namespace inferium::ops {

// Interpolation kernel of a resize.
enum class resize_mode : std::int32_t {
  nearest = 0,
  linear_window = 1,
  linear_corner = 2,
  cubic = 3,
  separable_triangle = 4,
  separable_cubic = 5
};

// Where the output lengths come from: the target-sizes input or the scales input.
enum class resize_shape_calculation : std::int32_t { sizes = 0, scales = 1 };

// How an output coordinate maps back to a fractional source coordinate.
enum class resize_coordinate_transform : std::int32_t {
  half_pixel = 0,
  half_pixel_guarded = 1,
  asymmetric = 2,
  half_pixel_no_offset = 3,
  align_corners = 4
};

// How the nearest mode rounds a fractional source coordinate to an index.
enum class resize_nearest_rounding : std::int32_t {
  round_prefer_floor = 0,
  round_prefer_ceil = 1,
  floor = 2,
  ceil = 3,
  simple = 4
};

// Default of the cubic kernels' parameter.
inline constexpr double resize_default_cubic_coefficient = -0.75;

struct INFERIUM_API resize_attributes {
  resize_mode mode = resize_mode::nearest;
  resize_shape_calculation shape_calculation = resize_shape_calculation::sizes;
  std::vector<std::int64_t> padding_begin;
  std::vector<std::int64_t> padding_end;
  resize_coordinate_transform coordinate_transform = resize_coordinate_transform::half_pixel;
  resize_nearest_rounding nearest_rounding = resize_nearest_rounding::round_prefer_floor;
  bool antialias = false;
  double cubic_coefficient = resize_default_cubic_coefficient;
};

// The name tables, each built once on first use.
INFERIUM_API const core::enum_text_table& resize_mode_names();
INFERIUM_API const core::enum_text_table& resize_shape_calculation_names();
INFERIUM_API const core::enum_text_table& resize_coordinate_transform_names();
INFERIUM_API const core::enum_text_table& resize_nearest_rounding_names();

// Names of the sizes and scales inputs in messages: the names of the two shape calculations.
INFERIUM_API const std::string& resize_sizes_input_name();
INFERIUM_API const std::string& resize_scales_input_name();

}  // namespace inferium::ops
