#pragma once
// One output row of the depthwise convolution of a square window of 3, 5 or 7 taps, padded by half
// the window and of stride 1 or 2, over one block of 8 channels in the blocked layout (each lane
// its own channel), with its bias and its finish: a pair of bounds (a relu's upper one infinite,
// none both infinite), a swish or a hard swish. The row of the depthwise kernel's common path, and
// of the fused expansion and depthwise step (depthwise_conv_kernels.cpp,
// expanded_depthwise_kernels.cpp). Of the 3x3 window the nine weights stay in registers for the
// row and each output sums the taps that read the data; the larger windows read rows that hold
// their padding's zero columns on either side, so that every pixel sums its whole window in one
// form, several pixels at once, the tap's 8 weights read once for all of them. Each output sums by
// rows of taps and then by columns, adds the bias and applies the finish (the bounds keep a NaN,
// as the separate clamp does: bounds_avx2.hpp; the swish and the hard swish are those of the
// convolutions' fused tails, exp_avx2.hpp and clamped_ramp_avx2.hpp).

#include <immintrin.h>

#include <cstdint>
#include <limits>

#include "inferium/compute/kernels/bounds_avx2.hpp"
#include "inferium/compute/kernels/clamped_ramp_avx2.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/exp_avx512.hpp"

namespace inferium::compute::dnnl_conv {

// What a row applies to each sum after its bias.
struct depthwise_finish {
  enum class kind { bounds, swish, hard_swish };
  kind what = kind::bounds;
  float low = -std::numeric_limits<float>::infinity();  // the bounds'
  float high = std::numeric_limits<float>::infinity();
};

template <depthwise_finish::kind F>
__attribute__((target("avx2,fma"), always_inline)) inline __m256 depthwise_finished(__m256 v, __m256 low,
                                                                                    __m256 high) {
  if constexpr (F == depthwise_finish::kind::swish) {
    return dnnl_other::swish_avx2(v);
  } else if constexpr (F == depthwise_finish::kind::hard_swish) {
    return dnnl_other::hard_swish_avx2(v);
  } else {
    return dnnl_other::bounded_avx2(v, low, high);
  }
}

// The P pixels of an output row of the 3x3 window from the one whose window's left column is `at`
// (the data's rows of the window at `rows`, each `width` pixels of 8 floats; null where a row lies
// outside the data), taps of columns dx in [First, Last) only: the sums, the bias and the finish,
// written at `to`.
template <int P, int S, int First, int Last, depthwise_finish::kind F>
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
    _mm256_storeu_ps(to + p * 8, depthwise_finished<F>(_mm256_add_ps(acc[p], bias), low, high));
}

template <int S, depthwise_finish::kind F>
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
      depthwise_bounded_pixels<1, S, 1, 2, F>(rows, -1, w, b, lo, hi, out);
    } else {
      depthwise_bounded_pixels<1, S, 1, 3, F>(rows, -1, w, b, lo, hi, out);
    }
    return;
  }
  const std::int64_t inner_end = last_short ? ow - 1 : ow;
  depthwise_bounded_pixels<1, S, 1, 3, F>(rows, -1, w, b, lo, hi, out);
  std::int64_t ox = 1;
  for (; ox + 6 <= inner_end; ox += 6)
    depthwise_bounded_pixels<6, S, 0, 3, F>(rows, ox * S - 1, w, b, lo, hi, out + ox * 8);
  if (ox + 4 <= inner_end) {
    depthwise_bounded_pixels<4, S, 0, 3, F>(rows, ox * S - 1, w, b, lo, hi, out + ox * 8);
    ox += 4;
  }
  if (ox + 2 <= inner_end) {
    depthwise_bounded_pixels<2, S, 0, 3, F>(rows, ox * S - 1, w, b, lo, hi, out + ox * 8);
    ox += 2;
  }
  if (ox < inner_end) depthwise_bounded_pixels<1, S, 0, 3, F>(rows, ox * S - 1, w, b, lo, hi, out + ox * 8);
  if (last_short)
    depthwise_bounded_pixels<1, S, 0, 2, F>(rows, (ow - 1) * S - 1, w, b, lo, hi, out + (ow - 1) * 8);
}

