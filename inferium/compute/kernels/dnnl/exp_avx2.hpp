#pragma once
// e^y on eight floats, as the swish tail of the convolutions and the softmax rows compute it:
// y = k ln 2 + r for k = round(y / ln 2), e^r by a polynomial of r in [-ln 2 / 2, ln 2 / 2]
// (within a few units in the last place), and 2^k built in the exponent bits. y must lie within
// [-87, 87], where 2^k stays a normal float. The two factors come back apart so that a caller
// may fold the product into its next operation.

#include <immintrin.h>

namespace inferium::compute::dnnl_other {

struct exp_factors_avx2 {
  __m256 power_of_r;  // e^r
  __m256 power_of_2;  // 2^k
};

[[gnu::target("avx2,fma"), gnu::always_inline]] inline exp_factors_avx2 exp_factors(__m256 y) {
  const __m256 k = _mm256_round_ps(_mm256_mul_ps(y, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(-2.12194440e-4f),
                                    _mm256_fnmadd_ps(k, _mm256_set1_ps(0.693359375f), y));
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  const __m256 er = _mm256_add_ps(_mm256_fmadd_ps(_mm256_mul_ps(p, r), r, r), _mm256_set1_ps(1.0f));
  const __m256 scale = _mm256_castsi256_ps(
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23));
  return {er, scale};
}

}  // namespace inferium::compute::dnnl_other
