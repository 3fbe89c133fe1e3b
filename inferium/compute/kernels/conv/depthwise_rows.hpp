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
#include <utility>

#include "inferium/compute/kernels/bounds_avx2.hpp"
#include "inferium/compute/kernels/clamped_ramp_avx2.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/exp_avx512.hpp"

namespace inferium::compute::dnnl_conv {

// What a row applies to each sum after its bias: bounds, a swish, a hard swish, or the gate
// x max(0, min(1, alpha x + beta)).
struct depthwise_finish {
  enum class kind { bounds, swish, hard_swish, hard_sigmoid_gate, gelu_erf };
  kind what = kind::bounds;
  float low = -std::numeric_limits<float>::infinity();  // the bounds'; the gate's alpha
  float high = std::numeric_limits<float>::infinity();  // the gate's beta
};

// g.template operator()<F>() of the finish kind F that `what` names.
template <class G>
inline void with_depthwise_finish(depthwise_finish::kind what, G&& g) {
  using kind = depthwise_finish::kind;
  switch (what) {
    case kind::bounds:
      g.template operator()<kind::bounds>();
      break;
    case kind::swish:
      g.template operator()<kind::swish>();
      break;
    case kind::hard_swish:
      g.template operator()<kind::hard_swish>();
      break;
    case kind::hard_sigmoid_gate:
      g.template operator()<kind::hard_sigmoid_gate>();
      break;
    case kind::gelu_erf:
      g.template operator()<kind::gelu_erf>();
      break;
  }
}

template <depthwise_finish::kind F>
__attribute__((target("avx2,fma"), always_inline)) inline __m256 depthwise_finished(__m256 v, __m256 low,
                                                                                    __m256 high) {
  if constexpr (F == depthwise_finish::kind::swish) {
    return dnnl_other::swish_avx2(v);
  } else if constexpr (F == depthwise_finish::kind::hard_swish) {
    return dnnl_other::hard_swish_avx2(v);
  } else if constexpr (F == depthwise_finish::kind::hard_sigmoid_gate) {
    return _mm256_mul_ps(v, dnnl_other::hard_sigmoid_avx2(v, low, high));
  } else if constexpr (F == depthwise_finish::kind::gelu_erf) {
    return dnnl_other::gelu_erf_avx2(v);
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

// The rows above at AVX-512's width: a register holds two adjacent output pixels of the block, whose
// data of stride 1 lies side by side (16 floats, as they lie) and of stride 2 two pixels apart, each
// output's taps, bias and bounds taken in the same order, so that both widths give the same bits.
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
  } else if constexpr (F == depthwise_finish::kind::hard_sigmoid_gate) {
    return dnnl_other::hard_sigmoid_gate_avx512(v, low, high);
  } else if constexpr (F == depthwise_finish::kind::gelu_erf) {
    // Each half at AVX2's width: the same bits as there.
    const __m256 first = dnnl_other::gelu_erf_avx2(_mm512_castps512_ps256(v));
    const __m256 second = dnnl_other::gelu_erf_avx2(_mm512_extractf32x8_ps(v, 1));
    return _mm512_insertf32x8(_mm512_castps256_ps512(first), second, 1);
  } else {
    return depthwise_bounded512(v, low, high);
  }
}

// The eight floats at `from` twice over. Broadcast by the load itself: a table of them written
// first, in halves or floats, and read back whole, waited on the stores at every read (the
// table's loads held 59 % of the 3x3 rows' time over 14x14).
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline __m512 depthwise_twice(
    const float* from) {
  return _mm512_maskz_broadcast_f32x8(0xffff, _mm256_loadu_ps(from));
}

// Pair q of Q's pixels at `from`, of a window of stride S: the pixel there and the next one (S 1),
// or the one after it (S 2, the pair's second output's window two columns on); of the last pair
// where Half, its first pixel alone (the second lies past the row's end, not read).
template <int Q, bool Half, int S = 1>
__attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) inline __m512 depthwise_pair_load(
    int q, const float* from) {
  if (Half && q == Q - 1) return _mm512_maskz_loadu_ps(0x00ff, from);
  if constexpr (S == 2) {
    return _mm512_insertf32x8(_mm512_zextps256_ps512(_mm256_loadu_ps(from)), _mm256_loadu_ps(from + 16), 1);
  } else {
    return _mm512_loadu_ps(from);
  }
}
template <int Q, bool Half>
__attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) inline void depthwise_pair_store(
    int q, float* to, __m512 v) {
  if (Half && q == Q - 1) {
    _mm512_mask_storeu_ps(to, 0x00ff, v);
  } else {
    _mm512_storeu_ps(to, v);
  }
}

