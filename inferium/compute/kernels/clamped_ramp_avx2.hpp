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

// The hard sigmoid max(0, min(1, alpha x + beta)) of four doubles: a NaN stays NaN and -0 stays -0
// (max and min give their second operand when one is NaN or both are zeros).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d hard_sigmoid_avx2(__m256d x, __m256d alpha,
                                                                             __m256d beta) {
  const __m256d v = _mm256_add_pd(_mm256_mul_pd(alpha, x), beta);
  return _mm256_min_pd(_mm256_set1_pd(1.0), _mm256_max_pd(_mm256_setzero_pd(), v));
}

// The same of eight floats in single precision, the product and the sum each rounded to float (as
// hsigmoid's ramp is computed): within two units in the last place of the value computed in double
// precision and rounded once, at the cost of hsigmoid instead of two conversions to double and
// back a vector (ONNX's HardSigmoid of 1x64x112x112 took 2.6 times hsigmoid's time so).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 hard_sigmoid_avx2(__m256 x, __m256 alpha,
                                                                            __m256 beta) {
  const __m256 v = _mm256_add_ps(_mm256_mul_ps(alpha, x), beta);
  return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
}

// One float as hard_sigmoid_avx2 computes each lane (the product is not contracted into a fused
// multiply-add).
inline float hard_sigmoid_of(float x, float alpha, float beta) {
  const float v = alpha * x + beta;
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The gate x * hard_sigmoid(x) over `count` floats in place, eight at a time and the last few
// one by one with the same arithmetic.
[[gnu::target("avx2")]] inline void hard_sigmoid_gate_in_place_avx2(float* data, std::int64_t count,
                                                                    float alpha, float beta) {
  const __m256 a = _mm256_set1_ps(alpha), b = _mm256_set1_ps(beta);
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 x = _mm256_loadu_ps(data + i);
    _mm256_storeu_ps(data + i, _mm256_mul_ps(x, hard_sigmoid_avx2(x, a, b)));
  }
  for (; i < count; ++i) data[i] *= hard_sigmoid_of(data[i], alpha, beta);
}

}  // namespace inferium::compute::dnnl_other
