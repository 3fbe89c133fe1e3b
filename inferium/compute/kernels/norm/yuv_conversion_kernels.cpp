// Kernels of the 4:2:0 YUV to RGB and BGR conversions, in the two-plane (NV12) and planar (I420)
// layouts, each from one combined image or from separate planes. u8 and f32 images are converted
// over the run's threads, a pair of rows (one row of chroma) a part, 8 pixels at a time in vector
// registers, with the host evaluation's arithmetic (ops/reference/yuv_to_color_kernel.cpp) in the
// same order, so that the bits are the same; 16-bit floats go to that evaluation.

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/norm/norm_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/node_text.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/color/yuv_operands.hpp"

namespace inferium::compute::norm {
namespace {

// Eight samples as floats.
__attribute__((target("avx2"), always_inline)) inline __m256 eight_of(const float* y) {
  return _mm256_loadu_ps(y);
}
__attribute__((target("avx2"), always_inline)) inline __m256 eight_of(const std::uint8_t* y) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y))));
}
// Four samples as floats, in the low half.
__attribute__((target("avx2"), always_inline)) inline __m256 four_of(const float* c) {
  return _mm256_castps128_ps256(_mm_loadu_ps(c));
}
__attribute__((target("avx2"), always_inline)) inline __m256 four_of(const std::uint8_t* c) {
  std::int32_t bytes;
  std::memcpy(&bytes, c, 4);
  return _mm256_castps128_ps256(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes))));
}

// Eight clamped values of each colour (whole numbers in 0..255) as 24 interleaved bytes.
__attribute__((target("avx2"), always_inline)) inline void store_pixels(const __m256* c, std::uint8_t* out) {
  const __m256i first = _mm256_cvttps_epi32(c[0]), second = _mm256_cvttps_epi32(c[1]);
  const __m256i third = _mm256_cvttps_epi32(c[2]);
  // Each 128-bit lane: 4 of the first colour, 4 of the second, 4 of the third, 4 zeros, as bytes.
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(first, second),
                                            _mm256_packus_epi32(third, _mm256_setzero_si256()));
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5,
                                         9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  const __m256i pixels = _mm256_shuffle_epi8(bytes, order);
  // The low lane's 16 bytes, of which the high lane's 12 then cover the last 4.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(pixels));
  const __m128i high = _mm256_extracti128_si256(pixels, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
  const auto last = static_cast<std::int32_t>(_mm_extract_epi32(high, 2));
  std::memcpy(out + 20, &last, 4);
}
__attribute__((target("avx2"), always_inline)) inline void store_pixels(const __m256* c, float* out) {
  alignas(32) float values[3][8];
  for (int k = 0; k < 3; ++k) _mm256_store_ps(values[k], c[k]);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) out[i * 3 + k] = values[k][i];
}

// One row of `width` pixels from its luma y and its chroma rows u and v, `step` apart (2: NV12's
// interleaved samples). No fused multiply-adds: the host evaluation rounds each product.
template <typename T, bool bgr, int step>
__attribute__((target("avx2"))) void convert_row(const T* y, const T* u, const T* v, std::uint64_t width,
                                                 T* out) {
  const __m256 zero = _mm256_setzero_ps(), black = _mm256_set1_ps(16.0f), top = _mm256_set1_ps(255.0f);
  const __m256 middle = _mm256_set1_ps(128.0f), luma_scale = _mm256_set1_ps(1.164f);
  const __m256 red_e = _mm256_set1_ps(1.596f), green_d = _mm256_set1_ps(0.391f);
  const __m256 green_e = _mm256_set1_ps(0.813f), blue_d = _mm256_set1_ps(2.018f);
  const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
  // Each chroma sample for its two pixels: of 4 samples (planar), or of 4 interleaved pairs.
  const __m256i twice = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i evens = _mm256_setr_epi32(0, 0, 2, 2, 4, 4, 6, 6),
                odds = _mm256_setr_epi32(1, 1, 3, 3, 5, 5, 7, 7);
  std::uint64_t w = 0;
  for (; w + 8 <= width; w += 8) {
    // std::max(x, 0) and std::clamp keep a NaN, as the second operand of max_ps and min_ps.
    const __m256 luma = _mm256_mul_ps(luma_scale, _mm256_max_ps(zero, _mm256_sub_ps(eight_of(y + w), black)));
    __m256 dd, ee;
    if constexpr (step == 2) {
      const __m256 pairs = _mm256_sub_ps(eight_of(u + w), middle);  // u and v interleave from u
      dd = _mm256_permutevar8x32_ps(pairs, evens);
      ee = _mm256_permutevar8x32_ps(pairs, odds);
    } else {
      dd = _mm256_permutevar8x32_ps(_mm256_sub_ps(four_of(u + w / 2), middle), twice);
      ee = _mm256_permutevar8x32_ps(_mm256_sub_ps(four_of(v + w / 2), middle), twice);
    }
    __m256 c[3];
    const __m256 r = _mm256_add_ps(luma, _mm256_mul_ps(red_e, ee));
    c[1] = _mm256_sub_ps(_mm256_sub_ps(luma, _mm256_mul_ps(green_d, dd)), _mm256_mul_ps(green_e, ee));
    const __m256 b = _mm256_add_ps(luma, _mm256_mul_ps(blue_d, dd));
    c[0] = bgr ? b : r;
    c[2] = bgr ? r : b;
    for (__m256& x : c) {
      x = _mm256_min_ps(top, _mm256_max_ps(zero, x));
      if constexpr (!std::is_same_v<T, float>) {
        // std::lround of a value in [0, 255]: its whole part, and one more from a half up (the
        // difference is exact).
        const __m256 whole = _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        x = _mm256_add_ps(whole,
                          _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(x, whole), half, _CMP_GE_OQ), one));
      }
    }
    store_pixels(c, out + w * 3);
  }
  for (; w < width; ++w) {
    const std::uint64_t at = (w / 2) * step;
    ops::yuv420_pixel_to_color(static_cast<float>(y[w]), static_cast<float>(u[at]) - 128.0f,
                               static_cast<float>(v[at]) - 128.0f, bgr, out + w * 3);
  }
}

