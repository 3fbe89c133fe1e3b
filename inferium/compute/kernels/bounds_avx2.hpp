#pragma once
// Relu and clamp as the kernels that keep a NaN compute them: min(max(x, low), high), relu the range
// [0, inf], with a NaN kept, as the host evaluation keeps it (and PyTorch and numpy: relu(NaN) and
// clamp(NaN) are NaN, relu(-inf) 0, relu(inf) inf). _mm256_max_ps and _mm256_min_ps give their
// second operand when either operand is NaN (and when both are zeros), so the value goes second:
// max(0, NaN) is NaN, and max(+0, -0) -0, as the host's relu keeps a -0.
//
// oneDNN's relu and clip (both versions) give a NaN the lower end on this processor class, as the
// element-wise primitive and as post-operations; its reference paths give yet other values for
// -inf. So no kernel here leaves a relu or a clamp to oneDNN as such where a NaN may come: the fused
// primitives take a relu in a form that keeps a NaN (dnnl_conv_support.hpp, tail_of), or oneDNN's
// relu for data that can make no NaN (plain_relus_primitive), and the clamps that end their tails
// off them, bounding their destination themselves (bound_in_place).

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_other {

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 bounded_avx2(__m256 x, __m256 low, __m256 high) {
  return _mm256_min_ps(high, _mm256_max_ps(low, x));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 relu_avx2(__m256 x) {
  return _mm256_max_ps(_mm256_setzero_ps(), x);
}

// The leaky rectifier as the parametric one computes it: x * slope where x < 0, else x (a NaN and -0
// pass unchanged).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 leaky_relu_avx2(__m256 x, __m256 slope) {
  return _mm256_blendv_ps(x, _mm256_mul_ps(x, slope), _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ));
}

// The same on SSE, four floats.
inline __m128 bounded_sse(__m128 x, __m128 low, __m128 high) { return _mm_min_ps(high, _mm_max_ps(low, x)); }

// The host's clamp: low where x < low, high where x > high, else x (a NaN).
inline float bounded(float x, float low, float high) {
  if (x < low) return low;
  return x > high ? high : x;
}

// `count` values from `from` bounded into `to` (which may be `from`).
[[gnu::target("avx2")]] inline void bound_avx2(const float* from, float* to, std::int64_t count, float low,
                                               float high) {
  const __m256 l = _mm256_set1_ps(low), h = _mm256_set1_ps(high);
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(to + i, bounded_avx2(_mm256_loadu_ps(from + i), l, h));
  for (; i < count; ++i) to[i] = bounded(from[i], low, high);
}

inline void bound(const float* from, float* to, std::int64_t count, float low, float high) {
  static const bool avx2 = has_avx2();
  if (avx2) {
    bound_avx2(from, to, count, low, high);
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) to[i] = bounded(from[i], low, high);
}

// One range of a tail's relus and clamps.
struct value_bounds {
  float low = 0.0f;
  float high = 0.0f;
};

// The ranges applied in order to `count` values in place, over the run's threads in parts of 16 Ki
// values at least.
inline void bound_in_place(float* values, std::int64_t count, const value_bounds* ranges, std::size_t n) {
  if (n == 0 || count <= 0) return;
  parallel_parts((count + 7) / 8, 2048, [&](std::int64_t begin, std::int64_t end) {
    const std::int64_t from = begin * 8, to = std::min(count, end * 8);
    for (std::size_t r = 0; r < n; ++r)
      bound(values + from, values + from, to - from, ranges[r].low, ranges[r].high);
  });
}

}  // namespace inferium::compute::dnnl_other
