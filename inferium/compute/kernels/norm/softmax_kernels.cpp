// Softmax (both versions) of f32 tensors of static shape: over the last axis (inner length 1) by
// rows of its own on processors with AVX2 and FMA, split over the run's threads; otherwise through
// oneDNN's softmax primitive, on the data seen as [outer, axis, inner]. Over the last axis, shapes
// known only at run time take the rows too; other element types and other such shapes go through
// the host evaluation. Log-softmax over the last axis of
// f32 runs rows of its own here; over other axes and of other types it keeps the loop kernel of
// normalization_kernels.cpp (the primitive's logarithmic form is off by more than the op table's
// default tolerance near 0).

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/dnnl_other_support.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/lane_sums_avx2.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/activation/normalized_exponential_ops.hpp"

namespace inferium::compute::dnnl_other {
namespace {

class softmax_kernel final : public source_to_destination_kernel {
 public:
  softmax_kernel(const core::static_shape& shape, std::uint64_t axis) : source_to_destination_kernel(shape) {
    std::int64_t outer = 1, inner = 1;
    for (std::uint64_t a = 0; a < axis; ++a) outer *= static_cast<std::int64_t>(shape[a]);
    for (std::uint64_t a = axis + 1; a < shape.size(); ++a) inner *= static_cast<std::int64_t>(shape[a]);
    desc_ = plain_f32({outer, static_cast<std::int64_t>(shape[axis]), inner});
    const dnnl::softmax_v2_forward::desc d(dnnl::prop_kind::forward_inference,
                                           dnnl::algorithm::softmax_accurate, desc_, desc_, 1);
    primitive_ = dnnl::softmax_v2_forward(dnnl::softmax_v2_forward::primitive_desc(d, cpu_engine()));
  }
};

[[gnu::target("avx2")]] inline float lanes_max(__m256 v) {
  const __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 h = _mm_max_ps(m, _mm_movehl_ps(m, m));
  return _mm_cvtss_f32(_mm_max_ss(h, _mm_shuffle_ps(h, h, 1)));
}

// e^(x - top) of eight values, 0 where x - top is below -87 (e^-87 is about the least normal
// float); a NaN stays NaN, and so does the row's sum.
[[gnu::target("avx2,fma")]] inline __m256 shifted_exp(__m256 x, __m256 top) {
  const __m256 low = _mm256_set1_ps(-87.0f);
  const __m256 d = _mm256_sub_ps(x, top);
  const dnnl_other::exp_factors_avx2 e = dnnl_other::exp_factors(_mm256_max_ps(low, d));
  const __m256 under = _mm256_cmp_ps(d, low, _CMP_LT_OQ);
  return _mm256_andnot_ps(under, dnnl_other::exp_of(e));
}

// The greatest of the row's n values in every lane: the whole vectors' `whole` values, then the
// last few through masked loads (the lanes of `tail`).
[[gnu::target("avx2")]] inline __m256 row_greatest(const float* x, std::int64_t n, std::int64_t whole,
                                                   __m256i tail) {
  const __m256 none = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  __m256 top = none;
  for (std::int64_t c = 0; c < whole; c += 8) top = _mm256_max_ps(_mm256_loadu_ps(x + c), top);
  if (whole < n)
    top = _mm256_max_ps(
        _mm256_blendv_ps(none, _mm256_maskload_ps(x + whole, tail), _mm256_castsi256_ps(tail)), top);
  return _mm256_set1_ps(lanes_max(top));
}

// Softmax over the last axis: each row's greatest value, then e^(x - greatest) and its sum, then
// the quotients; every value through the same eight-lane arithmetic, a row's tail through masked
// loads and stores.
[[gnu::target("avx2,fma")]] void softmax_row(const float* x, float* y, std::int64_t n) {
  const std::int64_t whole = n / 8 * 8;
  const __m256i tail = dnnl_other::first_lanes_avx2(n - whole);
  const __m256 greatest = row_greatest(x, n, whole, tail);
  // Two running sums, the even vectors' and the odd ones'.
  __m256 even = _mm256_setzero_ps(), odd = _mm256_setzero_ps();
  std::int64_t c = 0;
  for (; c + 16 <= whole; c += 16) {
    const __m256 e0 = shifted_exp(_mm256_loadu_ps(x + c), greatest);
    const __m256 e1 = shifted_exp(_mm256_loadu_ps(x + c + 8), greatest);
    _mm256_storeu_ps(y + c, e0);
    _mm256_storeu_ps(y + c + 8, e1);
    even = _mm256_add_ps(even, e0);
    odd = _mm256_add_ps(odd, e1);
  }
  if (c < whole) {
    const __m256 e = shifted_exp(_mm256_loadu_ps(x + c), greatest);
    _mm256_storeu_ps(y + c, e);
    even = _mm256_add_ps(even, e);
  }
  if (whole < n) {
    const __m256 e =
        _mm256_and_ps(shifted_exp(_mm256_maskload_ps(x + whole, tail), greatest), _mm256_castsi256_ps(tail));
    _mm256_maskstore_ps(y + whole, tail, e);
    even = _mm256_add_ps(even, e);
  }
  const __m256 inverse =
      _mm256_set1_ps(static_cast<float>(1.0 / lanes_sum_in_double(_mm256_add_ps(even, odd))));
  for (c = 0; c < whole; c += 8) _mm256_storeu_ps(y + c, _mm256_mul_ps(_mm256_loadu_ps(y + c), inverse));
  if (whole < n)
    _mm256_maskstore_ps(y + whole, tail, _mm256_mul_ps(_mm256_maskload_ps(y + whole, tail), inverse));
}

// sums[0] and sums[1] plus the eight floats of e, as doubles.
[[gnu::target("avx2")]] inline void add_wide(__m256d (&sums)[2], __m256 e) {
  sums[0] = _mm256_add_pd(sums[0], _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
  sums[1] = _mm256_add_pd(sums[1], _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
}

// Log-softmax over the last axis, x - greatest - ln(sum of e^(x - greatest)) for each row: the
// exponentials in eight lanes as the softmax rows take them, summed in double precision, so that
// the logarithm of a sum near 1 (a row whose greatest value leads the others by far) keeps the
// small remainder that its value is made of; then the differences in eight lanes.
[[gnu::target("avx2,fma")]] void log_softmax_row(const float* x, float* y, std::int64_t n) {
  const std::int64_t whole = n / 8 * 8;
  const __m256i tail = dnnl_other::first_lanes_avx2(n - whole);
  const __m256 greatest = row_greatest(x, n, whole, tail);
  __m256d sums[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
  for (std::int64_t c = 0; c < whole; c += 8) add_wide(sums, shifted_exp(_mm256_loadu_ps(x + c), greatest));
  if (whole < n)
    add_wide(sums, _mm256_and_ps(shifted_exp(_mm256_maskload_ps(x + whole, tail), greatest),
                                 _mm256_castsi256_ps(tail)));
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, _mm256_add_pd(sums[0], sums[1]));
  const __m256 shift =
      _mm256_set1_ps(static_cast<float>(std::log((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]))));
  for (std::int64_t c = 0; c < whole; c += 8)
    _mm256_storeu_ps(y + c, _mm256_sub_ps(_mm256_sub_ps(_mm256_loadu_ps(x + c), greatest), shift));
  if (whole < n)
    _mm256_maskstore_ps(y + whole, tail,
                        _mm256_sub_ps(_mm256_sub_ps(_mm256_maskload_ps(x + whole, tail), greatest), shift));
}

// The rows of the last axis of f32 data over the run's threads, each computed by Row.
template <void (*Row)(const float*, float*, std::int64_t)>
class rows_kernel final : public kernel {
 public:
  // The rows are those of the input's last axis, of the shape it has when the model runs.
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape shape = core::tensor_handle_shape(inputs.at(0));
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    if (shape.empty() || shape.back() == 0) return;
    const auto n = static_cast<std::int64_t>(shape.back());
    std::int64_t rows = 1;
    for (std::size_t a = 0; a + 1 < shape.size(); ++a) rows *= static_cast<std::int64_t>(shape[a]);
    const auto* in = static_cast<const float*>(core::tensor_handle_data(inputs.at(0)));
    auto* result = static_cast<float*>(core::tensor_handle_data(out));
    // About 4,000 values a part at least: smaller parts cost more to start than they save.
    const std::int64_t least_rows = std::max<std::int64_t>(1, 4096 / n);
    parallel_parts(rows, least_rows, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t r = begin; r < end; ++r) Row(in + r * n, result + r * n, n);
    });
  }
};

