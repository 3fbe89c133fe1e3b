// Kernels of the colour program: NV12 frames to single-channel float planes and back, through a
// 3 x 3 matrix and three integer offsets. Both kernels cover one pixel per work-group (tile 1 x 1),
// so the group counts are the frame's width and height.
//
// NV12 layout: a luma plane of width x height bytes, then height / 2 rows of width / 2 interleaved
// U,V pairs; chroma pair (cx, cy) belongs to the 2 x 2 block of pixels from (2cx, 2cy). A frame of
// odd width or height has a last column or row without chroma of its own: it reads the chroma of
// the block to its left or above and writes none.

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/level_zero/kernels/kernel_registry.hpp"

namespace inferium::platform::ze_host {
namespace {

inline float clamp_byte_range(float v) { return std::min(255.0f, std::max(0.0f, v)); }
// Rounds half up (the value is not negative once clamped; NaN clamps to 0), without a library
// call, so that loops over pixels vectorise.
inline std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, v)) + 0.5f);
}

// Tone of a normalised luma l in [0, 1]: l times the table's gain at l (2048 gains scaled by the
// peak) or, with `inverse`, the 257-entry inverse look-up table interpolated linearly.
inline float tone_of(const float* table, const float* inverse_lut, float peak, bool inverse, float l) {
  if (inverse) {
    const float at = l * 256.0f;
    const int i = std::min(255, std::max(0, static_cast<int>(at)));
    const float f = std::min(1.0f, std::max(0.0f, at - static_cast<float>(i)));
    return inverse_lut[i] + (inverse_lut[i + 1] - inverse_lut[i]) * f;
  }
  const int i = std::min(2048, std::max(0, static_cast<int>(std::lround(l * 2048.0f))));
  return l * table[i] / peak;
}

