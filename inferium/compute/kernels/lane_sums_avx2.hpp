#pragma once
// The eight lanes of a vector of floats added up in double precision, a few additions at once: the
// rows of the normalizations and of the softmax end so (one lane at a time, the additions took a
// sixth of a softmax row of 197 values, and as long as the values of a normalized row of 96).

#include <immintrin.h>

namespace inferium::compute {

[[gnu::target("avx2"), gnu::always_inline]] inline double lanes_sum_in_double(__m256 v) {
  const __m256d wide =
      _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
  const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(wide), _mm256_extractf128_pd(wide, 1));
  return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

}  // namespace inferium::compute