// The P pixels of an output row of the K x K window from the one whose window's left column is
// column `at` of the padded rows `rows` (null where a row of the window lies outside the data): the
// taps, the bias and the finish, written at `to`. `w` is the block's [tap][8].
template <int P, int K, int S, depthwise_finish::kind F>
__attribute__((target("avx2,fma"), always_inline)) inline void depthwise_padded_pixels(
    const float* const* rows, std::int64_t at, const float* w, __m256 bias, __m256 low, __m256 high,
    float* to) {
  __m256 acc[P];
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p) acc[p] = _mm256_setzero_ps();
#pragma GCC unroll 7
  for (int dy = 0; dy < K; ++dy) {
    if (rows[dy] == nullptr) continue;
    const float* line = rows[dy] + at * 8;
#pragma GCC unroll 7
    for (int dx = 0; dx < K; ++dx) {
      const __m256 tap = _mm256_loadu_ps(w + (dy * K + dx) * 8);
#pragma GCC unroll 8
      for (int p = 0; p < P; ++p)
        acc[p] = _mm256_fmadd_ps(_mm256_loadu_ps(line + (p * S + dx) * 8), tap, acc[p]);
    }
  }
#pragma GCC unroll 8
  for (int p = 0; p < P; ++p)
    _mm256_storeu_ps(to + p * 8, depthwise_finished<F>(_mm256_add_ps(acc[p], bias), low, high));
}

template <int K, int S, depthwise_finish::kind F>
__attribute__((target("avx2,fma"))) inline void depthwise_padded_row(const float* const* rows,
                                                                     std::int64_t ow, const float* weights,
                                                                     const float* bias, float low, float high,
                                                                     float* out) {
  const __m256 b = _mm256_loadu_ps(bias);
  const __m256 lo = _mm256_set1_ps(low), hi = _mm256_set1_ps(high);
  std::int64_t ox = 0;
  for (; ox + 8 <= ow; ox += 8)
    depthwise_padded_pixels<8, K, S, F>(rows, ox * S, weights, b, lo, hi, out + ox * 8);
  if (ox + 4 <= ow) {
    depthwise_padded_pixels<4, K, S, F>(rows, ox * S, weights, b, lo, hi, out + ox * 8);
    ox += 4;
  }
  if (ox + 2 <= ow) {
    depthwise_padded_pixels<2, K, S, F>(rows, ox * S, weights, b, lo, hi, out + ox * 8);
    ox += 2;
  }
  if (ox < ow) depthwise_padded_pixels<1, K, S, F>(rows, ox * S, weights, b, lo, hi, out + ox * 8);
}

template <int S, depthwise_finish::kind F>
__attribute__((target("avx2,fma"))) inline void depthwise_row_of(const float* const* rows,
                                                                 std::int64_t window, std::int64_t width,
                                                                 std::int64_t ow, const float* weights,
                                                                 const float* bias,
                                                                 const depthwise_finish& finish, float* out) {
  if (window == 3) {
    const float* const three[3] = {rows[0], rows[1], rows[2]};
    depthwise_bounded_row<S, F>(three, width, ow, weights, bias, finish.low, finish.high, out);
  } else if (window == 5) {
    depthwise_padded_row<5, S, F>(rows, ow, weights, bias, finish.low, finish.high, out);
  } else {
    depthwise_padded_row<7, S, F>(rows, ow, weights, bias, finish.low, finish.high, out);
  }
}

// The rows above of stride 1 at AVX-512's width: a register holds two adjacent pixels of
// the block (16 floats, as they lie), each output's taps, bias and bounds taken in the same order,
// so that both widths give the same bits.
__attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) inline __m512 depthwise_bounded512(
    __m512 v, __m512 low, __m512 high) {
  return dnnl_other::min512(high, dnnl_other::max512(low, v));
}

// depthwise_finished at AVX-512's width, in the same bits (exp_avx512.hpp).
template <depthwise_finish::kind F>
__attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) inline __m512 depthwise_finished512(
    __m512 v, __m512 low, __m512 high) {
  if constexpr (F == depthwise_finish::kind::swish) {
    return dnnl_other::swish_avx512(v);
  } else if constexpr (F == depthwise_finish::kind::hard_swish) {
    return dnnl_other::hard_swish_avx512(v);
  } else {
    return depthwise_bounded512(v, low, high);
  }
}

// Eight floats `from` twice over, into `to`.
inline void depthwise_twice(const float* from, float* to) {
  for (int i = 0; i < 8; ++i) to[i] = to[i + 8] = from[i];
}

