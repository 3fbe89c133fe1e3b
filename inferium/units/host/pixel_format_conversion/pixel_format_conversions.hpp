#pragma once
// The conversions between the frame pixel formats of the pixel-format conversion unit: grey (0),
// NV12 (3), RGB (4), BGR (5), YUV 4:4:4 (6), RGBA (7), BGRA (8) and, as an output, 32-bit float grey
// (17, reached through grey). Colour to NV12 goes through planar 4:2:0, re-interleaved in place.

#include <cstdint>
#include <opencv2/core.hpp>

namespace inferium::units {

enum class conversion_kind {
  copy,              // the same format: the bytes are copied
  luma_only,         // grey into NV12: the luma plane is written, the chroma rows are left alone
  colour,            // one OpenCV colour conversion
  colour_then_nv12,  // a conversion to planar 4:2:0, then re-interleaved into NV12
  unsupported,
};

struct pixel_conversion {
  conversion_kind kind = conversion_kind::unsupported;
  int code = -1;  // OpenCV's colour-conversion code, for the two colour kinds
};

// The row (and column) of a pixel-format code in the conversion tables, which list grey, NV12, RGB,
// BGR, YUV 4:4:4, RGBA and BGRA in that order; -1 for other codes.
int conversion_table_index(std::int32_t code);

// The conversion from input code to output code; output 17 converts like output 0 (grey).
pixel_conversion conversion_for_pair(std::int32_t input_code, std::int32_t output_code);

// The scale of the conversion of 8-bit grey to 32-bit float grey: 0 to 255 become 0 to 1.
inline constexpr double float_grey_scale = 1.0 / 255.0;

// Rewrites a planar 4:2:0 image (3/2 x height rows of one 8-bit channel: luma, U plane, V plane)
// into NV12 (luma, then interleaved U, V pairs) in the same memory.
void convert_i420_to_nv12_in_place(cv::Mat& image);

}  // namespace inferium::units
