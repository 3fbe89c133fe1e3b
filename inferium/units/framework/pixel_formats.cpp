#include "inferium/units/framework/pixel_formats.hpp"

#include <array>
#include <utility>

#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

// Display names by code; an empty entry prints the fallback name.
constexpr std::array<std::string_view, 18> display_names = {
    "Y", "YUV420", "I420", "NV12", "RGB",   "BGR",   "YUV",     "RGBA", "BGRA",
    "",  "",       "RGBX", "INT8", "INT32", "INT64", "FLOAT16", "",     "FLOAT32"};

// Names that map to codes, in the order they are compared.
constexpr std::pair<std::string_view, std::int32_t> named_codes[] = {
    {"NV12", 3},        {"I420", 2},   {"RGBA", 7},   {"BGRA", 8},     {"P010", 9},  {"P016", 10},
    {"RGB_PLANAR", 16}, {"Y", 0},      {"L", 0},      {"GRAY8", 0},    {"INT8", 12}, {"YUV420", 1},
    {"INT32", 13},      {"INT64", 14}, {"FLOAT", 17}, {"FLOAT32", 17}, {"HALF", 15}, {"FLOAT16", 15},
    {"RGB", 4},         {"BGR", 5},    {"YUV", 6},    {"RGBX", 11},    {"BGRX", 11}};
static_assert(std::size(named_codes) == 23);

}  // namespace

std::string_view pixel_format_display_name(std::int32_t code) {
  if (code < 0 || code >= static_cast<std::int32_t>(display_names.size())) return pixel_format_fallback_name;
  std::string_view name = display_names[static_cast<std::size_t>(code)];
  return name.empty() ? pixel_format_fallback_name : name;
}

std::int32_t lookup_code_by_name(std::string_view name) {
  for (const auto& [text, code] : named_codes) {
    if (text == name) return code;
  }
  return pixel_format_unknown_name;
}

std::optional<pixel_format_image_form> image_form_of(std::int32_t code, std::uint16_t height) {
  const int rows = height;
  switch (code) {
    case 0:
      return pixel_format_image_form{CV_8UC1, rows};
    case 3:
      return pixel_format_image_form{CV_8UC1, (3 * rows) / 2};
    case 4:
    case 5:
    case 6:
      return pixel_format_image_form{CV_8UC3, rows};
    case 7:
    case 8:
    case 11:
      return pixel_format_image_form{CV_8UC4, rows};
    case 12:
      return pixel_format_image_form{CV_8SC1, rows};
    case 13:
      return pixel_format_image_form{CV_32SC1, rows};
    case 15:
      return pixel_format_image_form{CV_16FC1, rows};
    case 17:
      return pixel_format_image_form{CV_32FC1, rows};
    default:
      return std::nullopt;
  }
}

std::string pixel_format_name(const unit_frame& frame) {
  return fmt::format("{}", pixel_format_code{frame.pixel_format()});
}

unit_run_status wrap_frame_as_image(cv::OutputArray destination, std::int32_t code,
                                    const std::vector<std::int64_t>& shape, void* data,
                                    std::size_t byte_size) {
  if (shape.size() < 2) {
    return make_error_status(-7, "a frame of {} extents cannot be wrapped as an image", shape.size());
  }
  // Extents are read as unsigned 16-bit numbers: larger extents wrap around.
  const auto height = static_cast<std::uint16_t>(static_cast<std::uint64_t>(shape[0]) & 0xFFFFu);
  const auto width = static_cast<std::uint16_t>(static_cast<std::uint64_t>(shape[1]) & 0xFFFFu);
  const std::optional<pixel_format_image_form> form = image_form_of(code, height);
  if (!form) return make_error_status(-6, fmt::runtime(no_image_form_pattern), pixel_format_code{code});
  // The header must not reach past the mapping: rows x step bytes are addressed through it.
  const std::size_t step = static_cast<std::size_t>(width) * CV_ELEM_SIZE(form->type);
  const std::size_t needed = step * static_cast<std::size_t>(form->rows);
  if (needed > byte_size) {
    return make_error_status(-7, "a {} frame of {} x {} needs {} bytes, its mapping holds {}",
                             pixel_format_code{code}, height, width, needed, byte_size);
  }
  if (!data && needed > 0)
    return make_error_status(-7, "the {} frame has no data to wrap", pixel_format_code{code});
  try {
    cv::Mat header(form->rows, width, form->type, data);
    destination.assign(header);
  } catch (const cv::Exception& error) {
    return make_error_status(-7, "the image library refuses the frame: {}", error.what());
  }
  return 0;
}

}  // namespace inferium::units