// The 2 Q pixels of the 3x3 window from the one whose window's left column is `at`, all its taps.
template <int Q, depthwise_finish::kind F>
__attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) inline void depthwise_bounded_pairs(
    const float* const (&rows)[3], std::int64_t at, const __m512 (&w)[9], __m512 bias, __m512 low,
    __m512 high, float* to) {
  __m512 acc[Q];
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) acc[q] = _mm512_setzero_ps();
#pragma GCC unroll 3
  for (int dy = 0; dy < 3; ++dy) {
    if (rows[dy] == nullptr) continue;
    const float* line = rows[dy] + at * 8;
#pragma GCC unroll 3
    for (int dx = 0; dx < 3; ++dx)
#pragma GCC unroll 8
      for (int q = 0; q < Q; ++q)
        acc[q] = _mm512_fmadd_ps(_mm512_loadu_ps(line + (q * 2 + dx) * 8), w[dy * 3 + dx], acc[q]);
  }
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q)
    _mm512_storeu_ps(to + q * 16, depthwise_finished512<F>(_mm512_add_ps(acc[q], bias), low, high));
}

template <depthwise_finish::kind F>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) inline void depthwise_bounded_row_avx512(
    const float* const (&rows)[3], std::int64_t width, std::int64_t ow, const float* weights,
    const float* bias, float low, float high, float* out) {
  alignas(64) float twice[10][16];
  __m256 w8[9];
  __m512 w[9];
  for (int t = 0; t < 9; ++t) {
    w8[t] = _mm256_loadu_ps(weights + t * 8);
    depthwise_twice(weights + t * 8, twice[t]);
    w[t] = _mm512_load_ps(twice[t]);
  }
  depthwise_twice(bias, twice[9]);
  const __m256 b8 = _mm256_loadu_ps(bias);
  const __m256 lo8 = _mm256_set1_ps(low), hi8 = _mm256_set1_ps(high);
  const __m512 b = _mm512_load_ps(twice[9]), lo = _mm512_set1_ps(low), hi = _mm512_set1_ps(high);
  const bool last_short = ow >= width;  // the last pixel's window ends a column past the data
  if (ow == 1) {
    if (last_short) {
      depthwise_bounded_pixels<1, 1, 1, 2, F>(rows, -1, w8, b8, lo8, hi8, out);
    } else {
      depthwise_bounded_pixels<1, 1, 1, 3, F>(rows, -1, w8, b8, lo8, hi8, out);
    }
    return;
  }
  const std::int64_t inner_end = last_short ? ow - 1 : ow;
  depthwise_bounded_pixels<1, 1, 1, 3, F>(rows, -1, w8, b8, lo8, hi8, out);
  std::int64_t ox = 1;
  for (; ox + 16 <= inner_end; ox += 16)
    depthwise_bounded_pairs<8, F>(rows, ox - 1, w, b, lo, hi, out + ox * 8);
  if (ox + 8 <= inner_end) {
    depthwise_bounded_pairs<4, F>(rows, ox - 1, w, b, lo, hi, out + ox * 8);
    ox += 8;
  }
  if (ox + 4 <= inner_end) {
    depthwise_bounded_pairs<2, F>(rows, ox - 1, w, b, lo, hi, out + ox * 8);
    ox += 4;
  }
  if (ox + 2 <= inner_end) {
    depthwise_bounded_pairs<1, F>(rows, ox - 1, w, b, lo, hi, out + ox * 8);
    ox += 2;
  }
  if (ox < inner_end) depthwise_bounded_pixels<1, 1, 0, 3, F>(rows, ox - 1, w8, b8, lo8, hi8, out + ox * 8);
  if (last_short) depthwise_bounded_pixels<1, 1, 0, 2, F>(rows, ow - 2, w8, b8, lo8, hi8, out + (ow - 1) * 8);
}

// The 2 Q pixels of the K x K window over padded rows from column `at`; `w` is [tap][16], each
// tap's 8 weights twice.
template <int Q, int K, depthwise_finish::kind F>
__attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) inline void depthwise_padded_pairs(
    const float* const* rows, std::int64_t at, const float* w, __m512 bias, __m512 low, __m512 high,
    float* to) {
  __m512 acc[Q];
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) acc[q] = _mm512_setzero_ps();
#pragma GCC unroll 7
  for (int dy = 0; dy < K; ++dy) {
    if (rows[dy] == nullptr) continue;
    const float* line = rows[dy] + at * 8;
#pragma GCC unroll 7
    for (int dx = 0; dx < K; ++dx) {
      const __m512 tap = _mm512_load_ps(w + (dy * K + dx) * 16);
#pragma GCC unroll 8
      for (int q = 0; q < Q; ++q)
        acc[q] = _mm512_fmadd_ps(_mm512_loadu_ps(line + (q * 2 + dx) * 8), tap, acc[q]);
    }
  }
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q)
    _mm512_storeu_ps(to + q * 16, depthwise_finished512<F>(_mm512_add_ps(acc[q], bias), low, high));
}

