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
//
// Between NV12 and RGBA the resampler writes into intermediate images of 32-bit elements instead
// of the output (an output argument that is an image of this runtime): the NV12 resampler puts each
// luma value into image B and the chroma pair of block (cx, cy) into elements (2 cx, cy) and
// (2 cx + 1, cy) of image C, as floats; the RGBA resampler puts each pixel's four bytes into its
// element of image A. A conversion kernel then makes the output from the images, with the BT.601
// limited-range equations (Y from 16 to 235, U and V around 128) that OpenCV's NV12 conversions
// use; NV12 chroma is computed from the mean of each 2 x 2 block. The conversions' mode and pad
// arguments tune the device kernels' tiling; the host kernels do not need them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/level_zero/kernel_objects.hpp"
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

// Resamples the pixels of one work-group's tile that fall inside the output block; output row y
// is at (y - row_origin) rows from `output`.
template <typename T>
void resample_tile(const plane_view<T>& source, T* output, std::int64_t output_stride,
                   std::int32_t block_width, std::int32_t block_height, std::int32_t channels, bool nearest,
                   std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                   std::int64_t row_origin = 0) {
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
        output[(y - row_origin) * output_stride + x * channels + c] = resample(source, tx, ty, c, channels);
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
  if constexpr (channels * sizeof(T) == 4) {
    // Into an image of 32-bit elements: the block's rows at the image's pitch.
    if (_ze_image_handle_t* image = image_of_argument(a.pointer<void>(2))) {
      if (image->element_size != 4 || r.block_width <= 0 || r.block_height <= 0) return;
      plane_view<T> source{
          a.pointer<const T>(1), std::int64_t{r.input_width} * channels, r.x, r.y, r.width, r.height};
      const std::int32_t bw = static_cast<std::int32_t>(std::min<std::uint64_t>(r.block_width, image->width));
      const std::int32_t bh =
          static_cast<std::int32_t>(std::min<std::uint64_t>(r.block_height, image->height));
      const std::int64_t x0 = std::int64_t{group.x} * group.tile_width;
      const std::int64_t y0 = std::int64_t{group.y} * group.tile_height;
      for (std::int64_t y = y0; y < std::min<std::int64_t>(y0 + group.tile_height, bh); ++y) {
        // One row at a time, straight into the image's row.
        resample_tile(source, reinterpret_cast<T*>(image->row(static_cast<std::uint32_t>(y))),
                      std::int64_t{bw} * channels, bw, bh, channels, r.nearest, x0, y, x0 + group.tile_width,
                      y + 1, y);
      }
      return;
    }
  }
  plane_view<T> source{
      a.pointer<const T>(1), std::int64_t{r.input_width} * channels, r.x, r.y, r.width, r.height};
  const std::int64_t x0 = std::int64_t{group.x} * group.tile_width;
  const std::int64_t y0 = std::int64_t{group.y} * group.tile_height;
  resample_tile(source, a.pointer<T>(2), std::int64_t{r.block_width} * channels, r.block_width,
                r.block_height, channels, r.nearest, x0, y0, x0 + group.tile_width, y0 + group.tile_height);
}

