// Normalization over the last axis of dense f32 values (the layer normalization that exported
// transformer networks spell as mean, difference, square, mean, sum with epsilon, square root,
// quotient, product and sum), and the RMS normalization without the mean: each row in one pass for
// its mean, one for its variance and one for its values (at AVX2's width where there is AVX2 and
// FMA, else SSE's), rows split over the run's threads.

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/lane_sums_avx2.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute {

namespace {

// The sum of x[c] over a row, or of the squares of x[c] - offset, in eight running float sums
// (two SSE registers), added up in double at the end.
template <bool Squares>
double lane_sum(const float* x, std::uint64_t n, float offset = 0.0f) {
  __m128 low = _mm_setzero_ps();
  __m128 high = _mm_setzero_ps();
  const __m128 o = _mm_set1_ps(offset);
  std::uint64_t c = 0;
  for (; c + 8 <= n; c += 8) {
    __m128 a = _mm_loadu_ps(x + c);
    __m128 b = _mm_loadu_ps(x + c + 4);
    if constexpr (Squares) {
      a = _mm_sub_ps(a, o);
      b = _mm_sub_ps(b, o);
      a = _mm_mul_ps(a, a);
      b = _mm_mul_ps(b, b);
    }
    low = _mm_add_ps(low, a);
    high = _mm_add_ps(high, b);
  }
  alignas(16) float partial[8];
  _mm_store_ps(partial, low);
  _mm_store_ps(partial + 4, high);
  double total = 0.0;
  for (float p : partial) total += p;
  for (; c < n; ++c) {
    const float d = x[c] - offset;
    total += Squares ? d * d : d;
  }
  return total;
}

// A vector of x at `at` (of Squares, the squares of its differences from the offset).
template <bool Squares>
__attribute__((target("avx2"), always_inline)) inline __m256 lane_terms(const float* at, __m256 offset) {
  __m256 v = _mm256_loadu_ps(at);
  if constexpr (Squares) {
    v = _mm256_sub_ps(v, offset);
    v = _mm256_mul_ps(v, v);
  }
  return v;
}

// lane_sum at AVX2's width: four running sums of eight floats (a dependency chain a quarter as
// long), their lanes added up in double at the end. ViT-B/16's rows of 768 took 92 us a layer on
// one thread on the two SSE sums.
template <bool Squares>
__attribute__((target("avx2"))) double lane_sum_avx2(const float* x, std::uint64_t n, float offset = 0.0f) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(),
         s3 = _mm256_setzero_ps();
  const __m256 o = _mm256_set1_ps(offset);
  std::uint64_t c = 0;
  for (; c + 32 <= n; c += 32) {
    s0 = _mm256_add_ps(s0, lane_terms<Squares>(x + c, o));
    s1 = _mm256_add_ps(s1, lane_terms<Squares>(x + c + 8, o));
    s2 = _mm256_add_ps(s2, lane_terms<Squares>(x + c + 16, o));
    s3 = _mm256_add_ps(s3, lane_terms<Squares>(x + c + 24, o));
  }
  for (; c + 8 <= n; c += 8) s0 = _mm256_add_ps(s0, lane_terms<Squares>(x + c, o));
  double total = lanes_sum_in_double(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
  for (; c < n; ++c) {
    const float d = x[c] - offset;
    total += Squares ? d * d : d;
  }
  return total;
}

// y[c] = (x[c] - mean) * inverse * scale[c] + shift[c] over a row at AVX2's width.
__attribute__((target("avx2,fma"))) void normalized_row_avx2(const float* x, float* y, std::uint64_t n,
                                                             float mean, float inverse, const float* scale,
                                                             const float* shift) {
  const __m256 m = _mm256_set1_ps(mean);
  const __m256 inv = _mm256_set1_ps(inverse);
  std::uint64_t c = 0;
  for (; c + 8 <= n; c += 8) {
    const __m256 v = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + c), m), inv);
    _mm256_storeu_ps(y + c, _mm256_fmadd_ps(v, _mm256_loadu_ps(scale + c), _mm256_loadu_ps(shift + c)));
  }
  for (; c < n; ++c) y[c] = (x[c] - mean) * inverse * scale[c] + shift[c];
}

