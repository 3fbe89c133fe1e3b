// Kernels of the colour program: NV12 frames to single-channel float planes and back, through a
// 3 x 3 matrix and three integer offsets. Both kernels cover one pixel per work-group (tile 1 x 1),
// so the group counts are the frame's width and height.
//
// NV12 layout: a luma plane of width x height bytes, then height / 2 rows of width / 2 interleaved
// U,V pairs; chroma pair (cx, cy) belongs to the 2 x 2 block of pixels from (2cx, 2cy). A frame of
// odd width or height has a last column or row without chroma of its own: it reads the chroma of
// the block to its left or above and writes none.

#include <immintrin.h>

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

// Outputs of a launch above this many bytes in all are written with non-temporal stores: they
// would not stay in the last-level cache until they are read, and plain stores would first read
// every line they write.
constexpr std::size_t streamed_output_bytes = std::size_t{16} << 20;

// Pixels of a row converted at a time at most: their values wait on the stack (four planes, 16 KB,
// in the first-level cache) to be written out plane by plane.
constexpr std::size_t block_pixels = 1024;

// Writes `n` values of `from` (ones when it is null) to `to` as non-temporal stores, from the
// first 16-byte boundary of `to` on; plain stores before it and after the last whole 16 bytes.
void stream_values_sse2(float* __restrict to, const float* __restrict from, std::size_t n) {
  std::size_t i = 0;
  if (reinterpret_cast<std::uintptr_t>(to) % sizeof(float) == 0) {
    for (; i < n && reinterpret_cast<std::uintptr_t>(to + i) % 16 != 0; ++i) to[i] = from ? from[i] : 1.0f;
    if (from != nullptr) {
      for (; i + 4 <= n; i += 4) _mm_stream_ps(to + i, _mm_loadu_ps(from + i));
    } else {
      for (; i + 4 <= n; i += 4) _mm_stream_ps(to + i, _mm_set1_ps(1.0f));
    }
  }
  for (; i < n; ++i) to[i] = from ? from[i] : 1.0f;
}

// The same with 32-byte stores in AVX2, from the first 32-byte boundary.
__attribute__((target("avx2"))) void stream_values_avx2(float* __restrict to, const float* __restrict from,
                                                        std::size_t n) {
  std::size_t i = 0;
  if (reinterpret_cast<std::uintptr_t>(to) % sizeof(float) == 0) {
    for (; i < n && reinterpret_cast<std::uintptr_t>(to + i) % 32 != 0; ++i) to[i] = from ? from[i] : 1.0f;
    if (from != nullptr) {
      for (; i + 8 <= n; i += 8) _mm256_stream_ps(to + i, _mm256_loadu_ps(from + i));
    } else {
      for (; i + 8 <= n; i += 8) _mm256_stream_ps(to + i, _mm256_set1_ps(1.0f));
    }
  }
  for (; i < n; ++i) to[i] = from ? from[i] : 1.0f;
}

// The offsets and matrix of the conversion without the tone.
struct colour_constants {
  float o0, o1, o2;
  std::array<float, 9> m;
};

