// Kernels of the region program: a rectangle of an input frame resampled into a block of an output
// frame, for NV12 frames (the luma plane and the interleaved chroma plane resampled alike), RGBA
// frames of four bytes a pixel and single-channel float frames.
//
// The sampling follows OpenCV's resize of the rectangle taken as an image of its own: output pixel
// d of an axis with scale s = source length / output length reads, linearly, the source at
// (d + 0.5) s - 0.5, clamped to the rectangle's edges, or, nearest, the source at floor(d s).
// Byte frames weigh their taps in 11-bit fixed point and round, as OpenCV does for 8-bit images;
// float frames weigh them in single precision. The sampler argument is the device's own way of
// sampling; these host kernels compute the coordinates themselves.
//
// Arguments of the RGBA and float kernels: 0 sampler, 1 input, 2 output, 3 to 6 the rectangle's x,
// y, width and height (int32), 7 and 8 the input's width and height (int32), 9 and 10 the output
// block's width and height (int32), 11 nearest (byte). The NV12 kernel takes the output's two
// planes at 2 and 3, so everything after them moves up by one. The output block is written with
// rows of the block's width. The unit keeps the rectangle inside the input and the block inside the
// output; the kernels still skip whatever lies outside.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/level_zero/kernels/kernel_registry.hpp"

