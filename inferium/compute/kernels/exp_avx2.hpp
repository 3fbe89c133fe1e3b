#pragma once
// e^y on eight floats, as the softmax rows and the swishes compute it: y = k ln 2 + r for
// k = round(y / ln 2), e^r - 1 by a polynomial of r in [-ln 2 / 2, ln 2 / 2] (a minimax fit of
// degree 5, within 1.7e-7 of e^r relative, about two units in the last place), and 2^k built in
// the exponent bits. y must lie within [-87, 87], where 2^k stays a normal float. The two factors
// come back apart so that a caller may fold the product into its next operation:
// e^y = (e^r - 1) 2^k + 2^k.

#include <immintrin.h>

#include <cstdint>
#include <initializer_list>

namespace inferium::compute::dnnl_other {

struct exp_factors_avx2 {
  __m256 power_of_r_less_one;  // e^r - 1
  __m256 power_of_2;           // 2^k
};

[[gnu::target("avx2,fma"), gnu::always_inline]] inline exp_factors_avx2 exp_factors(__m256 y) {
  const __m256 k = _mm256_round_ps(_mm256_mul_ps(y, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // r = y - k ln 2, with ln 2 in two parts so that k times the first is exact.
  const __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(-2.12194440e-4f),
                                    _mm256_fnmadd_ps(k, _mm256_set1_ps(0.693359375f), y));
  // e^r - 1 = r + r^2 (c2 + c3 r + c4 r^2 + c5 r^3).
  __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(8.3125252e-3f), r, _mm256_set1_ps(4.1890115e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6667114e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.9999231e-1f));
  const __m256 less_one = _mm256_fmadd_ps(_mm256_mul_ps(p, r), r, r);
  const __m256 scale = _mm256_castsi256_ps(
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23));
  return {less_one, scale};
}

// e^y itself, for y within [-87, 87].
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 exp_of(const exp_factors_avx2& e) {
  return _mm256_fmadd_ps(e.power_of_r_less_one, e.power_of_2, e.power_of_2);
}

// The lanes of a last, partial group of eight values: the first `count` on.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i first_lanes_avx2(std::int64_t count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// 1 + e^-x and the estimate r0 of its reciprocal (d r0 - 1 within 2^-11), -x held within [-87, 87],
// where e^-x stays finite (below x = -87 the swish and the sigmoid are within 1e-36 of 0).
struct logistic_denominator_avx2 {
  __m256 d;
  __m256 r0;
};
[[gnu::target("avx2,fma"), gnu::always_inline]] inline logistic_denominator_avx2 logistic_denominator(
    __m256 x) {
  const __m256 limit = _mm256_set1_ps(87.0f);
  const __m256 y = _mm256_max_ps(_mm256_min_ps(_mm256_sub_ps(_mm256_setzero_ps(), x), limit),
                                 _mm256_sub_ps(_mm256_setzero_ps(), limit));
  const exp_factors_avx2 e = exp_factors(y);
  // 1 + e^-x = (e^r - 1) 2^k + (2^k + 1).
  const __m256 d =
      _mm256_fmadd_ps(e.power_of_r_less_one, e.power_of_2, _mm256_add_ps(e.power_of_2, _mm256_set1_ps(1.0f)));
  return {d, _mm256_rcp_ps(d)};
}

// Swish, x / (1 + e^-x), and a NaN x gives NaN. The quotient is the division's, correctly rounded:
// on a Zen 5 core it took less than the reciprocal's estimate and its Newton step (16 values in
// 2.1 ns against 3.2 at AVX-512's width, 6.1 against 6.9 at AVX2's), whose AVX-512 form also took
// the estimate of each half at AVX2's precision so that both widths gave the same bits.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 swish_avx2(__m256 x) {
  return _mm256_div_ps(x, logistic_denominator(x).d);
}

// The sigmoid 1 / (1 + e^-x), the reciprocal's estimate after one Newton step (within about 2^-22
// of 1 / d); a NaN stays NaN.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 sigmoid_avx2(__m256 x) {
  const logistic_denominator_avx2 l = logistic_denominator(x);
  const __m256 q = _mm256_mul_ps(l.r0, _mm256_fnmadd_ps(l.d, l.r0, _mm256_set1_ps(2.0f)));
  return _mm256_or_ps(q, _mm256_and_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q), x));
}