// y', r, g, b of `n` pixels of whole chroma pairs (n a multiple of 4), from `luma` and their pairs
// at `chroma`, into y, r, g, b. Four pixels (two pairs) at a time, with the scalar loop's
// operations in its order, so that the results are the same bits.
void convert_pairs_sse2(const colour_constants& c, const std::uint8_t* luma, const std::uint8_t* chroma,
                        std::size_t n, float* y, float* r, float* g, float* b) {
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
  const __m128 v_o0 = _mm_set1_ps(c.o0), v_o1 = _mm_set1_ps(c.o1), v_o2 = _mm_set1_ps(c.o2);
  __m128 m[9];
  for (int i = 0; i < 9; ++i) m[i] = _mm_set1_ps(c.m[i]);
  const __m128i zero_i = _mm_setzero_si128();
  auto four_bytes = [&](const std::uint8_t* at) {
    std::int32_t bytes;
    std::memcpy(&bytes, at, 4);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero_i), zero_i));
  };
  auto colour = [&](int row, __m128 yp, __m128 up, __m128 vp) {
    const __m128 v = _mm_add_ps(_mm_mul_ps(m[3 * row], yp),
                                _mm_add_ps(_mm_mul_ps(m[3 * row + 1], up), _mm_mul_ps(m[3 * row + 2], vp)));
    return _mm_min_ps(top, _mm_max_ps(v, zero));
  };
  for (std::size_t i = 0; i < n; i += 4) {
    const __m128 yp = _mm_sub_ps(four_bytes(luma + i), v_o0);
    // u0 v0 u1 v1 of the two pairs, then u0 u0 u1 u1 and v0 v0 v1 v1.
    const __m128 pairs = four_bytes(chroma + i);
    const __m128 up = _mm_sub_ps(_mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 2, 0, 0)), v_o1);
    const __m128 vp = _mm_sub_ps(_mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(3, 3, 1, 1)), v_o2);
    _mm_storeu_ps(y + i, yp);
    _mm_storeu_ps(r + i, colour(0, yp, up, vp));
    _mm_storeu_ps(g + i, colour(1, yp, up, vp));
    _mm_storeu_ps(b + i, colour(2, yp, up, vp));
  }
}

// Eight bytes as eight floats, and one row of the matrix applied and clamped, in AVX2.
__attribute__((target("avx2"))) inline __m256 eight_bytes_avx2(const std::uint8_t* at) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
}
__attribute__((target("avx2"))) inline __m256 colour_avx2(const __m256* row, __m256 yp, __m256 up,
                                                          __m256 vp) {
  const __m256 v = _mm256_add_ps(_mm256_mul_ps(row[0], yp),
                                 _mm256_add_ps(_mm256_mul_ps(row[1], up), _mm256_mul_ps(row[2], vp)));
  return _mm256_min_ps(_mm256_set1_ps(255.0f), _mm256_max_ps(v, _mm256_setzero_ps()));
}

// The same in AVX2, eight pixels (four pairs) at a time; the same operations per lane.
__attribute__((target("avx2"))) void convert_pairs_avx2(const colour_constants& c, const std::uint8_t* luma,
                                                        const std::uint8_t* chroma, std::size_t n, float* y,
                                                        float* r, float* g, float* b) {
  const __m256 v_o0 = _mm256_set1_ps(c.o0), v_o1 = _mm256_set1_ps(c.o1), v_o2 = _mm256_set1_ps(c.o2);
  __m256 m[9];
  for (int i = 0; i < 9; ++i) m[i] = _mm256_set1_ps(c.m[i]);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 yp = _mm256_sub_ps(eight_bytes_avx2(luma + i), v_o0);
    // u0 v0 ... u3 v3 of the four pairs, then each pair's u and v in both of its pixels' lanes.
    const __m256 pairs = eight_bytes_avx2(chroma + i);
    const __m256 up = _mm256_sub_ps(_mm256_moveldup_ps(pairs), v_o1);
    const __m256 vp = _mm256_sub_ps(_mm256_movehdup_ps(pairs), v_o2);
    _mm256_storeu_ps(y + i, yp);
    _mm256_storeu_ps(r + i, colour_avx2(m, yp, up, vp));
    _mm256_storeu_ps(g + i, colour_avx2(m + 3, yp, up, vp));
    _mm256_storeu_ps(b + i, colour_avx2(m + 6, yp, up, vp));
  }
  if (i < n) convert_pairs_sse2(c, luma + i, chroma + i, n - i, y + i, r + i, g + i, b + i);
}

// The row loops of the processor: AVX2 where it has it, SSE2 (which every x86-64 has) otherwise.
struct row_functions {
  void (*convert_pairs)(const colour_constants&, const std::uint8_t*, const std::uint8_t*, std::size_t,
                        float*, float*, float*, float*);
  void (*stream_values)(float*, const float*, std::size_t);
};

