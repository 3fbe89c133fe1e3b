#include "inferium/units/host/video_processor/blit_rectangles.hpp"

#include <cmath>
#include <limits>

namespace inferium::units {
namespace {

std::int32_t truncate_to_int32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// The smallest height the ratio divides by.
constexpr double ratio_epsilon = 1e-9;

}  // namespace

std::optional<std::int32_t> rect_form_from_name(std::string_view name) {
  if (name.size() != 4) return std::nullopt;
  if (name == corner_rect_form_name) return corner_rect_form;
  if (name == origin_size_rect_form_name) return origin_size_rect_form;
  return std::nullopt;
}

std::optional<blit_rect_values> blit_rect_from_values(const std::vector<double>& values, std::int32_t form,
                                                      bool keep_aspect, double input_ratio) {
  if (values.size() < 4) return std::nullopt;
  blit_rect_values r{values[0], values[1], values[2], values[3]};
  if (form == origin_size_rect_form) {
    r.right = values[0] + values[2];
    r.bottom = values[1] + values[3];
  }
  if (keep_aspect) {
    const double height = r.bottom - r.top;
    r.right = r.left + height * input_ratio;
    r.bottom = r.top + height;
  }
  return r;
}

d3d11::d3d11_rect truncate_blit_rect(const blit_rect_values& values) {
  return {truncate_to_int32(values.left), truncate_to_int32(values.top), truncate_to_int32(values.right),
          truncate_to_int32(values.bottom)};
}

double input_aspect_ratio(std::uint16_t width, std::uint16_t height) {
  const double h = height == 0 ? ratio_epsilon : static_cast<double>(height);
  return static_cast<double>(width) / h;
}

}  // namespace inferium::units