// NV12 to float planes. Arguments: 0 tone table (2049 floats), 1 inverse tone table (257 floats),
// 2 luma plane, 3 chroma plane, 4..8 outputs 1..5 (floats), 9 offsets (3 x int32), 10 matrix
// (rows R, G, B; columns Y, U, V), 11 peak (float), 12 tone choice (int32: 0 the table, other the
// inverse table), 13 flag (byte: apply the tone).
// Per pixel, with y' = Y - o0, u' = U - o1, v' = V - o2 and (r, g, b) = matrix (y', u', v'):
// output 1 = y'; output 2 = the tone gain (tone(l) / l for l = y' / 255 in (0, 1], 1 without the
// flag or for l = 0; tone(l) = l T[2048 l] / peak, or the inverse table at l); outputs 3, 4, 5 = r, g, b
// times the gain, clamped to [0, 255].
void nv12_to_float_planes(const kernel_arguments& a, const work_group_position& first, std::uint32_t count) {
  const float* table = a.pointer<const float>(0);
  const float* inverse_lut = a.pointer<const float>(1);
  const std::uint8_t* luma = a.pointer<const std::uint8_t>(2);
  const std::uint8_t* chroma = a.pointer<const std::uint8_t>(3);
  float* out[5];
  for (int i = 0; i < 5; ++i) out[i] = a.pointer<float>(4 + i);
  const auto offsets = a.get<std::array<std::int32_t, 3>>(9);
  const auto m = a.get<std::array<float, 9>>(10);
  const float peak = a.get<float>(11);
  const bool inverse = a.get<std::int32_t>(12) != 0;
  const bool tone =
      a.get<std::uint8_t>(13) != 0 && table != nullptr && inverse_lut != nullptr && peak != 0.0f;
  if (luma == nullptr || chroma == nullptr) return;
  for (const float* o : out) {
    if (o == nullptr) return;
  }
  const std::size_t width = first.counts.groupCountX;
  const std::size_t height = first.counts.groupCountY;
  const std::size_t y = first.y;
  if (y >= height) return;
  const std::size_t chroma_width = width / 2;
  const std::size_t chroma_height = height / 2;
  const std::size_t cy = chroma_height == 0 ? 0 : std::min(y / 2, chroma_height - 1);
  const float o0 = static_cast<float>(offsets[0]);
  const float o1 = static_cast<float>(offsets[1]);
  const float o2 = static_cast<float>(offsets[2]);
  const std::size_t row = y * width;
  const std::size_t x_begin = first.x;
  const std::size_t x_end = std::min<std::size_t>(std::size_t{first.x} + count, width);
  if (!tone && chroma_width > 0 && chroma_height > 0) {
    // Without the tone every pixel's gain is 1: whole chroma pairs in one loop the compiler can
    // vectorise, the same arithmetic as below.
    const std::uint8_t* __restrict chroma_row = chroma + cy * width;
    const std::uint8_t* __restrict luma_row = luma + row;
    float* __restrict o_luma = out[0] + row;
    float* __restrict o_gain = out[1] + row;
    float* __restrict o_r = out[2] + row;
    float* __restrict o_g = out[3] + row;
    float* __restrict o_b = out[4] + row;
    const std::size_t pair_begin = (x_begin + 1) / 2;
    const std::size_t pair_end = std::min(x_end / 2, chroma_width);
    // A pixel before the first whole pair (an odd start) and those past the last one are done
    // one by one after the pairs.
    const std::size_t general_head_end = std::min(x_end, 2 * pair_begin);
    std::size_t k = pair_begin;
    // Four pairs (eight pixels) at a time in SSE2, with the scalar loop's operations in its order
    // (so the results are the same bits); the rest of the pairs below.
    {
      const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f), one = _mm_set1_ps(1.0f);
      const __m128 v_o0 = _mm_set1_ps(o0), v_o1 = _mm_set1_ps(o1), v_o2 = _mm_set1_ps(o2);
      const __m128 m0 = _mm_set1_ps(m[0]), m1 = _mm_set1_ps(m[1]), m2 = _mm_set1_ps(m[2]);
      const __m128 m3 = _mm_set1_ps(m[3]), m4 = _mm_set1_ps(m[4]), m5 = _mm_set1_ps(m[5]);
      const __m128 m6 = _mm_set1_ps(m[6]), m7 = _mm_set1_ps(m[7]), m8 = _mm_set1_ps(m[8]);
      const __m128i zero_i = _mm_setzero_si128();
      auto clamp = [&](__m128 v) { return _mm_min_ps(top, _mm_max_ps(v, zero)); };
      for (; k + 4 <= pair_end; k += 4) {
        const std::size_t x = 2 * k;
        std::int64_t luma8, chroma8;
        std::memcpy(&luma8, luma_row + x, 8);
        std::memcpy(&chroma8, chroma_row + x, 8);
        const __m128i luma16 = _mm_unpacklo_epi8(_mm_cvtsi64_si128(luma8), zero_i);
        const __m128i chroma16 = _mm_unpacklo_epi8(_mm_cvtsi64_si128(chroma8), zero_i);
        const __m128 lumas[2] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(luma16, zero_i)),
                                 _mm_cvtepi32_ps(_mm_unpackhi_epi16(luma16, zero_i))};
        const __m128 pairs[2] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(chroma16, zero_i)),
                                 _mm_cvtepi32_ps(_mm_unpackhi_epi16(chroma16, zero_i))};
        for (int half = 0; half < 2; ++half) {
          // u0 u0 u1 u1 and v0 v0 v1 v1 of the half's two pairs.
          const __m128 up =
              _mm_sub_ps(_mm_shuffle_ps(pairs[half], pairs[half], _MM_SHUFFLE(2, 2, 0, 0)), v_o1);
          const __m128 vp =
              _mm_sub_ps(_mm_shuffle_ps(pairs[half], pairs[half], _MM_SHUFFLE(3, 3, 1, 1)), v_o2);
          const __m128 yp = _mm_sub_ps(lumas[half], v_o0);
          const __m128 cr = _mm_add_ps(_mm_mul_ps(m1, up), _mm_mul_ps(m2, vp));
          const __m128 cg = _mm_add_ps(_mm_mul_ps(m4, up), _mm_mul_ps(m5, vp));
          const __m128 cb = _mm_add_ps(_mm_mul_ps(m7, up), _mm_mul_ps(m8, vp));
          const std::size_t at = x + 4 * half;
          _mm_storeu_ps(o_luma + at, yp);
          _mm_storeu_ps(o_gain + at, one);
          _mm_storeu_ps(o_r + at, clamp(_mm_add_ps(_mm_mul_ps(m0, yp), cr)));
          _mm_storeu_ps(o_g + at, clamp(_mm_add_ps(_mm_mul_ps(m3, yp), cg)));
          _mm_storeu_ps(o_b + at, clamp(_mm_add_ps(_mm_mul_ps(m6, yp), cb)));
        }
      }
    }
    for (; k < pair_end; ++k) {
      const float up = static_cast<float>(chroma_row[2 * k]) - o1;
      const float vp = static_cast<float>(chroma_row[2 * k + 1]) - o2;
      const float cr = m[1] * up + m[2] * vp;
      const float cg = m[4] * up + m[5] * vp;
      const float cb = m[7] * up + m[8] * vp;
      for (std::size_t d = 0; d < 2; ++d) {
        const std::size_t x = 2 * k + d;
        const float yp = static_cast<float>(luma_row[x]) - o0;
        o_luma[x] = yp;
        o_gain[x] = 1.0f;
        o_r[x] = clamp_byte_range(m[0] * yp + cr);
        o_g[x] = clamp_byte_range(m[3] * yp + cg);
        o_b[x] = clamp_byte_range(m[6] * yp + cb);
      }
    }
    if (pair_end > pair_begin) {
      const std::size_t tail_begin = 2 * pair_end;
      const std::size_t head_end = general_head_end;
      // Head [x_begin, head_end) and tail [tail_begin, x_end).
      for (int part = 0; part < 2; ++part) {
        const std::size_t from = part == 0 ? x_begin : tail_begin;
        const std::size_t to = part == 0 ? head_end : x_end;
        for (std::size_t x = from; x < to; ++x) {
          const std::size_t cx = std::min(x / 2, chroma_width - 1);
          const float up = static_cast<float>(chroma_row[2 * cx]) - o1;
          const float vp = static_cast<float>(chroma_row[2 * cx + 1]) - o2;
          const float yp = static_cast<float>(luma_row[x]) - o0;
          o_luma[x] = yp;
          o_gain[x] = 1.0f;
          o_r[x] = clamp_byte_range(m[0] * yp + (m[1] * up + m[2] * vp));
          o_g[x] = clamp_byte_range(m[3] * yp + (m[4] * up + m[5] * vp));
          o_b[x] = clamp_byte_range(m[6] * yp + (m[7] * up + m[8] * vp));
        }
      }
      return;
    }
  }
  for (std::size_t x = x_begin; x < x_end; ++x) {
    float u = o1, v = o2;
    if (chroma_width > 0 && chroma_height > 0) {
      const std::size_t cx = std::min(x / 2, chroma_width - 1);
      const std::uint8_t* pair = chroma + cy * width + 2 * cx;
      u = pair[0];
      v = pair[1];
    }
    const float yp = static_cast<float>(luma[row + x]) - o0;
    const float up = u - o1;
    const float vp = v - o2;
    float gain = 1.0f;
    if (tone) {
      const float l = std::min(1.0f, std::max(0.0f, yp / 255.0f));
      if (l > 0.0f) gain = tone_of(table, inverse_lut, peak, inverse, l) / l;
    }
    out[0][row + x] = yp;
    out[1][row + x] = gain;
    out[2][row + x] = clamp_byte_range((m[0] * yp + (m[1] * up + m[2] * vp)) * gain);
    out[3][row + x] = clamp_byte_range((m[3] * yp + (m[4] * up + m[5] * vp)) * gain);
    out[4][row + x] = clamp_byte_range((m[6] * yp + (m[7] * up + m[8] * vp)) * gain);
  }
}

