#pragma once
// The Level Zero image formats of frames: the image format of a pixel-format code, and the formats
// of the two planes of a two-plane frame with 8- or 16-bit samples.

#include <level_zero/ze_api.h>

#include <cstdint>
#include <optional>

namespace inferium::units {

namespace image_format_detail {
constexpr ze_image_format_t make(ze_image_format_layout_t layout, ze_image_format_type_t type,
                                 ze_image_format_swizzle_t x = ZE_IMAGE_FORMAT_SWIZZLE_R,
                                 ze_image_format_swizzle_t y = ZE_IMAGE_FORMAT_SWIZZLE_G,
                                 ze_image_format_swizzle_t z = ZE_IMAGE_FORMAT_SWIZZLE_B,
                                 ze_image_format_swizzle_t w = ZE_IMAGE_FORMAT_SWIZZLE_A) {
  return ze_image_format_t{layout, type, x, y, z, w};
}
}  // namespace image_format_detail

// The image format of a frame's pixel-format code; none for codes whose pixels no Level Zero image
// holds (three-byte pixels, planar and 64-bit codes). Codes 2 and 3 are the two-plane formats with
// 16-bit and 8-bit samples.
inline std::optional<ze_image_format_t> image_format_for_code(std::int32_t code) {
  using namespace image_format_detail;
  switch (code) {
    case 0:
      return make(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UNORM);
    case 2:
      return make(ZE_IMAGE_FORMAT_LAYOUT_P016, ZE_IMAGE_FORMAT_TYPE_UNORM);
    case 3:
      return make(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UNORM);
    case 7:
    case 11:
      return make(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM);
    case 8:
      return make(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, ZE_IMAGE_FORMAT_SWIZZLE_B,
                  ZE_IMAGE_FORMAT_SWIZZLE_G, ZE_IMAGE_FORMAT_SWIZZLE_R, ZE_IMAGE_FORMAT_SWIZZLE_A);
    case 9:
      return make(ZE_IMAGE_FORMAT_LAYOUT_P010, ZE_IMAGE_FORMAT_TYPE_UNORM);
    case 10:
      return make(ZE_IMAGE_FORMAT_LAYOUT_P016, ZE_IMAGE_FORMAT_TYPE_UNORM);
    case 12:
      return make(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_SINT);
    case 13:
      return make(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_SINT);
    case 15:
      return make(ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_FLOAT);
    case 17:
      return make(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT);
    default:
      return std::nullopt;
  }
}

// The format of plane 0 (luma: one sample) or plane 1 (chroma: two samples) of a two-plane frame
// with samples of `bits` (8 or 16) bits.
inline ze_image_format_t plane_image_format(std::int32_t plane, std::int32_t bits) {
  using namespace image_format_detail;
  const bool wide = bits > 8;
  if (plane == 0)
    return make(wide ? ZE_IMAGE_FORMAT_LAYOUT_16 : ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UNORM);
  return make(wide ? ZE_IMAGE_FORMAT_LAYOUT_16_16 : ZE_IMAGE_FORMAT_LAYOUT_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM);
}

}  // namespace inferium::units