// The last `rest` (0 to 15) pixels of a row as one set of pairs, whose sums do not wait on one
// another: f.template operator()<Q, Half>() of Q pairs, the last one of one pixel where Half. As
// pairs of 4, 2 and 1 and a lone pixel after them, each set's sums waited on the one before in
// the window's taps (a 5x5 window's row of 7 pixels took three chains of 25 multiply-adds).
template <class F, int... R>
__attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) inline void depthwise_rest_pairs_of(
    std::int64_t rest, F& f, std::integer_sequence<int, R...>) {
  // rest R + 1: (R + 2) / 2 pairs, the last of one pixel where R is even.
  (void)((rest == R + 1 && (f.template operator()<(R + 2) / 2, R % 2 == 0>(), true)) || ...);
}
template <class F>
__attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) inline void depthwise_rest_pairs(
    std::int64_t rest, F&& f) {
  depthwise_rest_pairs_of(rest, f, std::make_integer_sequence<int, 15>());
}

// The 2 Q pixels of the 3x3 window from the one whose window's left column is `at`, all its taps
// (the last pair's first pixel alone where Half), of N consecutive output rows (1 or 2, as
// depthwise_padded_pairs below takes them: row n's window rows are rows[n] to rows[n + 2]).
template <int Q, depthwise_finish::kind F, bool Half = false, int N = 1, int S = 1>
__attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) inline void depthwise_bounded_pairs(
    const float* const* rows, std::int64_t at, const __m512 (&w)[9], __m512 bias, __m512 low, __m512 high,
    float* to, std::int64_t next = 0) {
  __m512 acc[N][Q];
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n)
#pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) acc[n][q] = _mm512_setzero_ps();
#pragma GCC unroll 3
  for (int dy = 0; dy < 3; ++dy) {
    const float* line[N];
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) line[n] = rows[dy + n] == nullptr ? nullptr : rows[dy + n] + at * 8;
#pragma GCC unroll 3
    for (int dx = 0; dx < 3; ++dx)
#pragma GCC unroll 2
      for (int n = 0; n < N; ++n) {
        if (line[n] == nullptr) continue;
#pragma GCC unroll 8
        for (int q = 0; q < Q; ++q)
          acc[n][q] = _mm512_fmadd_ps(depthwise_pair_load<Q, Half, S>(q, line[n] + (q * 2 * S + dx) * 8),
                                      w[dy * 3 + dx], acc[n][q]);
      }
  }
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n)
#pragma GCC unroll 8
    for (int q = 0; q < Q; ++q)
      depthwise_pair_store<Q, Half>(q, to + n * next + q * 16,
                                    depthwise_finished512<F>(_mm512_add_ps(acc[n][q], bias), low, high));
}