// Float planes to NV12. Arguments: 0 shape frame (floats; gives the output its shape, not read),
// 1 gain plane (floats), 2, 3, 4 the R, G, B planes, 5 luma plane, 6 chroma plane, 7 offsets
// (3 x int32), 8 matrix (rows Y, U, V; columns R, G, B), 9 to 12 parameters that this kernel does
// not read, 13 flag (byte: divide R, G, B by the gain plane's positive values first, undoing the
// tone gain of the NV12 to float planes kernel).
// Y = matrix row 0 (r, g, b) + o0 per pixel; U and V = rows 1 and 2 of the block's mean colour
// plus o1, o2; each rounded to the nearest integer and clamped to [0, 255].
void float_planes_to_nv12(const kernel_arguments& a, const work_group_position& first, std::uint32_t count) {
  const float* gain = a.pointer<const float>(1);
  const float* planes[3] = {a.pointer<const float>(2), a.pointer<const float>(3), a.pointer<const float>(4)};
  std::uint8_t* luma = a.pointer<std::uint8_t>(5);
  std::uint8_t* chroma = a.pointer<std::uint8_t>(6);
  const auto offsets = a.get<std::array<std::int32_t, 3>>(7);
  const auto m = a.get<std::array<float, 9>>(8);
  const bool undo_gain = a.get<std::uint8_t>(13) != 0 && gain != nullptr;
  if (planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr || luma == nullptr ||
      chroma == nullptr) {
    return;
  }
  const std::size_t width = first.counts.groupCountX;
  const std::size_t height = first.counts.groupCountY;
  const std::size_t y = first.y;
  if (y >= height) return;
  const float o0 = static_cast<float>(offsets[0]);
  const float o1 = static_cast<float>(offsets[1]);
  const float o2 = static_cast<float>(offsets[2]);
  auto colour = [&](std::size_t at, float& r, float& g, float& b) {
    r = planes[0][at];
    g = planes[1][at];
    b = planes[2][at];
    if (undo_gain && gain[at] > 0.0f) {
      r /= gain[at];
      g /= gain[at];
      b /= gain[at];
    }
  };
  const std::size_t end = std::min<std::size_t>(std::size_t{first.x} + count, width);
  const std::size_t row = y * width;
  if (!undo_gain) {
    // The same arithmetic without the gain, in a loop the compiler can vectorise.
    const float* __restrict pr = planes[0] + row;
    const float* __restrict pg = planes[1] + row;
    const float* __restrict pb = planes[2] + row;
    std::uint8_t* __restrict out = luma + row;
    std::size_t x = first.x;
    // Four pixels at a time in SSE2, the scalar operations in their order (the same bits).
    const __m128 m0 = _mm_set1_ps(m[0]), m1 = _mm_set1_ps(m[1]), m2 = _mm_set1_ps(m[2]);
    const __m128 v_o0 = _mm_set1_ps(o0), zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    for (; x + 4 <= end; x += 4) {
      const __m128 v = _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, _mm_loadu_ps(pr + x)), _mm_mul_ps(m1, _mm_loadu_ps(pg + x))),
                     _mm_mul_ps(m2, _mm_loadu_ps(pb + x))),
          v_o0);
      const __m128i bytes32 = _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(top, _mm_max_ps(v, zero)), half));
      const __m128i bytes8 = _mm_packus_epi16(_mm_packs_epi32(bytes32, bytes32), bytes32);
      const std::int32_t four = _mm_cvtsi128_si32(bytes8);
      std::memcpy(out + x, &four, 4);
    }
    for (; x < end; ++x) out[x] = to_byte(m[0] * pr[x] + m[1] * pg[x] + m[2] * pb[x] + o0);
  } else {
    for (std::size_t x = first.x; x < end; ++x) {
      float r, g, b;
      colour(row + x, r, g, b);
      luma[row + x] = to_byte(m[0] * r + m[1] * g + m[2] * b + o0);
    }
  }
  // Chroma: the pixel at the block's top-left corner writes the block's pair.
  // Only whole blocks have a pair: y / 2 < height / 2 keeps row y + 1 inside the frame.
  if (y % 2 != 0 || y / 2 >= height / 2) return;
  std::size_t x = first.x + (first.x % 2);
  if (!undo_gain) {
    // Four pairs (eight pixels of two rows) at a time in SSE2, the scalar sums in their order.
    const std::size_t pair_limit = 2 * (width / 2);
    const __m128 quarter = _mm_set1_ps(0.25f), zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    const __m128 m3 = _mm_set1_ps(m[3]), m4 = _mm_set1_ps(m[4]), m5 = _mm_set1_ps(m[5]);
    const __m128 m6 = _mm_set1_ps(m[6]), m7 = _mm_set1_ps(m[7]), m8 = _mm_set1_ps(m[8]);
    const __m128 v_o1 = _mm_set1_ps(o1), v_o2 = _mm_set1_ps(o2);
    const std::size_t below = row + width;
    auto block_mean = [&](const float* plane, std::size_t at) {
      const __m128 a0 = _mm_loadu_ps(plane + row + at), b0 = _mm_loadu_ps(plane + row + at + 4);
      const __m128 a1 = _mm_loadu_ps(plane + below + at), b1 = _mm_loadu_ps(plane + below + at + 4);
      __m128 sum = _mm_add_ps(_mm_shuffle_ps(a0, b0, _MM_SHUFFLE(2, 0, 2, 0)),
                              _mm_shuffle_ps(a0, b0, _MM_SHUFFLE(3, 1, 3, 1)));
      sum = _mm_add_ps(sum, _mm_shuffle_ps(a1, b1, _MM_SHUFFLE(2, 0, 2, 0)));
      sum = _mm_add_ps(sum, _mm_shuffle_ps(a1, b1, _MM_SHUFFLE(3, 1, 3, 1)));
      return _mm_mul_ps(sum, quarter);
    };
    auto to_bytes = [&](__m128 v) {
      return _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(top, _mm_max_ps(v, zero)), half));
    };
    for (; x + 8 <= end && x + 8 <= pair_limit; x += 8) {
      const __m128 sr = block_mean(planes[0], x), sg = block_mean(planes[1], x),
                   sb = block_mean(planes[2], x);
      const __m128i u = to_bytes(_mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(m3, sr), _mm_mul_ps(m4, sg)), _mm_mul_ps(m5, sb)), v_o1));
      const __m128i v = to_bytes(_mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(m6, sr), _mm_mul_ps(m7, sg)), _mm_mul_ps(m8, sb)), v_o2));
      // u0 v0 u1 v1 ... as bytes.
      const __m128i pairs16 = _mm_packs_epi32(_mm_unpacklo_epi32(u, v), _mm_unpackhi_epi32(u, v));
      const __m128i pairs8 = _mm_packus_epi16(pairs16, pairs16);
      std::memcpy(chroma + (y / 2) * width + x, &pairs8, 8);
    }
  }
  for (; x < end; x += 2) {
    if (x / 2 >= width / 2) break;
    float sr = 0, sg = 0, sb = 0;
    for (std::size_t dy = 0; dy < 2; ++dy) {
      for (std::size_t dx = 0; dx < 2; ++dx) {
        float r, g, b;
        colour((y + dy) * width + x + dx, r, g, b);
        sr += r;
        sg += g;
        sb += b;
      }
    }
    sr *= 0.25f;
    sg *= 0.25f;
    sb *= 0.25f;
    std::uint8_t* pair = chroma + (y / 2) * width + x;
    pair[0] = to_byte(m[3] * sr + m[4] * sg + m[5] * sb + o1);
    pair[1] = to_byte(m[6] * sr + m[7] * sg + m[8] * sb + o2);
  }
}

const kernel_registration to_planes{kernel_definition{"nv12_to_float_planes_tone_table_tile",
                                                      {8, 8, 8, 8, 8, 8, 8, 8, 8, 12, 36, 4, 4, 1},
                                                      1,
                                                      1,
                                                      nullptr,
                                                      nv12_to_float_planes}};
const kernel_registration to_nv12{kernel_definition{"rgb_float_planes_to_nv12_matrix_tiles",
                                                    {8, 8, 8, 8, 8, 8, 8, 12, 36, 4, 4, 4, 4, 1},
                                                    1,
                                                    1,
                                                    nullptr,
                                                    float_planes_to_nv12}};

}  // namespace
}  // namespace inferium::platform::ze_host