template <int K, depthwise_finish::kind F>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) inline void depthwise_padded_row_avx512(
    const float* const* rows, std::int64_t ow, const float* weights, const float* bias, float low, float high,
    float* out) {
  alignas(64) float twice[K * K + 1][16];
  for (int t = 0; t < K * K; ++t) depthwise_twice(weights + t * 8, twice[t]);
  depthwise_twice(bias, twice[K * K]);
  const float* w = twice[0];
  const __m512 b = _mm512_load_ps(twice[K * K]), lo = _mm512_set1_ps(low), hi = _mm512_set1_ps(high);
  std::int64_t ox = 0;
  for (; ox + 16 <= ow; ox += 16) depthwise_padded_pairs<8, K, F>(rows, ox, w, b, lo, hi, out + ox * 8);
  if (ox + 8 <= ow) {
    depthwise_padded_pairs<4, K, F>(rows, ox, w, b, lo, hi, out + ox * 8);
    ox += 8;
  }
  if (ox + 4 <= ow) {
    depthwise_padded_pairs<2, K, F>(rows, ox, w, b, lo, hi, out + ox * 8);
    ox += 4;
  }
  if (ox + 2 <= ow) {
    depthwise_padded_pairs<1, K, F>(rows, ox, w, b, lo, hi, out + ox * 8);
    ox += 2;
  }
  if (ox < ow) {
    depthwise_padded_pixels<1, K, 1, F>(rows, ox, weights, _mm256_loadu_ps(bias), _mm256_set1_ps(low),
                                        _mm256_set1_ps(high), out + ox * 8);
  }
}

// An output row of `ow` pixels (of 8 floats each, at `out`) of a window of `window` taps (3, 5 or
// 7) and stride `stride` (1 or 2) from the window's rows `rows` of the data (null where a row lies
// outside it), each of `width` pixels of 8 floats: of the 3x3 window the data's rows as they are,
// of the larger ones each with window / 2 zero pixels before its first column and as many after
// its last. `weights` is the block's [tap][8] (the taps row by row), `bias` its 8 values.
__attribute__((target("avx2,fma"))) inline void depthwise_row(const float* const* rows, std::int64_t window,
                                                              std::int64_t stride, std::int64_t width,
                                                              std::int64_t ow, const float* weights,
                                                              const float* bias,
                                                              const depthwise_finish& finish, float* out) {
  using kind = depthwise_finish::kind;
  // Of stride 1 at AVX-512's width but of a hard swish: within MobileNet v3 Large on one thread its
  // depthwise steps (the hard swishes over 14x14 and 7x7) took 0.53 ms so against 0.47 (the
  // quotient by 6 of sixteen values the longer wait); EfficientNet-B0's (swishes) 2.12 against
  // 2.24.
  if (stride == 1 && has_avx512() && finish.what != kind::hard_swish) {
    const auto wide = [&]<kind F>() {
      if (window == 3) {
        const float* const three[3] = {rows[0], rows[1], rows[2]};
        depthwise_bounded_row_avx512<F>(three, width, ow, weights, bias, finish.low, finish.high, out);
      } else if (window == 5) {
        depthwise_padded_row_avx512<5, F>(rows, ow, weights, bias, finish.low, finish.high, out);
      } else {
        depthwise_padded_row_avx512<7, F>(rows, ow, weights, bias, finish.low, finish.high, out);
      }
    };
    switch (finish.what) {
      case kind::bounds:
        wide.template operator()<kind::bounds>();
        break;
      case kind::swish:
        wide.template operator()<kind::swish>();
        break;
      case kind::hard_swish:
        break;
    }
    return;
  }
  const auto row = [&]<int S>() {
    switch (finish.what) {
      case kind::bounds:
        depthwise_row_of<S, kind::bounds>(rows, window, width, ow, weights, bias, finish, out);
        break;
      case kind::swish:
        depthwise_row_of<S, kind::swish>(rows, window, width, ow, weights, bias, finish, out);
        break;
      case kind::hard_swish:
        depthwise_row_of<S, kind::hard_swish>(rows, window, width, ow, weights, bias, finish, out);
        break;
    }
  };
  if (stride == 1) {
    row.template operator()<1>();
  } else {
    row.template operator()<2>();
  }
}

}  // namespace inferium::compute::dnnl_conv