// erfc(z) for z >= 0 held below 9.2, where e^(-z^2) stays a normal float: t e^(-z^2 + P(t)) with
// t = 1 / (1 + z / 2) and P of degree 9 (Chebyshev's fit, within 1.2e-7 of erfc relative for every
// z >= 0). z^2 comes as s + s_error exactly, and the exponent is taken with the rounding errors of
// s and of the sum as a factor 1 + c beside e^y, where the float sum alone would cost e^(-z^2) a
// unit in the last place of z^2 (1e-5 relative far in the tail).
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 erfc_avx2(__m256 z, __m256 s, __m256 s_error) {
  const __m256 t =
      _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(z, _mm256_set1_ps(0.5f), _mm256_set1_ps(1.0f)));
  __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(0.17087277f), t, _mm256_set1_ps(-0.82215223f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.48851587f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.13520398f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.27886807f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.18628806f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.09678418f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.37409196f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.00002368f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.26551223f));
  // y = p - s and its error by the exact sum.
  const __m256 y = _mm256_sub_ps(p, s);
  const __m256 taken = _mm256_sub_ps(y, p);
  const __m256 y_error = _mm256_add_ps(_mm256_sub_ps(p, _mm256_sub_ps(y, taken)),
                                       _mm256_sub_ps(_mm256_sub_ps(_mm256_setzero_ps(), s), taken));
  const __m256 c = _mm256_sub_ps(y_error, s_error);
  const __m256 e = _mm256_mul_ps(t, exp_of(exp_factors(y)));
  return _mm256_fmadd_ps(e, c, e);
}

// The Gaussian error linear unit x Phi(x) = x erfc(-x / sqrt 2) / 2. For z = |x| / sqrt 2,
// erfc(-z) = 2 - erfc(z): Phi(x) = q for x <= 0 and 1 - q above, q = erfc(z) / 2, with z^2 taken
// as x^2 / 2 exactly. |x| is held below 13 (z below 9.2): past it q is below 1e-37.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 gelu_erf_avx2(__m256 x) {
  const __m256 magnitude = _mm256_min_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x), _mm256_set1_ps(13.0f));
  const __m256 z = _mm256_mul_ps(magnitude, _mm256_set1_ps(0.70710678118654752f));
  // z^2 = h + h_error exactly (h = x^2 / 2 rounded).
  const __m256 square = _mm256_mul_ps(magnitude, magnitude);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 h = _mm256_mul_ps(square, half);
  const __m256 h_error = _mm256_mul_ps(_mm256_fmsub_ps(magnitude, magnitude, square), half);
  const __m256 q = _mm256_mul_ps(erfc_avx2(z, h, h_error), half);
  const __m256 phi = _mm256_blendv_ps(q, _mm256_sub_ps(_mm256_set1_ps(1.0f), q),
                                      _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ));
  return _mm256_mul_ps(x, phi);
}

// The tanh form of the GELU, 0.5 x (1 + tanh(y)) for y = sqrt(2 / pi) (x + 0.044715 x^3), as
// x sigmoid(2y) = x / (1 + e^-2y): the same value without the difference 1 + tanh(y), which loses
// the small results below 0 (at x = -5, 2e-6 of a value of 1.5e-7).
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 gelu_tanh_avx2(__m256 x) {
  const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(x, x), x);
  const __m256 y = _mm256_mul_ps(_mm256_fmadd_ps(cube, _mm256_set1_ps(0.044715f), x),
                                 _mm256_set1_ps(2.0f * 0.7978845608028654f));
  return _mm256_mul_ps(x, sigmoid_avx2(y));
}

