/*
 * Turns batches of 4:2:0 images into interleaved three-channel pixels with a single loop for all
 * plane arrangements. The layout builders reduce an arrangement to offsets and strides, and the
 * loop finds its chroma samples through those alone. The entry point checks the size, then picks
 * the element type.
 */
#include "inferium/ops/reference/yuv_to_color_kernel.hpp"

#include <algorithm>
#include <cmath>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {

template <typename T>
void convert(const T* y, const T* u, const T* v, const yuv420_layout& layout, std::uint64_t batch,
             std::uint64_t height, std::uint64_t width, bool bgr, T* out) {
  for (std::uint64_t n = 0; n < batch; ++n) {
    const T* yn = y + layout.y_offset + n * layout.y_batch_stride;
    const T* un = u + layout.u_offset + n * layout.chroma_batch_stride;
    const T* vn = v + layout.v_offset + n * layout.chroma_batch_stride;
    for (std::uint64_t h = 0; h < height; ++h) {
      for (std::uint64_t w = 0; w < width; ++w) {
        // Halving both coordinates lets a 2 x 2 block share one sample. With row stride 4 and step
        // 2, the pixel h = 3, w = 2 reads c = 1 * 4 + 1 * 2 = 6.
        const std::uint64_t c = (h / 2) * layout.chroma_row_stride + (w / 2) * layout.chroma_step;
        yuv420_pixel_to_color(static_cast<float>(yn[h * width + w]), static_cast<float>(un[c]) - 128.0f,
                              static_cast<float>(vn[c]) - 128.0f, bgr,
                              out + ((n * height + h) * width + w) * 3);
      }
    }
  }
}

}  // namespace

yuv420_layout two_plane_combined_layout(std::uint64_t height, std::uint64_t width) {
  yuv420_layout l;
  l.u_offset = height * width;
  l.v_offset = height * width + 1;
  // Luma plus half as much chroma: a 4 x 6 image takes 24 + 12 = 36 elements, and both strides are
  // equal because the planes share one buffer.
  l.y_batch_stride = l.chroma_batch_stride = height * width * 3 / 2;
  l.chroma_row_stride = width;
  l.chroma_step = 2;
  return l;
}

yuv420_layout two_plane_separate_layout(std::uint64_t height, std::uint64_t width) {
  yuv420_layout l;
  // U keeps the default offset 0 in the chroma buffer, and V is the element after it.
  l.v_offset = 1;
  l.y_batch_stride = height * width;
  l.chroma_batch_stride = height * width / 2;
  l.chroma_row_stride = width;
  l.chroma_step = 2;
  return l;
}

yuv420_layout planar_combined_layout(std::uint64_t height, std::uint64_t width) {
  yuv420_layout l;
  l.u_offset = height * width;
  // For 4 x 6, U starts at 24 and V at 24 + 2 * 3 = 30, ending at 36.
  l.v_offset = height * width + (height / 2) * (width / 2);
  l.y_batch_stride = l.chroma_batch_stride = height * width * 3 / 2;
  l.chroma_row_stride = width / 2;
  return l;
}

yuv420_layout planar_separate_layout(std::uint64_t height, std::uint64_t width) {
  yuv420_layout l;
  l.y_batch_stride = height * width;
  l.chroma_batch_stride = (height / 2) * (width / 2);
  l.chroma_row_stride = width / 2;
  return l;
}

void yuv420_to_color(core::element_type type, const void* y, const void* u, const void* v,
                     const yuv420_layout& layout, std::uint64_t batch, std::uint64_t height,
                     std::uint64_t width, bool bgr, void* output) {
  // An odd width would break the chroma index: for width 5, w / 2 reaches 2 while a planar row
  // holds 2 samples, so the last column would read from the next row.
  INFERIUM_CHECK(height % 2 == 0 && width % 2 == 0, "A 4:2:0 image needs an even height and width, not ",
                 height, " x ", width);
  if (type == core::element_type_u8) {
    convert(static_cast<const std::uint8_t*>(y), static_cast<const std::uint8_t*>(u),
            static_cast<const std::uint8_t*>(v), layout, batch, height, width, bgr,
            static_cast<std::uint8_t*>(output));
  } else if (type == core::element_type_f32) {
    convert(static_cast<const float*>(y), static_cast<const float*>(u), static_cast<const float*>(v), layout,
            batch, height, width, bgr, static_cast<float*>(output));
  } else {
    INFERIUM_THROW("The YUV conversion handles u8 and f32 images, not ", type);
  }
}

}  // namespace inferium::ops