namespace inferium::platform::ze_host {
namespace {

constexpr std::int32_t coefficient_bits = 11;
constexpr std::int32_t coefficient_scale = 1 << coefficient_bits;

// The two taps of one output coordinate and the weight of the second.
struct axis_tap {
  std::int32_t first = 0;
  std::int32_t second = 0;
  float weight = 0.0f;
};

// OpenCV's scale of an axis: the inverse of output length / source length.
double axis_scale(std::int32_t source, std::int32_t output) {
  return 1.0 / (static_cast<double>(output) / static_cast<double>(source));
}

axis_tap linear_tap(std::int32_t d, double scale, std::int32_t length) {
  float f = static_cast<float>((d + 0.5) * scale - 0.5);
  std::int32_t s = static_cast<std::int32_t>(std::floor(f));
  f -= static_cast<float>(s);
  if (s < 0) {
    f = 0.0f;
    s = 0;
  }
  if (s >= length - 1) {
    f = 0.0f;
    s = length - 1;
  }
  return {s, std::min(s + 1, length - 1), f};
}

axis_tap nearest_tap(std::int32_t d, double scale, std::int32_t length) {
  const std::int32_t s = std::min(static_cast<std::int32_t>(std::floor(d * scale)), length - 1);
  return {s, s, 0.0f};
}

std::int32_t fixed_weight(float w) {
  return static_cast<std::int32_t>(std::clamp(std::lround(w * coefficient_scale), -32768L, 32767L));
}

// One plane of `channels` interleaved samples: where it lies and the rectangle to read.
template <typename T>
struct plane_view {
  const T* data = nullptr;
  std::int64_t stride = 0;  // samples between rows
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

template <typename T>
T resample(const plane_view<T>& source, const axis_tap& tx, const axis_tap& ty, std::int32_t channel,
           std::int32_t channels) {
  auto at = [&](std::int32_t i, std::int32_t j) {
    return source.data[(std::int64_t{source.y} + j) * source.stride +
                       (std::int64_t{source.x} + i) * channels + channel];
  };
  if constexpr (std::is_same_v<T, float>) {
    const float a0 = 1.0f - tx.weight, a1 = tx.weight;
    const float b0 = 1.0f - ty.weight, b1 = ty.weight;
    const float row0 = at(tx.first, ty.first) * a0 + at(tx.second, ty.first) * a1;
    const float row1 = at(tx.first, ty.second) * a0 + at(tx.second, ty.second) * a1;
    return b0 * row0 + b1 * row1;
  } else {
    const std::int32_t a0 = fixed_weight(1.0f - tx.weight), a1 = fixed_weight(tx.weight);
    const std::int32_t b0 = fixed_weight(1.0f - ty.weight), b1 = fixed_weight(ty.weight);
    const std::int32_t row0 = at(tx.first, ty.first) * a0 + at(tx.second, ty.first) * a1;
    const std::int32_t row1 = at(tx.first, ty.second) * a0 + at(tx.second, ty.second) * a1;
    const std::int64_t sum =
        std::int64_t{row0} * b0 + std::int64_t{row1} * b1 + (1 << (2 * coefficient_bits - 1));
    return static_cast<T>(std::clamp<std::int64_t>(sum >> (2 * coefficient_bits), 0, 255));
  }
}

// Resamples the pixels of one work-group's tile that fall inside the output block.
template <typename T>
void resample_tile(const plane_view<T>& source, T* output, std::int64_t output_stride,
                   std::int32_t block_width, std::int32_t block_height, std::int32_t channels, bool nearest,
                   std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  if (source.data == nullptr || output == nullptr || source.width <= 0 || source.height <= 0) return;
  if (block_width <= 0 || block_height <= 0) return;
  const double sx = axis_scale(source.width, block_width);
  const double sy = axis_scale(source.height, block_height);
  for (std::int64_t y = y0; y < std::min<std::int64_t>(y1, block_height); ++y) {
    const std::int32_t yi = static_cast<std::int32_t>(y);
    const axis_tap ty = nearest ? nearest_tap(yi, sy, source.height) : linear_tap(yi, sy, source.height);
    for (std::int64_t x = x0; x < std::min<std::int64_t>(x1, block_width); ++x) {
      const std::int32_t xi = static_cast<std::int32_t>(x);
      const axis_tap tx = nearest ? nearest_tap(xi, sx, source.width) : linear_tap(xi, sx, source.width);
      for (std::int32_t c = 0; c < channels; ++c) {
        output[y * output_stride + x * channels + c] = resample(source, tx, ty, c, channels);
      }
    }
  }
}

struct region_arguments {
  std::int32_t x, y, width, height, input_width, input_height, block_width, block_height;
  bool nearest;
};

region_arguments read_region(const kernel_arguments& a, std::uint32_t first) {
  region_arguments r{};
  r.x = a.get<std::int32_t>(first);
  r.y = a.get<std::int32_t>(first + 1);
  r.width = a.get<std::int32_t>(first + 2);
  r.height = a.get<std::int32_t>(first + 3);
  r.input_width = a.get<std::int32_t>(first + 4);
  r.input_height = a.get<std::int32_t>(first + 5);
  r.block_width = a.get<std::int32_t>(first + 6);
  r.block_height = a.get<std::int32_t>(first + 7);
  r.nearest = a.get<std::uint8_t>(first + 8) != 0;
  return r;
}

// The rectangle lies inside the input: otherwise nothing is read.
bool region_inside(const region_arguments& r) {
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.input_width > 0 && r.input_height > 0 &&
         std::int64_t{r.x} + r.width <= r.input_width && std::int64_t{r.y} + r.height <= r.input_height;
}

template <typename T, std::int32_t channels>
void packed_region(const kernel_arguments& a, const work_group_position& group) {
  const region_arguments r = read_region(a, 3);
  if (!region_inside(r)) return;
  plane_view<T> source{
      a.pointer<const T>(1), std::int64_t{r.input_width} * channels, r.x, r.y, r.width, r.height};
  const std::int64_t x0 = std::int64_t{group.x} * group.tile_width;
  const std::int64_t y0 = std::int64_t{group.y} * group.tile_height;
  resample_tile(source, a.pointer<T>(2), std::int64_t{r.block_width} * channels, r.block_width,
                r.block_height, channels, r.nearest, x0, y0, x0 + group.tile_width, y0 + group.tile_height);
}

// NV12: the tile's luma rows; a tile that starts on an even row also writes the chroma pairs of its
// columns (the chroma plane has half the rows and half the pairs of the luma plane, and rows as
// long as the luma rows).
void nv12_region(const kernel_arguments& a, const work_group_position& group) {
  const region_arguments r = read_region(a, 4);
  if (!region_inside(r)) return;
  const auto* input = a.pointer<const std::uint8_t>(1);
  if (input == nullptr) return;
  const std::int64_t x0 = std::int64_t{group.x} * group.tile_width;
  const std::int64_t y0 = std::int64_t{group.y} * group.tile_height;
  const std::int64_t x1 = x0 + group.tile_width, y1 = y0 + group.tile_height;
  plane_view<std::uint8_t> luma{input, r.input_width, r.x, r.y, r.width, r.height};
  resample_tile(luma, a.pointer<std::uint8_t>(2), r.block_width, r.block_width, r.block_height, 1, r.nearest,
                x0, y0, x1, y1);
  plane_view<std::uint8_t> chroma{input + std::int64_t{r.input_width} * r.input_height,
                                  r.input_width,
                                  r.x / 2,
                                  r.y / 2,
                                  r.width / 2,
                                  r.height / 2};
  // Chroma rows y / 2 for the tile's even rows.
  const std::int64_t cy0 = (y0 + 1) / 2, cy1 = (y1 + 1) / 2;
  if (cy0 >= cy1) return;
  resample_tile(chroma, a.pointer<std::uint8_t>(3), r.block_width, r.block_width / 2, r.block_height / 2, 2,
                r.nearest, x0 / 2, cy0, (x1 + 1) / 2, cy1);
}

const kernel_registration nv12_registration{
    kernel_definition{"nv12_region_sampler", {8, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 1}, 16, 1, nv12_region}};
const kernel_registration rgba_registration{kernel_definition{
    "rgba_region_sample", {8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 1}, 8, 2, packed_region<std::uint8_t, 4>}};
const kernel_registration float_registration{kernel_definition{
    "f32_region_scale", {8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 1}, 8, 2, packed_region<float, 1>}};

}  // namespace
}  // namespace inferium::platform::ze_host