// tanh of eight values: tanh(x) = sign(x) m / (m + 2), m = exp(2|x|) - 1, 2|x| clamped at 88, with
// m = 2^k (e^r - 1) + (2^k - 1), r = 2|x| - k ln2 in [-ln2/2, ln2/2] and e^r - 1 from Cephes'
// degree-5 polynomial: no difference of near values anywhere (near 0, m is r itself), so the result
// is within a few units in the last place of tanh. NaN stays NaN. (oneDNN's tanh for this processor
// class looks its polynomial up with gather instructions, which AMD's processors run four times
// slower than its logistic.)
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 tanh_avx2(__m256 x) {
  const __m256 sign_mask = _mm256_set1_ps(-0.0f);
  const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
  const __m256 y = _mm256_min_ps(_mm256_mul_ps(_mm256_andnot_ps(sign_mask, x), two), _mm256_set1_ps(88.0f));
  const __m256 k = _mm256_round_ps(_mm256_mul_ps(y, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256 r = _mm256_sub_ps(_mm256_sub_ps(y, _mm256_mul_ps(k, _mm256_set1_ps(0.693359375f))),
                                 _mm256_mul_ps(k, _mm256_set1_ps(-2.12194440e-4f)));
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(5.0000001201e-1f));
  const __m256 er_minus_one = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(p, r), r), r);
  const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
  const __m256 scale = _mm256_castsi256_ps(bits);  // 2^k
  const __m256 m = _mm256_add_ps(_mm256_mul_ps(er_minus_one, scale), _mm256_sub_ps(scale, one));
  __m256 t = _mm256_div_ps(m, _mm256_add_ps(m, two));
  t = _mm256_or_ps(t, _mm256_and_ps(x, sign_mask));
  return _mm256_blendv_ps(t, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

// softplus, ln(1 + e^x) = max(x, 0) + ln(1 + u) for u = e^-|x| in (0, 1]: ln(1 + u) = 2 atanh(t)
// for t = u / (2 + u) in (0, 1/3], by its series to t^17 (the next term below 3e-10 of it
// relative), so that no 1 + u loses u's bits (far below 0, softplus(x) is e^x to the last bits).
// Below -87, where e^x is no normal float, it is 0; a NaN stays NaN.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 softplus_avx2(__m256 x) {
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
  const __m256 low = _mm256_set1_ps(-87.0f), negated = _mm256_sub_ps(_mm256_setzero_ps(), magnitude);
  const __m256 u = _mm256_and_ps(exp_of(exp_factors(_mm256_max_ps(negated, low))),
                                 _mm256_cmp_ps(negated, low, _CMP_GE_OQ));
  const __m256 t = _mm256_div_ps(u, _mm256_add_ps(u, _mm256_set1_ps(2.0f)));
  const __m256 s = _mm256_mul_ps(t, t);
  __m256 p = _mm256_set1_ps(1.0f / 17);
  for (const float c : {1.0f / 15, 1.0f / 13, 1.0f / 11, 1.0f / 9, 1.0f / 7, 1.0f / 5, 1.0f / 3, 1.0f})
    p = _mm256_fmadd_ps(p, s, _mm256_set1_ps(c));
  // max_ps keeps its second operand's NaN.
  return _mm256_fmadd_ps(_mm256_add_ps(t, t), p, _mm256_max_ps(_mm256_setzero_ps(), x));
}

// mish, x tanh(ln(1 + e^x)) = x n / (n + 2) for n = e^x (e^x + 2) (from (1 + e^x)^2 = n + 1): one
// exponential and no difference of near values. x is held at 20 in the exponential, past which the
// factor is 1 to the float; below -87 the factor is 0 (x 0: -inf gives NaN, as x tanh(0) does).
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 mish_avx2(__m256 x) {
  const __m256 low = _mm256_set1_ps(-87.0f);
  const __m256 e = exp_of(exp_factors(_mm256_min_ps(_mm256_max_ps(x, low), _mm256_set1_ps(20.0f))));
  const __m256 n = _mm256_mul_ps(e, _mm256_add_ps(e, _mm256_set1_ps(2.0f)));
  const __m256 factor = _mm256_and_ps(_mm256_div_ps(n, _mm256_add_ps(n, _mm256_set1_ps(2.0f))),
                                      _mm256_cmp_ps(x, low, _CMP_GE_OQ));
  // A NaN x gives NaN: its product with any factor.
  return _mm256_mul_ps(x, _mm256_blendv_ps(factor, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q)));
}

// F over `count` floats from `from` into `to`, eight at a time and the last few through masked
// loads and stores: every element computed alike.
template <__m256 (*F)(__m256)>
[[gnu::target("avx2,fma")]] inline void into_avx2(const float* from, float* to, std::int64_t count) {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(to + i, F(_mm256_loadu_ps(from + i)));
  if (i < count) {
    const __m256i lanes = first_lanes_avx2(count - i);
    _mm256_maskstore_ps(to + i, lanes, F(_mm256_maskload_ps(from + i, lanes)));
  }
}

// F over `count` floats in place, eight at a time and the last few through masked loads and
// stores.
template <__m256 (*F)(__m256)>
[[gnu::target("avx2,fma")]] inline void in_place_avx2(float* data, std::int64_t count) {
  into_avx2<F>(data, data, count);
}

// Swish and tanh over `count` floats in place.
[[gnu::target("avx2,fma")]] inline void swish_in_place_avx2(float* data, std::int64_t count) {
  in_place_avx2<swish_avx2>(data, count);
}
[[gnu::target("avx2,fma")]] inline void tanh_in_place_avx2(float* data, std::int64_t count) {
  in_place_avx2<tanh_avx2>(data, count);
}

}  // namespace inferium::compute::dnnl_other