class last_axis_normalization_kernel final : public kernel {
 public:
  // `centred`: the mean taken away first (layer normalization); else none (RMS normalization).
  last_axis_normalization_kernel(const core::static_shape& shape, float epsilon, std::vector<float> scale,
                                 std::vector<float> shift, bool centred)
      : shape_(shape),
        epsilon_(epsilon),
        scale_(std::move(scale)),
        shift_(std::move(shift)),
        centred_(centred) {
    INFERIUM_CHECK(!shape.empty() && shape.back() != 0, "a row normalization needs rows");
    columns_ = shape.back();
    rows_ = 1;
    for (std::size_t i = 0; i + 1 < shape.size(); ++i) rows_ *= shape[i];
    INFERIUM_CHECK(scale_.empty() || scale_.size() == columns_, "the scale has one value per column");
    INFERIUM_CHECK(shift_.empty() || shift_.size() == columns_, "the shift has one value per column");
    // No scale is a scale of 1, no shift a shift of 0: one loop for all.
    if (scale_.empty()) scale_.assign(columns_, 1.0f);
    if (shift_.empty()) shift_.assign(columns_, 0.0f);
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    core::tensor_handle& out = output_shaped(outputs, 0, shape_);
    const auto* in = static_cast<const float*>(core::tensor_handle_data(inputs.at(0)));
    auto* result = static_cast<float*>(core::tensor_handle_data(out));
    const std::uint64_t n = columns_;
    const float* scale = scale_.data();
    const float* shift = shift_.data();
    // About 4,000 values a part at least: smaller parts cost more to start than they save.
    const std::int64_t least_rows = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 4096 / n));
    const bool wide = has_avx2_fma();
    parallel_parts(static_cast<std::int64_t>(rows_), least_rows, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t r = begin; r < end; ++r) {
        const float* x = in + static_cast<std::uint64_t>(r) * n;
        float* y = result + static_cast<std::uint64_t>(r) * n;
        if (wide) {
          const float mean =
              centred_ ? static_cast<float>(lane_sum_avx2<false>(x, n) / static_cast<double>(n)) : 0.0f;
          const float variance = static_cast<float>(lane_sum_avx2<true>(x, n, mean) / static_cast<double>(n));
          normalized_row_avx2(x, y, n, mean, 1.0f / std::sqrt(variance + epsilon_), scale, shift);
          continue;
        }
        const float mean =
            centred_ ? static_cast<float>(lane_sum<false>(x, n) / static_cast<double>(n)) : 0.0f;
        const float variance = static_cast<float>(lane_sum<true>(x, n, mean) / static_cast<double>(n));
        const float inverse = 1.0f / std::sqrt(variance + epsilon_);
        const __m128 m = _mm_set1_ps(mean);
        const __m128 inv = _mm_set1_ps(inverse);
        std::uint64_t c = 0;
        for (; c + 4 <= n; c += 4) {
          const __m128 v = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(x + c), m), inv);
          _mm_storeu_ps(y + c, _mm_add_ps(_mm_mul_ps(v, _mm_loadu_ps(scale + c)), _mm_loadu_ps(shift + c)));
        }
        for (; c < n; ++c) y[c] = (x[c] - mean) * inverse * scale[c] + shift[c];
      }
    });
  }

 private:
  core::static_shape shape_;
  float epsilon_;
  std::vector<float> scale_;
  std::vector<float> shift_;
  bool centred_;
  std::uint64_t rows_ = 0;
  std::uint64_t columns_ = 0;
};

}  // namespace

kernel_ptr make_last_axis_normalization_kernel(const core::static_shape& shape, float epsilon,
                                               std::vector<float> scale, std::vector<float> shift) {
  return std::make_unique<last_axis_normalization_kernel>(shape, epsilon, std::move(scale), std::move(shift),
                                                          true);
}

kernel_ptr make_last_axis_rms_kernel(const core::static_shape& shape, float epsilon,
                                     std::vector<float> scale) {
  return std::make_unique<last_axis_normalization_kernel>(shape, epsilon, std::move(scale),
                                                          std::vector<float>{}, false);
}

}  // namespace inferium::compute