template <typename T, bool bgr>
void convert_rows(const ops::yuv_conversion_operands& o) {
  const ops::yuv420_layout& l = o.layout;
  const std::uint64_t height = o.height, width = o.width, pairs = o.batch * (height / 2);
  const auto* y = static_cast<const T*>(o.y);
  const auto* u = static_cast<const T*>(o.u);
  const auto* v = static_cast<const T*>(o.v);
  auto* out = static_cast<T*>(o.output);
  // NV12's chroma interleaves from U's place, V one further.
  const bool interleaved = l.chroma_step == 2 && l.v_offset == l.u_offset + 1 && u == v;
  INFERIUM_CHECK(interleaved || l.chroma_step == 1, "A YUV layout of chroma ", l.chroma_step, " apart");
  // A part's rows: at least 16 pairs of rows of a 224-pixel image.
  const auto least =
      static_cast<std::int64_t>(std::max<std::uint64_t>(1, 7168 / std::max<std::uint64_t>(width, 1)));
  parallel_parts(static_cast<std::int64_t>(pairs), least, [&](std::int64_t begin, std::int64_t end) {
    for (auto pair = static_cast<std::uint64_t>(begin); pair < static_cast<std::uint64_t>(end); ++pair) {
      const std::uint64_t n = pair / (height / 2), h = pair % (height / 2) * 2;
      const T* un = u + l.u_offset + n * l.chroma_batch_stride + (h / 2) * l.chroma_row_stride;
      const T* vn = v + l.v_offset + n * l.chroma_batch_stride + (h / 2) * l.chroma_row_stride;
      const T* yn = y + l.y_offset + n * l.y_batch_stride;
      for (std::uint64_t row = h; row < h + 2; ++row) {
        T* to = out + ((n * height + row) * width) * 3;
        if (interleaved) {
          convert_row<T, bgr, 2>(yn + row * width, un, vn, width, to);
        } else {
          convert_row<T, bgr, 1>(yn + row * width, un, vn, width, to);
        }
      }
    }
  });
}

template <ops::yuv_input_layout layout, bool bgr>
class yuv_conversion_kernel final : public kernel {
 public:
  explicit yuv_conversion_kernel(const graph::node_base& node) : node_(node) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const std::optional<ops::yuv_conversion_operands> o =
        has_avx2() ? ops::yuv_conversion_operands_of(node_, outputs, inputs, layout) : std::nullopt;
    if (!o) {
      if (!ops::evaluate_yuv_conversion(node_, outputs, inputs, layout, bgr))
        INFERIUM_THROW("The host device could not convert the image of ", node_text(node_));
      return;
    }
    INFERIUM_CHECK(o->height % 2 == 0 && o->width % 2 == 0,
                   "A 4:2:0 image needs an even height and width, not ", o->height, " x ", o->width);
    if (o->type == core::element_type_u8) {
      convert_rows<std::uint8_t, bgr>(*o);
    } else {
      convert_rows<float, bgr>(*o);
    }
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const graph::node_base& node_;
};

template <ops::yuv_input_layout layout, bool bgr>
kernel_ptr make_yuv_conversion_kernel(const graph::node_base& node) {
  const core::element_type& t = node.input_element_type(0);
  if (!is_float_kernel_type(t) && t != core::element_type_u8) return nullptr;
  return std::make_unique<yuv_conversion_kernel<layout, bgr>>(node);
}

}  // namespace
}  // namespace inferium::compute::norm

void inferium::compute::norm::add_yuv_conversion_kernels(inferium::compute::kernel_table& table) {
  table.add("nv12_to_bgr", "opset8",
            (inferium::compute::norm::make_yuv_conversion_kernel<inferium::ops::yuv_input_layout::two_plane,
                                                                 true>));
  table.add("nv12_to_rgb", "opset8",
            (inferium::compute::norm::make_yuv_conversion_kernel<inferium::ops::yuv_input_layout::two_plane,
                                                                 false>));
  table.add(
      "i420_to_bgr", "opset8",
      (inferium::compute::norm::make_yuv_conversion_kernel<inferium::ops::yuv_input_layout::planar, true>));
  table.add(
      "i420_to_rgb", "opset8",
      (inferium::compute::norm::make_yuv_conversion_kernel<inferium::ops::yuv_input_layout::planar, false>));
}