// Resamples into float images (see above); both images must be there and hold 32-bit elements.
void nv12_region_to_images(const std::uint8_t* input, const region_arguments& r,
                           _ze_image_handle_t* luma_image, _ze_image_handle_t* chroma_image, std::int64_t x0,
                           std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  if (luma_image == nullptr || chroma_image == nullptr || luma_image->element_size != 4 ||
      chroma_image->element_size != 4 || r.block_width <= 0 || r.block_height <= 0) {
    return;
  }
  const std::int32_t bw =
      static_cast<std::int32_t>(std::min<std::uint64_t>(r.block_width, luma_image->width));
  const std::int32_t bh =
      static_cast<std::int32_t>(std::min<std::uint64_t>(r.block_height, luma_image->height));
  if (x0 >= bw || y0 >= bh) return;
  const std::int64_t rows = std::min<std::int64_t>(y1, bh) - y0;
  // The tile's luma, then its chroma pairs, resampled as bytes into tile buffers and stored as floats.
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(rows * bw));
  plane_view<std::uint8_t> luma_view{input, r.input_width, r.x, r.y, r.width, r.height};
  resample_tile(luma_view, luma.data(), bw, bw, bh, 1, r.nearest, x0, y0, x1, y1, y0);
  for (std::int64_t y = y0; y < y0 + rows; ++y) {
    auto* row = reinterpret_cast<float*>(luma_image->row(static_cast<std::uint32_t>(y)));
    for (std::int64_t x = x0; x < std::min<std::int64_t>(x1, bw); ++x) row[x] = luma[(y - y0) * bw + x];
  }
  const std::int32_t cw = std::min<std::int32_t>(bw / 2, static_cast<std::int32_t>(chroma_image->width / 2));
  const std::int32_t ch = std::min<std::int32_t>(bh / 2, static_cast<std::int32_t>(chroma_image->height));
  const std::int64_t cy0 = (y0 + 1) / 2, cy1 = std::min<std::int64_t>((y1 + 1) / 2, ch);
  if (cw <= 0 || cy0 >= cy1) return;
  std::vector<std::uint8_t> chroma(static_cast<std::size_t>((cy1 - cy0) * cw * 2));
  plane_view<std::uint8_t> chroma_view{input + std::int64_t{r.input_width} * r.input_height,
                                       r.input_width,
                                       r.x / 2,
                                       r.y / 2,
                                       r.width / 2,
                                       r.height / 2};
  resample_tile(chroma_view, chroma.data(), std::int64_t{cw} * 2, cw, ch, 2, r.nearest, x0 / 2, cy0,
                (x1 + 1) / 2, cy1, cy0);
  for (std::int64_t cy = cy0; cy < cy1; ++cy) {
    auto* row = reinterpret_cast<float*>(chroma_image->row(static_cast<std::uint32_t>(cy)));
    for (std::int64_t cx = x0 / 2; cx < std::min<std::int64_t>((x1 + 1) / 2, cw); ++cx) {
      row[2 * cx] = chroma[(cy - cy0) * cw * 2 + 2 * cx];
      row[2 * cx + 1] = chroma[(cy - cy0) * cw * 2 + 2 * cx + 1];
    }
  }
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
  _ze_image_handle_t* luma_image = image_of_argument(a.pointer<void>(2));
  _ze_image_handle_t* chroma_image = image_of_argument(a.pointer<void>(3));
  if (luma_image != nullptr || chroma_image != nullptr) {
    nv12_region_to_images(input, r, luma_image, chroma_image, x0, y0, x1, y1);
    return;
  }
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

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f))); }

// NV12 images B (luma) and C (chroma pairs) to RGBA. Arguments: 0 image B, 1 image C, 2 output,
// 3 mode, 4 and 5 the first region's x and y, 6 and 7 the output's width and height, 8 and 9 pads.
void nv12_images_to_rgba(const kernel_arguments& a, const work_group_position& group) {
  _ze_image_handle_t* luma = image_of_argument(a.pointer<void>(0));
  _ze_image_handle_t* chroma = image_of_argument(a.pointer<void>(1));
  auto* output = a.pointer<std::uint8_t>(2);
  const std::int64_t width = a.get<std::int32_t>(6), height = a.get<std::int32_t>(7);
  if (luma == nullptr || chroma == nullptr || output == nullptr || luma->element_size != 4 ||
      chroma->element_size != 4) {
    return;
  }
  const std::int64_t w = std::min<std::int64_t>(width, static_cast<std::int64_t>(luma->width));
  const std::int64_t h = std::min<std::int64_t>(height, luma->height);
  const std::int64_t x0 = std::int64_t{group.x} * group.tile_width,
                     y0 = std::int64_t{group.y} * group.tile_height;
  for (std::int64_t y = y0; y < std::min<std::int64_t>(y0 + group.tile_height, h); ++y) {
    const auto* luma_row = reinterpret_cast<const float*>(luma->row(static_cast<std::uint32_t>(y)));
    const std::uint32_t cy = std::min<std::uint32_t>(static_cast<std::uint32_t>(y / 2), chroma->height - 1);
    const auto* chroma_row = reinterpret_cast<const float*>(chroma->row(cy));
    for (std::int64_t x = x0; x < std::min<std::int64_t>(x0 + group.tile_width, w); ++x) {
      const std::int64_t cx =
          std::min<std::int64_t>(2 * (x / 2), static_cast<std::int64_t>(chroma->width) - 2);
      const float yy = 1.164f * (luma_row[x] - 16.0f);
      const float u = cx >= 0 ? chroma_row[cx] - 128.0f : 0.0f;
      const float v = cx >= 0 ? chroma_row[cx + 1] - 128.0f : 0.0f;
      std::uint8_t* pixel = output + (y * width + x) * 4;
      pixel[0] = to_byte(yy + 1.596f * v);
      pixel[1] = to_byte(yy - 0.813f * v - 0.391f * u);
      pixel[2] = to_byte(yy + 2.018f * u);
      pixel[3] = 255;
    }
  }
}

