// Kernels of the image conversion program: an NV12 or I420 frame copied into an output frame of
// the same format, its chroma pairs kept or swapped (U and V exchanged), with two optional float
// planes of another size beside it; and an NV12 frame passed through a 3 x 3 colour matrix.
//
// Frames are packed: NV12 holds a luma plane of width x height bytes and height / 2 rows of width
// bytes of interleaved U, V pairs; I420 holds the luma plane, then a U plane and a V plane of
// (width / 2) x (height / 2) bytes each. One work-group covers a tile of 16 x 2 pixels.
//
// The float planes ("auxiliary outputs") are the luma and the first chroma value of the output,
// divided by 255 and resampled to W2 x H2 pixels: pixel (i, j) reads the source at normalised
// coordinates ((i + 0.5) / W2, (j + 0.5) / H2), linearly between pixel centres and clamped to the
// edges, as OpenCV's linear resize does. The unit passes (W2 - 1) / W2, (H2 - 1) / H2, 1 / W2 and
// 1 / H2; the group at tile (x, y) writes the float pixels whose source lies in its tile's columns
// and rows, so the groups together cover every float pixel once. Null planes are skipped.
//
// Copy kernels, 15 arguments: 0 sampler, 1 input, 2 output plane 0, 3 output plane 1, 4 and 5 the
// float planes, 6 width, 7 height, 8 half width, 9 pixel count, 10 to 13 the four factors, 14 a
// block parameter (a tuning figure of device kernels; the host kernels do not need it). The image
// kernels take one output (the whole frame) at 2, so everything after it moves down by one. The
// matrix kernel takes 0 sampler, 1 input, 2 and 3 the output planes, 4 the matrix (nine floats, row
// by row, applied to (Y, U - 128, V - 128); 128 is added back to the second and third results),
// 5 width, 6 height, 7 half width, 8 pixel count; its chroma comes from each 2 x 2 block's first
// pixel.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "platform/level_zero/kernels/kernel_registry.hpp"