// N output rows (1 or 2, as depthwise_bounded_pairs takes them; the second written at out + next)
// of the 3x3 window of stride S (of 2, one row) over the data's rows as they are, each of `width`
// pixels.
template <depthwise_finish::kind F, int N = 1, int S = 1>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) inline void depthwise_bounded_row_avx512(
    const float* const* rows, std::int64_t width, std::int64_t ow, const float* weights, const float* bias,
    float low, float high, float* out, std::int64_t next = 0) {
  __m256 w8[9];
  __m512 w[9];
  for (int t = 0; t < 9; ++t) {
    w8[t] = _mm256_loadu_ps(weights + t * 8);
    w[t] = depthwise_twice(weights + t * 8);
  }
  const __m256 b8 = _mm256_loadu_ps(bias);
  const __m256 lo8 = _mm256_set1_ps(low), hi8 = _mm256_set1_ps(high);
  const __m512 b = depthwise_twice(bias), lo = _mm512_set1_ps(low), hi = _mm512_set1_ps(high);
  // Pixel ox's window starts at column ox * S - 1: the first one's a column before the data, the
  // last one's may end a column past it.
  const bool last_short = (ow - 1) * S + 1 >= width;
  // Each row's first pixel (its window a column before the data) and, where last_short, its last.
  const auto ends = [&](bool first, bool last)
      __attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) {
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) {
      const float* const three[3] = {rows[n], rows[n + 1], rows[n + 2]};
      float* to = out + n * next;
      if (first && ow == 1 && last_short) {
        depthwise_bounded_pixels<1, S, 1, 2, F>(three, -1, w8, b8, lo8, hi8, to);
      } else if (first) {
        depthwise_bounded_pixels<1, S, 1, 3, F>(three, -1, w8, b8, lo8, hi8, to);
      }
      if (last)
        depthwise_bounded_pixels<1, S, 0, 2, F>(three, (ow - 1) * S - 1, w8, b8, lo8, hi8, to + (ow - 1) * 8);
    }
  };
  if (ow == 1) {
    ends(true, false);
    return;
  }
  const std::int64_t inner_end = last_short ? ow - 1 : ow;
  ends(true, false);
  std::int64_t ox = 1;
  for (; ox + 16 <= inner_end; ox += 16)
    depthwise_bounded_pairs<8, F, false, N, S>(rows, ox * S - 1, w, b, lo, hi, out + ox * 8, next);
  depthwise_rest_pairs(
      inner_end - ox, [&]<int Q, bool Half>() __attribute__((target("avx512f,avx512dq,avx2,fma"),
                                                             always_inline)) {
        depthwise_bounded_pairs<Q, F, Half, N, S>(rows, ox * S - 1, w, b, lo, hi, out + ox * 8, next);
      });
  if (last_short) ends(false, true);
}

// The 2 Q pixels of the K x K window over padded rows from column `at` of N consecutive output
// rows (N of 1 or 2: row n's window rows are rows[n] to rows[n + K - 1], its pixels written at
// to + n next): `w` is [tap][8], each tap's 8 weights read twice over. Two rows at once hold twice
// the sums that do not wait on one another, each tap's weights read once for both: a row of an
// image of 7x7 or 14x14 has too few pixels to keep the multiply-adds busy alone (its sums wait on
// their latency through the window's 25 or 49 taps).
template <int Q, int K, depthwise_finish::kind F, bool Half = false, int N = 1, int S = 1>
__attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) inline void depthwise_padded_pairs(
    const float* const* rows, std::int64_t at, const float* w, __m512 bias, __m512 low, __m512 high,
    float* to, std::int64_t next = 0) {
  __m512 acc[N][Q];
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n)
#pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) acc[n][q] = _mm512_setzero_ps();
#pragma GCC unroll 7
  for (int dy = 0; dy < K; ++dy) {
    const float* line[N];
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) line[n] = rows[dy + n] == nullptr ? nullptr : rows[dy + n] + at * 8;
#pragma GCC unroll 7
    for (int dx = 0; dx < K; ++dx) {
      const __m512 tap = depthwise_twice(w + (dy * K + dx) * 8);
#pragma GCC unroll 2
      for (int n = 0; n < N; ++n) {
        if (line[n] == nullptr) continue;
#pragma GCC unroll 8
        for (int q = 0; q < Q; ++q)
          acc[n][q] = _mm512_fmadd_ps(depthwise_pair_load<Q, Half, S>(q, line[n] + (q * 2 * S + dx) * 8), tap,
                                      acc[n][q]);
      }
    }
  }
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n)
#pragma GCC unroll 8
    for (int q = 0; q < Q; ++q)
      depthwise_pair_store<Q, Half>(q, to + n * next + q * 16,
                                    depthwise_finished512<F>(_mm512_add_ps(acc[n][q], bias), low, high));
}

