#pragma once
// Pixel formats of frames: the format codes (0 to 17, and 18 for a name that is not known), their
// display names and the names that map back to codes, the OpenCV matrix form of each code, and the
// wrapping of a frame's mapped memory as an image matrix without copying a pixel.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// The codes a frame's pixel format takes.
inline constexpr std::int32_t pixel_format_grey8 = 0;
inline constexpr std::int32_t pixel_format_yuv420 = 1;
inline constexpr std::int32_t pixel_format_i420 = 2;
inline constexpr std::int32_t pixel_format_nv12 = 3;
inline constexpr std::int32_t pixel_format_rgb = 4;
inline constexpr std::int32_t pixel_format_bgr = 5;
inline constexpr std::int32_t pixel_format_yuv444 = 6;
inline constexpr std::int32_t pixel_format_rgba = 7;
inline constexpr std::int32_t pixel_format_bgra = 8;
inline constexpr std::int32_t pixel_format_p010 = 9;
inline constexpr std::int32_t pixel_format_p016 = 10;
inline constexpr std::int32_t pixel_format_rgbx = 11;
inline constexpr std::int32_t pixel_format_int8 = 12;
inline constexpr std::int32_t pixel_format_int32 = 13;
inline constexpr std::int32_t pixel_format_int64 = 14;
inline constexpr std::int32_t pixel_format_float16 = 15;
inline constexpr std::int32_t pixel_format_rgb_planar = 16;
inline constexpr std::int32_t pixel_format_float32 = 17;
// What lookup_code_by_name answers for a name it does not know.
inline constexpr std::int32_t pixel_format_unknown_name = 18;

// The name a code is printed with; codes 9, 10, 16 and every code outside 0 to 17 print the
// fallback name.
std::string_view pixel_format_display_name(std::int32_t code);
inline constexpr std::string_view pixel_format_fallback_name = "UNKNOWN";
static_assert(pixel_format_fallback_name.size() == 7);

// The code of a pixel-format name: exact, case-sensitive comparison, first match wins; 18 for any
// other name (the empty one included).
std::int32_t lookup_code_by_name(std::string_view name);

// The OpenCV form of a code: matrix type and rows for a frame of the given height (an NV12 frame
// holds its luma plane and a half-height chroma plane: 3 x height / 2 rows). Empty for a code
// without a matrix form.
struct pixel_format_image_form {
  int type = 0;
  int rows = 0;
};
std::optional<pixel_format_image_form> image_form_of(std::int32_t code, std::uint16_t height);

// A pixel-format code inside a message: printed as its display name (pixel_format_formatter).
struct pixel_format_code {
  std::int32_t value = 0;
};

// The display name of the frame's pixel-format code.
std::string pixel_format_name(const unit_frame& frame);

// Lays a matrix header over a frame's mapped memory: height and width are the low 16 bits of
// extents 0 and 1; type and rows by the code; rows are contiguous. No pixel is copied and the
// memory stays owned by the frame, so the matrix is valid while the mapping is held.
// Statuses: -6 for a code without matrix form (message names it); -7 when the shape has fewer than
// two extents, there is no data, the matrix would need more bytes than the mapping holds, or the
// image library refuses the header. On failure the destination is not touched.
unit_run_status wrap_frame_as_image(cv::OutputArray destination, std::int32_t code,
                                    const std::vector<std::int64_t>& shape, void* data,
                                    std::size_t byte_size);

// The same over a mapping: its data pointer and byte size.
inline unit_run_status wrap_frame_as_image(cv::OutputArray destination, std::int32_t code,
                                           const std::vector<std::int64_t>& shape,
                                           const mapped_buffer& mapping) {
  return wrap_frame_as_image(destination, code, shape, mapping.data, mapping.byte_size);
}

// The message pattern for a code without matrix form.
inline constexpr std::string_view no_image_form_pattern = "no image form of format {}";
static_assert(no_image_form_pattern.size() == 26);

}  // namespace inferium::units

// pixel_format_formatter: parses its field as a text field does and writes the display name.
template <>
struct fmt::formatter<inferium::units::pixel_format_code> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(inferium::units::pixel_format_code code, Context& context) const {
    return fmt::formatter<std::string_view>::format(inferium::units::pixel_format_display_name(code.value),
                                                    context);
  }
};

namespace inferium::units {
using pixel_format_formatter = fmt::formatter<pixel_format_code>;
}  // namespace inferium::units
