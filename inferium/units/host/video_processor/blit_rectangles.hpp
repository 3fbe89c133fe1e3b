#pragma once
// The rectangle parameters of the video-processor blit: a rectangle is four doubles read in one of
// two forms, optionally reshaped to keep the input's aspect ratio, and truncated to the platform's
// integer rectangle.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "inferium/units/framework/d3d11_interfaces.hpp"

namespace inferium::units {

// Form 0 reads (a, b, c, d) as left a, top b, right c, bottom d; form 1 as origin (a, b) and size
// (c, d). A form is chosen by one of two 4-character names.
inline constexpr std::int32_t corner_rect_form = 0;
inline constexpr std::int32_t origin_size_rect_form = 1;
inline constexpr std::string_view corner_rect_form_name = "ltrb";
inline constexpr std::string_view origin_size_rect_form_name = "xywh";
static_assert(corner_rect_form_name.size() == 4 && origin_size_rect_form_name.size() == 4);

// The form a name selects; none for any other text.
std::optional<std::int32_t> rect_form_from_name(std::string_view name);

struct blit_rect_values {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
};

// The rectangle of a parameter: none with fewer than four values (the rectangle is then not used).
// With keep_aspect the rectangle keeps its left, top and height and takes the width
// height * input_ratio.
std::optional<blit_rect_values> blit_rect_from_values(const std::vector<double>& values, std::int32_t form,
                                                      bool keep_aspect, double input_ratio);

// Each value truncated toward zero to int32; values beyond the int32 range saturate and NaN gives 0.
d3d11::d3d11_rect truncate_blit_rect(const blit_rect_values& values);

// Width over height as the keep-aspect rule uses it: a height of 0 counts as a tiny positive value
// instead of dividing by zero.
double input_aspect_ratio(std::uint16_t width, std::uint16_t height);

}  // namespace inferium::units