namespace inferium::platform::ze_host {
namespace {

constexpr std::uint32_t tile_width = 16;
constexpr std::uint32_t tile_height = 2;

enum class frame_layout { nv12, i420 };

struct frame_planes {
  const std::uint8_t* luma = nullptr;
  const std::uint8_t* chroma = nullptr;  // NV12: the pair plane; I420: the U plane
};

struct output_planes {
  std::uint8_t* luma = nullptr;
  std::uint8_t* chroma = nullptr;
};

struct float_planes {
  float* first = nullptr;
  float* second = nullptr;
  std::uint32_t width = 0, height = 0;
};

// The first chroma value (U, or V when swapped) of pixel (x, y) of a frame.
std::uint8_t first_chroma(const frame_planes& in, frame_layout layout, std::uint32_t width,
                          std::uint32_t height, std::uint32_t x, std::uint32_t y, bool swap) {
  const std::uint32_t cw = width / 2, ch = height / 2;
  if (cw == 0 || ch == 0) return 128;
  const std::uint32_t cx = std::min(x / 2, cw - 1), cy = std::min(y / 2, ch - 1);
  if (layout == frame_layout::nv12) return in.chroma[std::size_t{cy} * width + 2 * cx + (swap ? 1 : 0)];
  const std::uint8_t* plane = in.chroma + (swap ? std::size_t{cw} * ch : 0);
  return plane[std::size_t{cy} * cw + cx];
}

float linear_tap(float position, std::uint32_t length, std::uint32_t& first, std::uint32_t& second) {
  float s = std::floor(position);
  float f = position - s;
  std::int64_t i = static_cast<std::int64_t>(s);
  if (i < 0) {
    i = 0;
    f = 0.0f;
  }
  if (i >= std::int64_t{length} - 1) {
    i = std::int64_t{length} - 1;
    f = 0.0f;
  }
  first = static_cast<std::uint32_t>(i);
  second = std::min(first + 1, length - 1);
  return f;
}

// Writes the float pixels whose source lies in the tile's columns [x0, x1) and rows [y0, y1).
template <typename Read>
void resample_floats(const float_planes& out, std::uint32_t width, std::uint32_t height, std::uint32_t x0,
                     std::uint32_t x1, std::uint32_t y0, std::uint32_t y1, float inverse_w, float inverse_h,
                     Read read) {
  if ((out.first == nullptr && out.second == nullptr) || out.width == 0 || out.height == 0) return;
  // Float pixel i belongs to the tile holding source column floor(i * width / W2).
  auto begin = [](std::uint64_t edge, std::uint64_t length, std::uint64_t target) {
    return static_cast<std::uint32_t>((edge * target + length - 1) / length);
  };
  const std::uint32_t i0 = begin(x0, width, out.width), i1 = std::min(begin(x1, width, out.width), out.width);
  const std::uint32_t j0 = begin(y0, height, out.height),
                      j1 = std::min(begin(y1, height, out.height), out.height);
  for (std::uint32_t j = j0; j < j1; ++j) {
    std::uint32_t r0 = 0, r1 = 0;
    const float b = linear_tap((static_cast<float>(j) + 0.5f) * inverse_h * static_cast<float>(height) - 0.5f,
                               height, r0, r1);
    for (std::uint32_t i = i0; i < i1; ++i) {
      std::uint32_t c0 = 0, c1 = 0;
      const float a = linear_tap(
          (static_cast<float>(i) + 0.5f) * inverse_w * static_cast<float>(width) - 0.5f, width, c0, c1);
      for (int k = 0; k < 2; ++k) {
        float* plane = k == 0 ? out.first : out.second;
        if (plane == nullptr) continue;
        const float top = read(k, c0, r0) * (1.0f - a) + read(k, c1, r0) * a;
        const float bottom = read(k, c0, r1) * (1.0f - a) + read(k, c1, r1) * a;
        plane[std::size_t{j} * out.width + i] = ((1.0f - b) * top + b * bottom) / 255.0f;
      }
    }
  }
}

// Copies the tile's pixels, chroma kept or swapped, then the float pixels of the tile.
void copy_tile(const frame_planes& in, const output_planes& out, const float_planes& floats,
               frame_layout layout, std::uint32_t width, std::uint32_t height, float inverse_w,
               float inverse_h, bool swap, const work_group_position& group) {
  if (in.luma == nullptr || in.chroma == nullptr || out.luma == nullptr || out.chroma == nullptr) return;
  const std::uint32_t x0 = group.x * tile_width, y0 = group.y * tile_height;
  if (x0 >= width || y0 >= height) return;
  const std::uint32_t x1 = std::min(x0 + tile_width, width), y1 = std::min(y0 + tile_height, height);
  const std::uint32_t cw = width / 2, ch = height / 2;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x)
      out.luma[std::size_t{y} * width + x] = in.luma[std::size_t{y} * width + x];
    if (y % 2 != 0 || y / 2 >= ch) continue;
    const std::uint32_t cy = y / 2;
    for (std::uint32_t cx = x0 / 2; cx < std::min((x1 + 1) / 2, cw); ++cx) {
      if (layout == frame_layout::nv12) {
        const std::size_t at = std::size_t{cy} * width + 2 * cx;
        out.chroma[at] = in.chroma[at + (swap ? 1 : 0)];
        out.chroma[at + 1] = in.chroma[at + (swap ? 0 : 1)];
      } else {
        const std::size_t plane = std::size_t{cw} * ch;
        const std::size_t at = std::size_t{cy} * cw + cx;
        out.chroma[at] = in.chroma[at + (swap ? plane : 0)];
        out.chroma[at + plane] = in.chroma[at + (swap ? 0 : plane)];
      }
    }
  }
  resample_floats(floats, width, height, x0, x1, y0, y1, inverse_w, inverse_h,
                  [&](int k, std::uint32_t x, std::uint32_t y) -> float {
                    if (k == 0) return in.luma[std::size_t{y} * width + x];
                    return first_chroma(in, layout, width, height, x, y, swap);
                  });
}

struct copy_figures {
  std::uint32_t width, height;
  float inverse_w, inverse_h;
};

// Figures from argument `first` on: width, height, half width, pixel count, four factors.
copy_figures read_figures(const kernel_arguments& a, std::uint32_t first) {
  return {a.get<std::uint32_t>(first), a.get<std::uint32_t>(first + 1), a.get<float>(first + 6),
          a.get<float>(first + 7)};
}

template <frame_layout layout, bool swap>
void copy_planes(const kernel_arguments& a, const work_group_position& group) {
  const auto* input = a.pointer<const std::uint8_t>(1);
  const copy_figures f = read_figures(a, 6);
  if (input == nullptr) return;
  const frame_planes in{input, input + std::size_t{f.width} * f.height};
  const output_planes out{a.pointer<std::uint8_t>(2), a.pointer<std::uint8_t>(3)};
  const float_planes floats{
      a.pointer<float>(4), a.pointer<float>(5),
      f.inverse_w > 0.0f ? static_cast<std::uint32_t>(std::lround(1.0f / f.inverse_w)) : 0,
      f.inverse_h > 0.0f ? static_cast<std::uint32_t>(std::lround(1.0f / f.inverse_h)) : 0};
  copy_tile(in, out, floats, layout, f.width, f.height, f.inverse_w, f.inverse_h, swap, group);
}