// An RGBA image A to NV12 planes of A's size. Arguments: 0 image A, 1 luma plane, 2 chroma plane,
// 3 mode, 4 and 5 the first region's x and y.
void rgba_image_to_nv12(const kernel_arguments& a, const work_group_position& group) {
  _ze_image_handle_t* image = image_of_argument(a.pointer<void>(0));
  auto* luma = a.pointer<std::uint8_t>(1);
  auto* chroma = a.pointer<std::uint8_t>(2);
  if (image == nullptr || luma == nullptr || chroma == nullptr || image->element_size != 4) return;
  const std::int64_t w = static_cast<std::int64_t>(image->width), h = image->height;
  auto pixel = [&](std::int64_t x, std::int64_t y) {
    return image->row(static_cast<std::uint32_t>(y)) + x * 4;
  };
  const std::int64_t x0 = std::int64_t{group.x} * group.tile_width,
                     y0 = std::int64_t{group.y} * group.tile_height;
  for (std::int64_t y = y0; y < std::min<std::int64_t>(y0 + group.tile_height, h); ++y) {
    for (std::int64_t x = x0; x < std::min<std::int64_t>(x0 + group.tile_width, w); ++x) {
      const std::uint8_t* p = pixel(x, y);
      luma[y * w + x] = to_byte(0.257f * p[0] + 0.504f * p[1] + 0.098f * p[2] + 16.0f);
      if (x % 2 != 0 || y % 2 != 0 || x / 2 >= w / 2 || y / 2 >= h / 2) continue;
      float r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; ++k) {
        const std::uint8_t* q = pixel(x + k % 2, y + k / 2);
        r += q[0];
        g += q[1];
        b += q[2];
      }
      r *= 0.25f;
      g *= 0.25f;
      b *= 0.25f;
      std::uint8_t* pair = chroma + (y / 2) * w + x;
      pair[0] = to_byte(-0.148f * r - 0.291f * g + 0.439f * b + 128.0f);
      pair[1] = to_byte(0.439f * r - 0.368f * g - 0.071f * b + 128.0f);
    }
  }
}

const kernel_registration nv12_to_rgba_registration{
    kernel_definition{"nv12_planes_to_rgba_img", {8, 8, 8, 4, 4, 4, 4, 4, 4, 4}, 8, 2, nv12_images_to_rgba}};
const kernel_registration rgba_to_nv12_registration{
    kernel_definition{"rgba_image_to_nv12_pair", {8, 8, 8, 4, 4, 4}, 8, 2, rgba_image_to_nv12}};

const kernel_registration nv12_registration{
    kernel_definition{"nv12_region_sampler", {8, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 1}, 16, 1, nv12_region}};
const kernel_registration rgba_registration{kernel_definition{
    "rgba_region_sample", {8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 1}, 8, 2, packed_region<std::uint8_t, 4>}};
const kernel_registration float_registration{kernel_definition{
    "f32_region_scale", {8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 1}, 8, 2, packed_region<float, 1>}};

}  // namespace
}  // namespace inferium::platform::ze_host
