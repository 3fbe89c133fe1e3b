#pragma once
// The natural logarithm, the error function, the sine and the cosine of eight floats, each within a
// few units in the last place of the function (the single-precision routines of the mathematical
// library are within one), with their special values: NaN stays NaN, log(0) = -inf, the logarithm
// of a negative value is NaN, log(inf) = inf, erf(±inf) = ±1, and the sine and cosine of an
// infinity are NaN.

#include <immintrin.h>

#include <cmath>
#include <initializer_list>

#include "inferium/compute/kernels/exp_avx2.hpp"

namespace inferium::compute::dnnl_other {

// ln x = k ln 2 + ln m for x = m 2^k, m in [sqrt(1/2), sqrt 2) (subnormal x scaled by 2^23 first),
// and ln m = 2 atanh(t) for t = (m - 1) / (m + 1) in [-0.172, 0.172], by its series to t^13 (the
// next term below 2e-11 of it relative). m - 1 is exact; t carries the roundings of m + 1 and of
// the quotient, and k ln 2 is added in two parts, the first exact in k.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 log_avx2(__m256 x) {
  const __m256 smallest_normal = _mm256_set1_ps(1.17549435e-38f);
  const __m256 subnormal = _mm256_cmp_ps(x, smallest_normal, _CMP_LT_OQ);
  const __m256 scaled = _mm256_blendv_ps(x, _mm256_mul_ps(x, _mm256_set1_ps(8388608.0f)), subnormal);
  const __m256i bits = _mm256_castps_si256(scaled);
  // The mantissa as m in [1, 2), then halved where it is at least sqrt 2.
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f800000)));
  const __m256 upper = _mm256_cmp_ps(m, _mm256_set1_ps(1.41421356f), _CMP_GE_OQ);
  m = _mm256_blendv_ps(m, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), upper);
  const __m256i exponent = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
  __m256 k = _mm256_cvtepi32_ps(exponent);
  k = _mm256_add_ps(k, _mm256_and_ps(upper, one));
  k = _mm256_sub_ps(k, _mm256_and_ps(subnormal, _mm256_set1_ps(23.0f)));
  const __m256 t = _mm256_div_ps(_mm256_sub_ps(m, one), _mm256_add_ps(m, one));
  const __m256 s = _mm256_mul_ps(t, t);
  __m256 p = _mm256_set1_ps(1.0f / 13);
  for (const float c : {1.0f / 11, 1.0f / 9, 1.0f / 7, 1.0f / 5, 1.0f / 3})
    p = _mm256_fmadd_ps(p, s, _mm256_set1_ps(c));
  // ln m = 2t + 2t s p.
  const __m256 twice = _mm256_add_ps(t, t);
  const __m256 low =
      _mm256_fmadd_ps(k, _mm256_set1_ps(-2.12194440e-4f), _mm256_mul_ps(_mm256_mul_ps(twice, s), p));
  __m256 r = _mm256_fmadd_ps(k, _mm256_set1_ps(0.693359375f), _mm256_add_ps(twice, low));
  r = _mm256_blendv_ps(r, _mm256_set1_ps(-INFINITY), _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_EQ_OQ));
  r = _mm256_blendv_ps(r, _mm256_set1_ps(NAN), _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ));
  // +inf and NaN give themselves.
  const __m256 itself =
      _mm256_or_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q), _mm256_cmp_ps(x, _mm256_set1_ps(INFINITY), _CMP_EQ_OQ));
  return _mm256_blendv_ps(r, x, itself);
}

