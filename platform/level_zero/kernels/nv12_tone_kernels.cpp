// Kernels of the NV12 program: a radial luma gain driven by a float frame, and a tone curve
// applied in the RGB domain.

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/level_zero/kernels/kernel_registry.hpp"

namespace inferium::platform::ze_host {
namespace {

// Rounds half up (the value is not negative once clamped; NaN clamps to 0), without a library
// call, so that loops over pixels vectorise.
inline std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, v)) + 0.5f);
}

// The pitch arguments of the radial gain are 2 / height and 2 / width: the frame spans [0, 2) in
// each direction, its centre at 1.
constexpr float radial_span = 2.0f;

// Radial luma gain. Arguments: 0, 1 input luma and chroma planes, 2 float frame (its first value
// is the gain's strength s), 3, 4 output luma and chroma planes, 5 pitch y, 6 pitch x (floats).
// Tiles of 8 x 8 pixels (the unit's own table). With p = ((x + 0.5) pitch x - 1,
// (y + 0.5) pitch y - 1): output luma = input luma (1 + s |p|^2), rounded and clamped; the chroma
// plane is copied. The frame size is span / pitch, rounded.
void radial_luma_gain(const kernel_arguments& a, const work_group_position& group) {
  const std::uint8_t* in_luma = a.pointer<const std::uint8_t>(0);
  const std::uint8_t* in_chroma = a.pointer<const std::uint8_t>(1);
  const float* strength_frame = a.pointer<const float>(2);
  std::uint8_t* out_luma = a.pointer<std::uint8_t>(3);
  std::uint8_t* out_chroma = a.pointer<std::uint8_t>(4);
  const float pitch_y = a.get<float>(5);
  const float pitch_x = a.get<float>(6);
  if (!in_luma || !in_chroma || !strength_frame || !out_luma || !out_chroma) return;
  if (!(pitch_x > 0.0f) || !(pitch_y > 0.0f)) return;
  const long width = std::lround(radial_span / pitch_x);
  const long height = std::lround(radial_span / pitch_y);
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return;
  const float s = strength_frame[0];
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t x0 = std::size_t{group.x} * group.tile_width;
  const std::size_t y0 = std::size_t{group.y} * group.tile_height;
  const std::size_t x1 = std::min(x0 + group.tile_width, w);
  const std::size_t y1 = std::min(y0 + group.tile_height, h);
  for (std::size_t y = y0; y < y1; ++y) {
    const float py = (static_cast<float>(y) + 0.5f) * pitch_y - 1.0f;
    for (std::size_t x = x0; x < x1; ++x) {
      const float px = (static_cast<float>(x) + 0.5f) * pitch_x - 1.0f;
      const float gain = 1.0f + s * (px * px + py * py);
      out_luma[y * w + x] = to_byte(static_cast<float>(in_luma[y * w + x]) * gain);
    }
    // Chroma row y / 2 holds the pairs of rows y and y + 1 (and, at an odd width, one byte past the
    // last pair); the even row copies it whole.
    if (y % 2 == 0 && y / 2 < h / 2) {
      const std::size_t begin = std::min(x0, w);
      const std::size_t end = std::min(x1 + (x1 % 2), w);
      if (end > begin)
        std::copy(in_chroma + (y / 2) * w + begin, in_chroma + (y / 2) * w + end,
                  out_chroma + (y / 2) * w + begin);
    }
  }
}