template <bool swap>
void copy_image(const kernel_arguments& a, const work_group_position& group) {
  const auto* input = a.pointer<const std::uint8_t>(1);
  auto* output = a.pointer<std::uint8_t>(2);
  const copy_figures f = read_figures(a, 5);
  if (input == nullptr || output == nullptr) return;
  const std::size_t pixels = std::size_t{f.width} * f.height;
  const frame_planes in{input, input + pixels};
  const output_planes out{output, output + pixels};
  const float_planes floats{
      a.pointer<float>(3), a.pointer<float>(4),
      f.inverse_w > 0.0f ? static_cast<std::uint32_t>(std::lround(1.0f / f.inverse_w)) : 0,
      f.inverse_h > 0.0f ? static_cast<std::uint32_t>(std::lround(1.0f / f.inverse_h)) : 0};
  copy_tile(in, out, floats, frame_layout::nv12, f.width, f.height, f.inverse_w, f.inverse_h, swap, group);
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f))); }

void colour_matrix_planes(const kernel_arguments& a, const work_group_position& group) {
  const auto* input = a.pointer<const std::uint8_t>(1);
  auto* luma = a.pointer<std::uint8_t>(2);
  auto* chroma = a.pointer<std::uint8_t>(3);
  const auto m = a.get<std::array<float, 9>>(4);
  const std::uint32_t width = a.get<std::uint32_t>(5), height = a.get<std::uint32_t>(6);
  if (input == nullptr || luma == nullptr || chroma == nullptr) return;
  const std::uint32_t x0 = group.x * tile_width, y0 = group.y * tile_height;
  if (x0 >= width || y0 >= height) return;
  const std::uint32_t x1 = std::min(x0 + tile_width, width), y1 = std::min(y0 + tile_height, height);
  const frame_planes in{input, input + std::size_t{width} * height};
  const std::uint32_t cw = width / 2, ch = height / 2;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      const float yv = in.luma[std::size_t{y} * width + x];
      const float u =
          static_cast<float>(first_chroma(in, frame_layout::nv12, width, height, x, y, false)) - 128.0f;
      const float v =
          static_cast<float>(first_chroma(in, frame_layout::nv12, width, height, x, y, true)) - 128.0f;
      const float r0 = m[0] * yv + m[1] * u + m[2] * v;
      const float r1 = m[3] * yv + m[4] * u + m[5] * v + 128.0f;
      const float r2 = m[6] * yv + m[7] * u + m[8] * v + 128.0f;
      luma[std::size_t{y} * width + x] = to_byte(r0);
      if (x % 2 == 0 && y % 2 == 0 && x / 2 < cw && y / 2 < ch) {
        const std::size_t at = std::size_t{y / 2} * width + x;
        chroma[at] = to_byte(r1);
        chroma[at + 1] = to_byte(r2);
      }
    }
  }
}

const std::vector<std::uint32_t> copy_sizes{8, 8, 8, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 4};
const std::vector<std::uint32_t> image_sizes{8, 8, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 4};

const kernel_registration k1{kernel_definition{"nv12_copy_keep_tile", copy_sizes, tile_width, tile_height,
                                               copy_planes<frame_layout::nv12, false>}};
const kernel_registration k2{kernel_definition{"nv12_copy_swap_tiles", copy_sizes, tile_width, tile_height,
                                               copy_planes<frame_layout::nv12, true>}};
const kernel_registration k3{kernel_definition{"i420_copy_keep_tile", copy_sizes, tile_width, tile_height,
                                               copy_planes<frame_layout::i420, false>}};
const kernel_registration k4{kernel_definition{"i420_copy_swap_tiles", copy_sizes, tile_width, tile_height,
                                               copy_planes<frame_layout::i420, true>}};
const kernel_registration k5{kernel_definition{"nv12_buffer_copy_swap_tiles", copy_sizes, tile_width,
                                               tile_height, copy_planes<frame_layout::nv12, true>}};
const kernel_registration k6{
    kernel_definition{"nv12_image_keep_tile", image_sizes, tile_width, tile_height, copy_image<false>}};
const kernel_registration k7{
    kernel_definition{"nv12_image_swap_tile", image_sizes, tile_width, tile_height, copy_image<true>}};
const kernel_registration k8{kernel_definition{"nv12_colour_matrix_planes",
                                               {8, 8, 8, 8, 36, 4, 4, 4, 4},
                                               tile_width,
                                               tile_height,
                                               colour_matrix_planes}};

}  // namespace
}  // namespace inferium::platform::ze_host