// N output rows (1 or 2, as depthwise_padded_pairs takes them) of `ow` pixels of the K x K window of
// stride S (of 2, one row).
template <int K, depthwise_finish::kind F, int N = 1, int S = 1>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) inline void depthwise_padded_row_avx512(
    const float* const* rows, std::int64_t ow, const float* weights, const float* bias, float low, float high,
    float* out, std::int64_t next = 0) {
  const float* w = weights;
  const __m512 b = depthwise_twice(bias), lo = _mm512_set1_ps(low), hi = _mm512_set1_ps(high);
  std::int64_t ox = 0;
  for (; ox + 16 <= ow; ox += 16)
    depthwise_padded_pairs<8, K, F, false, N, S>(rows, ox * S, w, b, lo, hi, out + ox * 8, next);
  depthwise_rest_pairs(
      ow - ox, [&]<int Q, bool Half>() __attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) {
        depthwise_padded_pairs<Q, K, F, Half, N, S>(rows, ox * S, w, b, lo, hi, out + ox * 8, next);
      });
}

// Whether depthwise_row_pair takes two output rows of a window of this stride at once.
inline bool depthwise_rows_paired(std::int64_t stride) { return stride == 1 && has_avx512(); }

// N consecutive output rows (1 or 2) of stride 1 at AVX-512's width as depthwise_row below gives
// each: `rows` holds the window + N - 1 rows they read (null where a row lies outside the data),
// the second row written at out + next.
template <int N, int S = 1>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) inline void depthwise_rows_avx512(
    const float* const* rows, std::int64_t window, std::int64_t width, std::int64_t ow, const float* weights,
    const float* bias, const depthwise_finish& finish, float* out, std::int64_t next) {
  with_depthwise_finish(finish.what, [&]<depthwise_finish::kind F>() {
    if (window == 3) {
      depthwise_bounded_row_avx512<F, N, S>(rows, width, ow, weights, bias, finish.low, finish.high, out,
                                            next);
    } else if (window == 5) {
      depthwise_padded_row_avx512<5, F, N, S>(rows, ow, weights, bias, finish.low, finish.high, out, next);
    } else {
      depthwise_padded_row_avx512<7, F, N, S>(rows, ow, weights, bias, finish.low, finish.high, out, next);
    }
  });
}

// Two consecutive output rows of stride 1 (depthwise_rows_paired), the second written at out + next.
__attribute__((target("avx512f,avx512dq,avx2,fma"))) inline void depthwise_row_pair(
    const float* const* rows, std::int64_t window, std::int64_t width, std::int64_t ow, const float* weights,
    const float* bias, const depthwise_finish& finish, float* out, std::int64_t next) {
  depthwise_rows_avx512<2>(rows, window, width, ow, weights, bias, finish, out, next);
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
  // Of stride 1 at AVX-512's width: EfficientNet-B0's depthwise steps (swishes) on one thread 2.12
  // ms against 2.24; MobileNet v3 Large's (hard swishes over 14x14 and 7x7) 5 % less time.
  // Of stride 2 the pairs of outputs read their data's pixels two apart, each register's halves
  // loaded apart: EfficientNet-B0's 96 channels over 112x112 took 108 us on one thread against 154
  // at AVX2's width, its 144 over 56x56 of the 5x5 window 87 against 110.
  if (has_avx512()) {
    if (stride == 1)
      depthwise_rows_avx512<1>(rows, window, width, ow, weights, bias, finish, out, 0);
    else
      depthwise_rows_avx512<1, 2>(rows, window, width, ow, weights, bias, finish, out, 0);
    return;
  }
  with_depthwise_finish(finish.what, [&]<depthwise_finish::kind F>() {
    if (stride == 1) {
      depthwise_row_of<1, F>(rows, window, width, ow, weights, bias, finish, out);
    } else {
      depthwise_row_of<2, F>(rows, window, width, ow, weights, bias, finish, out);
    }
  });
}

}  // namespace inferium::compute::dnnl_conv
