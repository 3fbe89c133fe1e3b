#pragma once
// Conversion of 4:2:0 YUV images (BT.601, video range) into RGB or BGR, on unsigned 8-bit data
// (rounded to nearest and clamped to 0..255) or 32-bit floats (clamped to 0..255, not rounded).
// One chroma sample serves a 2 x 2 block of luma samples; luma below 16 counts as black.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "inferium/core/element_type.hpp"

namespace inferium::ops {

// Where the planes of one image lie, in elements from the starts of their buffers.
struct yuv420_layout {
  std::uint64_t y_offset = 0;
  std::uint64_t u_offset = 0;
  std::uint64_t v_offset = 0;
  // Distance from one image of the batch to the next, in each plane's buffer.
  std::uint64_t y_batch_stride = 0;
  std::uint64_t chroma_batch_stride = 0;
  // Elements per chroma row, and between two chroma samples of a row (2 when U and V interleave).
  std::uint64_t chroma_row_stride = 0;
  std::uint64_t chroma_step = 1;
};

// The layouts of the four input forms for images of `height` x `width` (both even).
yuv420_layout two_plane_combined_layout(std::uint64_t height, std::uint64_t width);
yuv420_layout two_plane_separate_layout(std::uint64_t height, std::uint64_t width);
yuv420_layout planar_combined_layout(std::uint64_t height, std::uint64_t width);
yuv420_layout planar_separate_layout(std::uint64_t height, std::uint64_t width);

// One pixel from its luma y and its chroma less 128, d (U) and e (V), into pixel[0..2] (red first,
// or blue first for `bgr`), each value clamped to 0..255 and, for u8, rounded half away from zero.
template <typename T>
inline void yuv420_pixel_to_color(float y, float d, float e, bool bgr, T* pixel) {
  // Luma below the video-range black level counts as black.
  const float luma = 1.164f * std::max(y - 16.0f, 0.0f);
  const float r = luma + 1.596f * e;
  const float g = luma - 0.391f * d - 0.813f * e;
  const float b = luma + 2.018f * d;
  const auto store = [](float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    if constexpr (std::is_same_v<T, float>) {
      return v;
    } else {
      return static_cast<T>(std::lround(v));
    }
  };
  pixel[0] = store(bgr ? b : r);
  pixel[1] = store(g);
  pixel[2] = store(bgr ? r : b);
}

// Writes [batch, height, width, 3] into `output`. The luma samples are read from `y`, the chroma
// samples from `u` and `v` (which may be one buffer) at the layout's offsets.
void yuv420_to_color(core::element_type type, const void* y, const void* u, const void* v,
                     const yuv420_layout& layout, std::uint64_t batch, std::uint64_t height,
                     std::uint64_t width, bool bgr, void* output);

}  // namespace inferium::ops