// erf x: below |x| = 1 by its Taylor series, x (2 / sqrt pi) sum (-x^2)^n / (n! (2n + 1)) to
// n = 10 (the next term below 2e-9 of the sum relative); from 1 on, sign(x) (1 - erfc(|x|)), erfc of
// exp_avx2.hpp with |x| held within [1, 9] (past 9 erf is 1 to the float).
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 erf_avx2(__m256 x) {
  const __m256 sign_mask = _mm256_set1_ps(-0.0f);
  const __m256 magnitude = _mm256_andnot_ps(sign_mask, x);
  // No step of the other lanes makes a subnormal float, which the processor takes slowly: below
  // |x| = 2^-28, x^2 is taken as 2^-56 (its term is below 1e-17 of the sum), and below 2^-60 the
  // sum's tail (of x's own size times 5e-8) is left out.
  const __m256 held = _mm256_max_ps(magnitude, _mm256_set1_ps(0x1p-28f));
  const __m256 square = _mm256_mul_ps(held, held);
  const __m256 moderate = _mm256_cmp_ps(magnitude, _mm256_set1_ps(0x1p-60f), _CMP_GE_OQ);
  // (2 / sqrt pi) (-1)^n / (n! (2n + 1)), n = 10 down to 1; the first, n = 0, in two parts.
  __m256 p = _mm256_set1_ps(1.480719281e-08f);
  for (const float c :
       {-1.636584415e-07f, 1.646211444e-06f, -1.492565025e-05f, 1.205533263e-04f, -8.548327023e-04f,
        5.223977845e-03f, -2.686617151e-02f, 1.128379181e-01f, -3.761263788e-01f})
    p = _mm256_fmadd_ps(p, square, _mm256_set1_ps(c));
  const __m256 tail = _mm256_fmadd_ps(p, square, _mm256_set1_ps(-5.8635383e-08f));
  const __m256 near =
      _mm256_fmadd_ps(x, _mm256_set1_ps(1.12837923f), _mm256_mul_ps(_mm256_and_ps(x, moderate), tail));
  const __m256 z = _mm256_min_ps(_mm256_max_ps(magnitude, _mm256_set1_ps(1.0f)), _mm256_set1_ps(9.0f));
  const __m256 z_square = _mm256_mul_ps(z, z);
  const __m256 far = _mm256_or_ps(
      _mm256_sub_ps(_mm256_set1_ps(1.0f), erfc_avx2(z, z_square, _mm256_fmsub_ps(z, z, z_square))),
      _mm256_and_ps(x, sign_mask));
  const __m256 r = _mm256_blendv_ps(far, near, _mm256_cmp_ps(magnitude, _mm256_set1_ps(1.0f), _CMP_LT_OQ));
  return _mm256_blendv_ps(r, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

// The sine and cosine of x = j pi/2 + r, j = round(2x / pi) and r in [-pi/4, pi/4] from pi/2 in
// three parts with fused products (exact in the first two for |x| up to 2^16): sin r and cos r by
// their Taylor series to r^9 and r^10 (the next terms below 3e-9 of them relative), picked and
// signed by the quadrant j mod 4 (the cosine's one further). Lanes beyond 2^16, infinities and
// NaNs take the library's routine one at a time.
template <int quarter_turns>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 sine_turned_avx2(__m256 x) {
  const __m256 j = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(0.636619772f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(j, _mm256_set1_ps(1.57079637f), x);
  r = _mm256_fnmadd_ps(j, _mm256_set1_ps(-4.37113883e-8f), r);
  r = _mm256_fnmadd_ps(j, _mm256_set1_ps(-1.71512451e-15f), r);
  // j = 0 keeps x itself, -0 included.
  r = _mm256_blendv_ps(r, x, _mm256_cmp_ps(j, _mm256_setzero_ps(), _CMP_EQ_OQ));
  // r^2, taken as 2^-56 below |r| = 2^-28 (where sin r is r and cos r is 1 to the float), so that
  // no lane makes a subnormal float, which the processor takes slowly.
  const __m256 held = _mm256_max_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), r), _mm256_set1_ps(0x1p-28f));
  const __m256 s = _mm256_mul_ps(held, held);
  __m256 ps = _mm256_set1_ps(1.0f / 362880);
  for (const float c : {-1.0f / 5040, 1.0f / 120, -1.0f / 6}) ps = _mm256_fmadd_ps(ps, s, _mm256_set1_ps(c));
  const __m256 sine = _mm256_fmadd_ps(_mm256_mul_ps(ps, s), r, r);
  __m256 pc = _mm256_set1_ps(-1.0f / 3628800);
  for (const float c : {1.0f / 40320, -1.0f / 720, 1.0f / 24}) pc = _mm256_fmadd_ps(pc, s, _mm256_set1_ps(c));
  // cos r = (1 - s/2) + s^2 pc, with 1 - s/2 and its rounding error apart.
  const __m256 half_s = _mm256_mul_ps(s, _mm256_set1_ps(0.5f));
  const __m256 head = _mm256_sub_ps(_mm256_set1_ps(1.0f), half_s);
  const __m256 head_error = _mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), head), half_s);
  const __m256 cosine = _mm256_add_ps(head, _mm256_fmadd_ps(_mm256_mul_ps(pc, s), s, head_error));
  const __m256i quadrant = _mm256_add_epi32(_mm256_cvtps_epi32(j), _mm256_set1_epi32(quarter_turns));
  const __m256 odd = _mm256_castsi256_ps(
      _mm256_cmpeq_epi32(_mm256_and_si256(quadrant, _mm256_set1_epi32(1)), _mm256_set1_epi32(1)));
  const __m256 negated =
      _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(quadrant, _mm256_set1_epi32(2)), 30));
  __m256 result = _mm256_xor_ps(_mm256_blendv_ps(sine, cosine, odd), negated);
  const __m256 inside =
      _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x), _mm256_set1_ps(65536.0f), _CMP_LE_OQ);
  if (_mm256_movemask_ps(inside) != 0xff) {
    alignas(32) float values[8], results[8];
    _mm256_store_ps(values, x);
    _mm256_store_ps(results, result);
    const int outside = ~_mm256_movemask_ps(inside) & 0xff;
    for (int i = 0; i < 8; ++i)
      if ((outside >> i) & 1) results[i] = quarter_turns == 0 ? std::sin(values[i]) : std::cos(values[i]);
    result = _mm256_load_ps(results);
  }
  return result;
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 sine_avx2(__m256 x) {
  return sine_turned_avx2<0>(x);
}
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 cosine_avx2(__m256 x) {
  return sine_turned_avx2<1>(x);
}

}  // namespace inferium::compute::dnnl_other
