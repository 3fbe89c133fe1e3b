#pragma once
// The swish and the hard swish of exp_avx2.hpp and clamped_ramp_avx2.hpp on sixteen floats at
// AVX-512's width, each lane computed by the same operations in the same order, so that both
// widths give the same bits.
//
// GCC 12 takes the unset source of the plain forms of max, min, rounding, conversion and shifts at
// this width for unset values (-Wmaybe-uninitialized), so their masked forms of every lane stand
// in for them.

#include <immintrin.h>

#include <cstdint>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"

namespace inferium::compute::dnnl_other {

inline constexpr __mmask16 all_lanes512 = 0xffff;

[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline __m512 max512(__m512 a, __m512 b) {
  return _mm512_mask_max_ps(b, all_lanes512, a, b);
}

[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline __m512 min512(__m512 a, __m512 b) {
  return _mm512_mask_min_ps(b, all_lanes512, a, b);
}

// The halves of sixteen floats, and sixteen floats of two halves.
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline __m256 low_half512(__m512 v) {
  return _mm512_mask_extractf32x8_ps(_mm256_setzero_ps(), 0xff, v, 0);
}
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline __m256 high_half512(__m512 v) {
  return _mm512_mask_extractf32x8_ps(_mm256_setzero_ps(), 0xff, v, 1);
}
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline __m512 halves512(__m256 low,
                                                                                         __m256 high) {
  return _mm512_mask_broadcast_f32x8(_mm512_maskz_broadcast_f32x8(0x00ff, low), 0xff00, high);
}

// Swish, x / (1 + e^-x), as swish_avx2 computes it.
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline __m512 swish_avx512(__m512 x) {
  const __m512 limit = _mm512_set1_ps(87.0f);
  const __m512 y =
      max512(min512(_mm512_sub_ps(_mm512_setzero_ps(), x), limit), _mm512_sub_ps(_mm512_setzero_ps(), limit));
  // e^y = (e^r - 1) 2^k + 2^k (exp_factors).
  const __m512 k =
      _mm512_mask_roundscale_ps(y, all_lanes512, _mm512_mul_ps(y, _mm512_set1_ps(1.44269504088896341f)),
                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m512 r = _mm512_fnmadd_ps(k, _mm512_set1_ps(-2.12194440e-4f),
                                    _mm512_fnmadd_ps(k, _mm512_set1_ps(0.693359375f), y));
  __m512 p = _mm512_fmadd_ps(_mm512_set1_ps(8.3125252e-3f), r, _mm512_set1_ps(4.1890115e-2f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6667114e-1f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.9999231e-1f));
  const __m512 less_one = _mm512_fmadd_ps(_mm512_mul_ps(p, r), r, r);
  const __m512i exponent = _mm512_add_epi32(_mm512_mask_cvtps_epi32(_mm512_setzero_si512(), all_lanes512, k),
                                            _mm512_set1_epi32(127));
  const __m512 scale =
      _mm512_castsi512_ps(_mm512_mask_slli_epi32(_mm512_setzero_si512(), all_lanes512, exponent, 23));
  // 1 + e^-x and the quotient.
  const __m512 d = _mm512_fmadd_ps(less_one, scale, _mm512_add_ps(scale, _mm512_set1_ps(1.0f)));
  return _mm512_div_ps(x, d);
}

// Hard swish, (min(max(x + 3, 0), 6) x) / 6, as hard_swish_avx2 computes it.
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline __m512 hard_swish_avx512(__m512 x) {
  const __m512 ramp =
      min512(_mm512_set1_ps(6.0f), max512(_mm512_setzero_ps(), _mm512_add_ps(x, _mm512_set1_ps(3.0f))));
  return _mm512_div_ps(_mm512_mul_ps(ramp, x), _mm512_set1_ps(6.0f));
}

// The hard sigmoid of sixteen floats as hard_sigmoid_avx2 computes it, max(0, min(1, alpha x +
// beta)) in single precision, and the gate x times it.
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline __m512 hard_sigmoid_avx512(
    __m512 x, __m512 alpha, __m512 beta) {
  const __m512 v = _mm512_add_ps(_mm512_mul_ps(alpha, x), beta);
  return min512(_mm512_set1_ps(1.0f), max512(_mm512_setzero_ps(), v));
}
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline __m512 hard_sigmoid_gate_avx512(
    __m512 x, __m512 alpha, __m512 beta) {
  return _mm512_mul_ps(x, hard_sigmoid_avx512(x, alpha, beta));
}

// Swish over `count` floats in place, sixteen at a time and the last few through masked loads and
// stores.
[[gnu::target("avx512f,avx512dq,avx2,fma")]] inline void swish_in_place_avx512(float* data,
                                                                               std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16) _mm512_storeu_ps(data + i, swish_avx512(_mm512_loadu_ps(data + i)));
  if (i < count) {
    const auto lanes = static_cast<__mmask16>((1u << (count - i)) - 1);
    _mm512_mask_storeu_ps(data + i, lanes, swish_avx512(_mm512_maskz_loadu_ps(lanes, data + i)));
  }
}

// The same at the processor's widest (the same bits either way).
inline void swish_in_place(float* data, std::int64_t count) {
  if (has_avx512()) {
    swish_in_place_avx512(data, count);
  } else {
    swish_in_place_avx2(data, count);
  }
}

}  // namespace inferium::compute::dnnl_other