using row_softmax_kernel = rows_kernel<softmax_row>;
using row_log_softmax_kernel = rows_kernel<log_softmax_row>;

// The softmax over the last axis of f32 values of a static rank, whose shape is known only when the
// model runs (the classes of each region a detector keeps), takes the rows kernel too.
bool run_time_rows(const graph::node_base& node, std::int64_t axis) {
  const core::partial_shape& shape = node.input_partial_shape(0);
  if (node.input_element_type(0) != core::element_type_f32 || core::partial_shape_is_static(shape) ||
      !core::partial_shape_rank_is_static(shape) || !has_avx2_fma())
    return false;
  const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(shape));
  return rank > 0 && (axis == rank - 1 || axis == -1);
}

// The kernel when the input is f32 of static shape with a non-empty axis, or of such a run-time
// shape; null otherwise.
kernel_ptr make_softmax(const graph::node_base& node, std::int64_t axis) {
  if (node.input_element_type(0) != core::element_type_f32) return nullptr;
  const core::partial_shape& shape = node.input_partial_shape(0);
  if (run_time_rows(node, axis)) return std::make_unique<row_softmax_kernel>();
  if (!core::partial_shape_is_static(shape)) return nullptr;
  const core::static_shape lengths = core::partial_shape_to_lengths(shape);
  const auto rank = static_cast<std::int64_t>(lengths.size());
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) return nullptr;
  for (std::uint64_t n : lengths) {
    if (n == 0) return nullptr;
  }
  if (axis == rank - 1 && has_avx2_fma()) return std::make_unique<row_softmax_kernel>();
  return std::make_unique<softmax_kernel>(lengths, static_cast<std::uint64_t>(axis));
}

}  // namespace

