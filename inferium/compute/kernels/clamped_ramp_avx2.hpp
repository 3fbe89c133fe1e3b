#pragma once
// The ramp of hsigmoid and hard swish on eight floats, min(max(x + 3, 0), 6), as the element-wise
// kernel and the convolutions' tails both compute it: a NaN x stays NaN (max and min give their
// second operand when one is NaN).

#include <immintrin.h>

#include <cstdint>

namespace inferium::compute::dnnl_other {

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 clamped_ramp_avx2(__m256 x) {
  return _mm256_min_ps(_mm256_set1_ps(6.0f),
                       _mm256_max_ps(_mm256_setzero_ps(), _mm256_add_ps(x, _mm256_set1_ps(3.0f))));
}

// Hard swish, (ramp(x) x) / 6.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 hard_swish_avx2(__m256 x) {
  return _mm256_div_ps(_mm256_mul_ps(clamped_ramp_avx2(x), x), _mm256_set1_ps(6.0f));
}

// The hard sigmoid max(0, min(1, alpha x + beta)) of eight floats, computed in double precision
// (the product and the sum, each rounded once) and rounded once to float, as the one-input kernel
// computes each element: a NaN stays NaN and -0 stays -0 (max and min give their second operand
// when one is NaN or both are zeros).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d hard_sigmoid_avx2(__m256d x, __m256d alpha,
                                                                             __m256d beta) {
  const __m256d v = _mm256_add_pd(_mm256_mul_pd(alpha, x), beta);
  return _mm256_min_pd(_mm256_set1_pd(1.0), _mm256_max_pd(_mm256_setzero_pd(), v));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 hard_sigmoid_avx2(__m256 x, __m256d alpha,
                                                                            __m256d beta) {
  const __m128 low =
      _mm256_cvtpd_ps(hard_sigmoid_avx2(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), alpha, beta));
  const __m128 high =
      _mm256_cvtpd_ps(hard_sigmoid_avx2(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), alpha, beta));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

// The gate x * hard_sigmoid(x) over `count` floats in place, eight at a time and the last few
// one by one with the same arithmetic.
[[gnu::target("avx2")]] inline void hard_sigmoid_gate_in_place_avx2(float* data, std::int64_t count,
                                                                    float alpha, float beta) {
  const __m256d a = _mm256_set1_pd(alpha), b = _mm256_set1_pd(beta);
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 x = _mm256_loadu_ps(data + i);
    _mm256_storeu_ps(data + i, _mm256_mul_ps(x, hard_sigmoid_avx2(x, a, b)));
  }
  for (; i < count; ++i) {
    const double v = static_cast<double>(alpha) * static_cast<double>(data[i]) + static_cast<double>(beta);
    data[i] *= static_cast<float>(v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v));
  }
}

}  // namespace inferium::compute::dnnl_other
