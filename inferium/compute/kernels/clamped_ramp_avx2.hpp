#pragma once
// The ramp of hsigmoid and hard swish on eight floats, min(max(x + 3, 0), 6), as the element-wise
// kernel and the convolutions' tails both compute it: a NaN x stays NaN (max and min give their
// second operand when one is NaN).

#include <immintrin.h>

namespace inferium::compute::dnnl_other {

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 clamped_ramp_avx2(__m256 x) {
  return _mm256_min_ps(_mm256_set1_ps(6.0f),
                       _mm256_max_ps(_mm256_setzero_ps(), _mm256_add_ps(x, _mm256_set1_ps(3.0f))));
}

// Hard swish, (ramp(x) x) / 6.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 hard_swish_avx2(__m256 x) {
  return _mm256_div_ps(_mm256_mul_ps(clamped_ramp_avx2(x), x), _mm256_set1_ps(6.0f));
}

}  // namespace inferium::compute::dnnl_other