kernel_ptr make_row_log_softmax(const graph::node_base& node, std::int64_t axis) {
  if (node.input_element_type(0) != core::element_type_f32 || !has_avx2_fma()) return nullptr;
  if (run_time_rows(node, axis)) return std::make_unique<row_log_softmax_kernel>();
  const core::partial_shape& shape = node.input_partial_shape(0);
  if (!core::partial_shape_is_static(shape)) return nullptr;
  const core::static_shape lengths = core::partial_shape_to_lengths(shape);
  const auto rank = static_cast<std::int64_t>(lengths.size());
  if (axis < 0) axis += rank;
  if (rank == 0 || axis != rank - 1) return nullptr;
  for (std::uint64_t n : lengths) {
    if (n == 0) return nullptr;
  }
  return std::make_unique<row_log_softmax_kernel>();
}

namespace {

kernel_ptr make_softmax_v1(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::normalized_exponential_op_v1*>(&node);
  kernel_ptr k = op != nullptr ? make_softmax(node, static_cast<std::int64_t>(op->axis())) : nullptr;
  return k != nullptr ? std::move(k) : make_host_evaluation_kernel(node);
}

kernel_ptr make_softmax_v8(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::normalized_exponential_op_v2*>(&node);
  kernel_ptr k = op != nullptr ? make_softmax(node, op->axis()) : nullptr;
  return k != nullptr ? std::move(k) : make_host_evaluation_kernel(node);
}

}  // namespace
}  // namespace inferium::compute::dnnl_other

void inferium::compute::norm::add_softmax_kernels(inferium::compute::kernel_table& table) {
  table.add("softmax", "opset1", inferium::compute::dnnl_other::make_softmax_v1);
  table.add("softmax", "opset8", inferium::compute::dnnl_other::make_softmax_v8);
}