// Tone curve in the RGB domain. Arguments: 0 tone table (2049 floats), 1 inverse tone table (257
// floats), 2, 3 input luma and chroma, 4, 5 output luma and chroma, 6 offsets (3 x int32), 7 to-RGB
// matrix, 8 to-YUV matrix, 9 integer parameter (not read), 10 keep fraction k, 11 second
// parameter (not read), 12 peak, 13 tone parameter (not read), 14 mode (int32: 0 the table, other
// the inverse table). One pixel per work-group (tile 1 x 1): the group counts are the frame size.
// Per pixel: (r, g, b) = to-RGB (Y - o0, U - o1, V - o2); each channel c becomes
// 255 curve(c / 255) (1 - k) + c k, with c / 255 clamped to [0, 1] and curve(l) = l T[2048 l] / peak
// (or the inverse table at l); the luma is to-YUV row 0 of
// the result plus o0, the chroma rows 1 and 2 of the block's mean result plus o1, o2.
void tone_curve_rgb(const kernel_arguments& a, const work_group_position& first, std::uint32_t count) {
  const float* table = a.pointer<const float>(0);
  const float* inverse_lut = a.pointer<const float>(1);
  const std::uint8_t* in_luma = a.pointer<const std::uint8_t>(2);
  const std::uint8_t* in_chroma = a.pointer<const std::uint8_t>(3);
  std::uint8_t* out_luma = a.pointer<std::uint8_t>(4);
  std::uint8_t* out_chroma = a.pointer<std::uint8_t>(5);
  const auto offsets = a.get<std::array<std::int32_t, 3>>(6);
  const auto to_rgb = a.get<std::array<float, 9>>(7);
  const auto to_yuv = a.get<std::array<float, 9>>(8);
  const float keep = a.get<float>(10);
  const float peak = a.get<float>(12);
  const bool inverse = a.get<std::int32_t>(14) != 0;
  if (!table || !inverse_lut || !in_luma || !in_chroma || !out_luma || !out_chroma) return;
  const std::size_t width = first.counts.groupCountX;
  const std::size_t height = first.counts.groupCountY;
  const std::size_t y = first.y;
  if (y >= height) return;
  const float o[3] = {static_cast<float>(offsets[0]), static_cast<float>(offsets[1]),
                      static_cast<float>(offsets[2])};
  auto curve = [&](float c) {
    const float l = std::min(1.0f, std::max(0.0f, c / 255.0f));
    float t;
    if (inverse) {
      const float at = l * 256.0f;
      const int i = std::min(255, static_cast<int>(at));
      t = inverse_lut[i] + (inverse_lut[i + 1] - inverse_lut[i]) * (at - static_cast<float>(i));
    } else {
      const int i = std::min(2048, static_cast<int>(std::lround(l * 2048.0f)));
      t = peak != 0.0f ? l * table[i] / peak : 0.0f;
    }
    return 255.0f * t * (1.0f - keep) + c * keep;
  };
  // The toned colour of pixel (px, py).
  auto toned = [&](std::size_t px, std::size_t py, float rgb[3]) {
    const std::size_t cw = width / 2, ch = height / 2;
    float u = o[1], v = o[2];
    if (cw > 0 && ch > 0) {
      const std::uint8_t* pair = in_chroma + std::min(py / 2, ch - 1) * width + 2 * std::min(px / 2, cw - 1);
      u = pair[0];
      v = pair[1];
    }
    const float yuv[3] = {static_cast<float>(in_luma[py * width + px]) - o[0], u - o[1], v - o[2]};
    for (int c = 0; c < 3; ++c) {
      rgb[c] = curve(to_rgb[3 * c] * yuv[0] + to_rgb[3 * c + 1] * yuv[1] + to_rgb[3 * c + 2] * yuv[2]);
    }
  };
  const std::size_t end = std::min<std::size_t>(std::size_t{first.x} + count, width);
  for (std::size_t x = first.x; x < end; ++x) {
    float rgb[3];
    toned(x, y, rgb);
    out_luma[y * width + x] = to_byte(to_yuv[0] * rgb[0] + to_yuv[1] * rgb[1] + to_yuv[2] * rgb[2] + o[0]);
  }
  if (y % 2 != 0 || y / 2 >= height / 2) return;
  for (std::size_t x = first.x + (first.x % 2); x < end && x / 2 < width / 2; x += 2) {
    float mean[3] = {0, 0, 0};
    for (std::size_t dy = 0; dy < 2; ++dy) {
      for (std::size_t dx = 0; dx < 2; ++dx) {
        float rgb[3];
        toned(x + dx, y + dy, rgb);
        for (int c = 0; c < 3; ++c) mean[c] += 0.25f * rgb[c];
      }
    }
    std::uint8_t* pair = out_chroma + (y / 2) * width + x;
    pair[0] = to_byte(to_yuv[3] * mean[0] + to_yuv[4] * mean[1] + to_yuv[5] * mean[2] + o[1]);
    pair[1] = to_byte(to_yuv[6] * mean[0] + to_yuv[7] * mean[1] + to_yuv[8] * mean[2] + o[2]);
  }
}

const kernel_registration radial_registration{
    kernel_definition{"nv12_radial_luma_gain_tile", {8, 8, 8, 8, 8, 4, 4}, 8, 8, radial_luma_gain}};
const kernel_registration tone_registration{
    kernel_definition{"nv12_tone_curve_in_rgb_domain_tiles",
                      {8, 8, 8, 8, 8, 8, 12, 36, 36, 4, 4, 4, 4, 4, 4},
                      1,
                      1,
                      nullptr,
                      tone_curve_rgb}};

}  // namespace
}  // namespace inferium::platform::ze_host
