#pragma once
// One output row of the depthwise 3x3 convolution of padding 1 and stride 1 or 2 over one block of
// 8 channels in the blocked layout (each lane its own channel), with its bias and a pair of bounds
// (a relu's upper one infinite): the row of the depthwise kernel's common path, and of the fused
// expansion and depthwise step (depthwise_conv_kernels.cpp, expanded_depthwise_kernels.cpp). The
// nine weights stay in registers for the row; each output sums the taps that read the data, by
// rows of taps and then by columns, adds the bias and applies the bounds (which keep a NaN, as the
// separate clamp does: bounds_avx2.hpp).

#include <immintrin.h>

#include <cstdint>

#include "inferium/compute/kernels/bounds_avx2.hpp"

namespace inferium::compute::dnnl_conv {

// The P pixels of an output row from the one whose window's left column is `at` (the data's rows
// of the window at `rows`, each `width` pixels of 8 floats; null where a row lies outside the
// data), taps of columns dx in [First, Last) only: the sums, the bias and the bounds, written at
// `to`.
template <int P, int S, int First, int Last>
__attribute__((target("avx2,fma"), always_inline)) inline void depthwise_bounded_pixels(
    const float* const (&rows)[3], std::int64_t at, const __m256 (&w)[9], __m256 bias, __m256 low,
    __m256 high, float* to) {
  __m256 acc[P];
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p) acc[p] = _mm256_setzero_ps();
#pragma GCC unroll 3
  for (int dy = 0; dy < 3; ++dy) {
    if (rows[dy] == nullptr) continue;
    const float* line = rows[dy] + at * 8;
#pragma GCC unroll 3
    for (int dx = First; dx < Last; ++dx)
#pragma GCC unroll 8
      for (int p = 0; p < P; ++p)
        acc[p] = _mm256_fmadd_ps(_mm256_loadu_ps(line + (p * S + dx) * 8), w[dy * 3 + dx], acc[p]);
  }
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p)
    _mm256_storeu_ps(to + p * 8, dnnl_other::bounded_avx2(_mm256_add_ps(acc[p], bias), low, high));
}

// An output row of `ow` pixels (of 8 floats each, at `out`) from the data's rows `rows` of `width`
// pixels; `weights` is the block's [tap][8], `bias` its 8 values.
template <int S>
__attribute__((target("avx2,fma"))) inline void depthwise_bounded_row(const float* const (&rows)[3],
                                                                      std::int64_t width, std::int64_t ow,
                                                                      const float* weights, const float* bias,
                                                                      float low, float high, float* out) {
  __m256 w[9];
  for (int t = 0; t < 9; ++t) w[t] = _mm256_loadu_ps(weights + t * 8);
  const __m256 b = _mm256_loadu_ps(bias);
  const __m256 lo = _mm256_set1_ps(low), hi = _mm256_set1_ps(high);
  // Pixel ox's window starts at column ox * S - 1: the first one's a column before the data, the
  // last one's may end a column past it.
  const bool last_short = (ow - 1) * S + 1 >= width;
  if (ow == 1) {
    if (last_short) {
      depthwise_bounded_pixels<1, S, 1, 2>(rows, -1, w, b, lo, hi, out);
    } else {
      depthwise_bounded_pixels<1, S, 1, 3>(rows, -1, w, b, lo, hi, out);
    }
    return;
  }
  const std::int64_t inner_end = last_short ? ow - 1 : ow;
  depthwise_bounded_pixels<1, S, 1, 3>(rows, -1, w, b, lo, hi, out);
  std::int64_t ox = 1;
  for (; ox + 6 <= inner_end; ox += 6)
    depthwise_bounded_pixels<6, S, 0, 3>(rows, ox * S - 1, w, b, lo, hi, out + ox * 8);
  if (ox + 4 <= inner_end) {
    depthwise_bounded_pixels<4, S, 0, 3>(rows, ox * S - 1, w, b, lo, hi, out + ox * 8);
    ox += 4;
  }
  if (ox + 2 <= inner_end) {
    depthwise_bounded_pixels<2, S, 0, 3>(rows, ox * S - 1, w, b, lo, hi, out + ox * 8);
    ox += 2;
  }
  if (ox < inner_end) depthwise_bounded_pixels<1, S, 0, 3>(rows, ox * S - 1, w, b, lo, hi, out + ox * 8);
  if (last_short)
    depthwise_bounded_pixels<1, S, 0, 2>(rows, (ow - 1) * S - 1, w, b, lo, hi, out + (ow - 1) * 8);
}

}  // namespace inferium::compute::dnnl_conv