const row_functions& functions_of_this_processor() {
  static const row_functions functions = __builtin_cpu_supports("avx2")
                                             ? row_functions{convert_pairs_avx2, stream_values_avx2}
                                             : row_functions{convert_pairs_sse2, stream_values_sse2};
  return functions;
}

// The conversion without the tone (every gain 1) of pixels [x_begin, x_end) of one row, whose
// five output rows are `out`. Pixel x takes chroma pair x / 2, or the last pair past the row's
// whole pairs (an odd width). Whole pairs go four or eight at a time (convert_pairs_*); single
// pixels before and after go one by one, with the same arithmetic. With `stream` the values of
// a block of pixels are computed once on the stack and then written out plane by plane, each
// plane as one run of non-temporal stores (five interleaved streams of them slow each other
// down); without it they go straight to the outputs.
void convert_row_without_tone(const colour_constants& c, const std::uint8_t* luma_row,
                              const std::uint8_t* chroma_row, std::size_t chroma_width,
                              float* const (&out)[5], std::size_t x_begin, std::size_t x_end, bool stream) {
  const row_functions& functions = functions_of_this_processor();
  const std::array<float, 9>& m = c.m;
  auto one_pixel = [&](std::size_t x) {
    const std::size_t cx = std::min(x / 2, chroma_width - 1);
    const float up = static_cast<float>(chroma_row[2 * cx]) - c.o1;
    const float vp = static_cast<float>(chroma_row[2 * cx + 1]) - c.o2;
    const float yp = static_cast<float>(luma_row[x]) - c.o0;
    out[0][x] = yp;
    out[1][x] = 1.0f;
    out[2][x] = clamp_byte_range(m[0] * yp + (m[1] * up + m[2] * vp));
    out[3][x] = clamp_byte_range(m[3] * yp + (m[4] * up + m[5] * vp));
    out[4][x] = clamp_byte_range(m[6] * yp + (m[7] * up + m[8] * vp));
  };
  std::size_t x = x_begin;
  if (x % 2 != 0 && x < x_end) one_pixel(x++);
  // Whole pairs, four pixels at a time, end here.
  const std::size_t vector_end = x + ((std::max(x, std::min(x_end, 2 * chroma_width)) - x) & ~std::size_t{3});
  if (!stream) {
    functions.convert_pairs(c, luma_row + x, chroma_row + x, vector_end - x, out[0] + x, out[2] + x,
                            out[3] + x, out[4] + x);
    std::fill(out[1] + x, out[1] + vector_end, 1.0f);
    x = vector_end;
  }
  alignas(32) float values[4][block_pixels];
  while (x < vector_end) {
    std::size_t n = std::min(block_pixels, vector_end - x);
    // A block that the row goes on after (a whole block) ends on a cache line of the first output
    // (the others are laid out alike as a rule), so that no line is streamed in two parts.
    if (x + n < vector_end) {
      const std::size_t past_line = reinterpret_cast<std::uintptr_t>(out[0] + x + n) % 64 / sizeof(float);
      if (past_line < n) n = (n - past_line) & ~std::size_t{3};
    }
    functions.convert_pairs(c, luma_row + x, chroma_row + x, n, values[0], values[1], values[2], values[3]);
    functions.stream_values(out[0] + x, values[0], n);
    functions.stream_values(out[1] + x, nullptr, n);
    functions.stream_values(out[2] + x, values[1], n);
    functions.stream_values(out[3] + x, values[2], n);
    functions.stream_values(out[4] + x, values[3], n);
    x += n;
  }
  for (; x < x_end; ++x) one_pixel(x);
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
    const bool stream = 5 * sizeof(float) * width * height > streamed_output_bytes;
    float* const rows[5] = {out[0] + row, out[1] + row, out[2] + row, out[3] + row, out[4] + row};
    convert_row_without_tone(colour_constants{o0, o1, o2, m}, luma + row, chroma + cy * width, chroma_width,
                             rows, x_begin, x_end, stream);
    // Streamed stores are weakly ordered: they reach memory before the launch is seen to end.
    if (stream) _mm_sfence();
    return;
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
