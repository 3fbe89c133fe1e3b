// Reductions of f32 tensors over constant axes (sum, mean, max, min, product, sum of absolute
// values, root of the sum of squares). The walk folds the data into runs of reduced and kept axes
// and reads it once, a contiguous run at a time, with no memory besides the output and a tile of
// accumulators on the stack.
//
// A kept innermost run is folded a tile at a time over the reduced rows before it, each output
// element combining its elements in data order; sums accumulate there in double precision,
// where the host evaluation compensates float sums. A reduced innermost run of a sum, maximum or minimum
// is split over 16 lanes that are combined at the end of each block of the run, the block
// totals of the sums added in double precision. Float sums thus agree with the host evaluation
// within rounding, not bit for bit (the summation order differs); products keep the data order
// everywhere. Data whose shape is known only at run time takes the same walk, worked out at each
// run. Other element types and axes known only at run time go through the host evaluation, whose
// integer results are exact.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/blocked_channel_kernels.hpp"
#include "inferium/compute/kernels/blocked_channel_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/reduction/reduction_op_bases.hpp"
#include "inferium/ops/reference/reduction_kernels.hpp"
#include "inferium/ops/reference/reduction_walk.hpp"

namespace inferium::compute::dnnl_other {
namespace {

enum class reduction { sum, mean, max, min, product, abs_sum, root_sum_square };

constexpr std::uint64_t lanes = 16;
constexpr std::uint64_t block = 1024;

// The term a data element adds to a sum.
template <reduction R>
inline float term(float x) {
  if constexpr (R == reduction::abs_sum) return std::fabs(x);
  if constexpr (R == reduction::root_sum_square) return x * x;
  return x;
}

template <reduction R>
inline float combine(float a, float x) {
  if constexpr (R == reduction::max) return x > a ? x : a;
  if constexpr (R == reduction::min) return a > x ? x : a;
  if constexpr (R == reduction::product) return a * x;
  return a + term<R>(x);
}

template <reduction R>
constexpr float initial() {
  if constexpr (R == reduction::max) return std::numeric_limits<float>::lowest();
  if constexpr (R == reduction::min) return std::numeric_limits<float>::infinity();
  if constexpr (R == reduction::product) return 1.0f;
  return 0.0f;
}

template <reduction R>
constexpr bool is_sum() {
  return R == reduction::sum || R == reduction::mean || R == reduction::abs_sum;
}

// A reduced run folded into `acc` over 16 lanes (independent chains of vector additions).
template <reduction R>
[[gnu::always_inline]] inline float fold_run_body(float acc, const float* src, std::uint64_t n) {
  if constexpr (is_sum<R>() || R == reduction::root_sum_square) {
    double total = acc;
    for (std::uint64_t b = 0; b < n; b += block) {
      const std::uint64_t m = std::min(block, n - b);
      const float* p = src + b;
      float lane[lanes] = {};
      std::uint64_t j = 0;
      for (; j + lanes <= m; j += lanes)
        for (std::uint64_t k = 0; k < lanes; ++k) lane[k] += term<R>(p[j + k]);
      float part = 0.0f;
      for (; j < m; ++j) part += term<R>(p[j]);
      for (std::uint64_t k = 0; k < lanes; ++k) part += lane[k];
      total += part;
    }
    return static_cast<float>(total);
  } else if constexpr (R == reduction::product) {
    // In data order: products over lanes could overflow (or vanish) where the product of the run
    // in order does not.
    for (std::uint64_t j = 0; j < n; ++j) acc *= src[j];
    return acc;
  } else {
    float lane[lanes];
    for (std::uint64_t k = 0; k < lanes; ++k) lane[k] = initial<R>();
    std::uint64_t j = 0;
    for (; j + lanes <= n; j += lanes)
      for (std::uint64_t k = 0; k < lanes; ++k) lane[k] = combine<R>(lane[k], src[j + k]);
    for (; j < n; ++j) acc = combine<R>(acc, src[j]);
    for (std::uint64_t k = 0; k < lanes; ++k) acc = combine<R>(acc, lane[k]);
    return acc;
  }
}

// `rows` reduced rows of `length` kept elements folded into the output row, a tile of the row at
// a time, the rows in data order; sums accumulate in double precision (float sums of cancelling
// terms lose more than the op table's tolerance).
template <reduction R>
[[gnu::always_inline]] inline void fold_rows_body(float* out, const float* src, std::uint64_t rows,
                                                  std::uint64_t length) {
  using accumulator = std::conditional_t<is_sum<R>() || R == reduction::root_sum_square, double, float>;
  // 32 KB of accumulators: they stay in the first- or second-level cache, and each row's piece spans
  // several pages, which the hardware prefetcher follows.
  constexpr std::uint64_t tile = 32768 / sizeof(accumulator);
  for (std::uint64_t t = 0; t < length; t += tile) {
    const std::uint64_t m = std::min(tile, length - t);
    accumulator acc[tile];
    for (std::uint64_t j = 0; j < m; ++j) acc[j] = out[t + j];
    // Four rows a pass, combined into each accumulator in row order, so that the accumulators are
    // loaded and stored once per four rows.
    std::uint64_t r = 0;
    for (; r + 4 <= rows; r += 4) {
      const float* __restrict r0 = src + r * length + t;
      const float* __restrict r1 = r0 + length;
      const float* __restrict r2 = r1 + length;
      const float* __restrict r3 = r2 + length;
      if constexpr (std::is_same_v<accumulator, double>) {
        for (std::uint64_t j = 0; j < m; ++j) {
          acc[j] = acc[j] + static_cast<double>(term<R>(r0[j])) + static_cast<double>(term<R>(r1[j])) +
                   static_cast<double>(term<R>(r2[j])) + static_cast<double>(term<R>(r3[j]));
        }
      } else {
        for (std::uint64_t j = 0; j < m; ++j) {
          acc[j] = combine<R>(combine<R>(combine<R>(combine<R>(acc[j], r0[j]), r1[j]), r2[j]), r3[j]);
        }
      }
    }
    for (; r < rows; ++r) {
      const float* __restrict row = src + r * length + t;
      if constexpr (std::is_same_v<accumulator, double>) {
        for (std::uint64_t j = 0; j < m; ++j) acc[j] += static_cast<double>(term<R>(row[j]));
      } else {
        for (std::uint64_t j = 0; j < m; ++j) acc[j] = combine<R>(acc[j], row[j]);
      }
    }
    for (std::uint64_t j = 0; j < m; ++j) out[t + j] = static_cast<float>(acc[j]);
  }
}

// The two loops above compiled for AVX2 and for the baseline, chosen by what the processor has
// (cpu_features.hpp).

template <reduction R>
[[gnu::target("avx2")]] float fold_run_avx2(float acc, const float* src, std::uint64_t n) {
  return fold_run_body<R>(acc, src, n);
}
template <reduction R>
float fold_run_baseline(float acc, const float* src, std::uint64_t n) {
  return fold_run_body<R>(acc, src, n);
}
template <reduction R>
float fold_run(float acc, const float* src, std::uint64_t n) {
  return has_avx2() ? fold_run_avx2<R>(acc, src, n) : fold_run_baseline<R>(acc, src, n);
}

template <reduction R>
[[gnu::target("avx2")]] void fold_rows_avx2(float* out, const float* src, std::uint64_t rows,
                                            std::uint64_t length) {
  fold_rows_body<R>(out, src, rows, length);
}
template <reduction R>
void fold_rows_baseline(float* out, const float* src, std::uint64_t rows, std::uint64_t length) {
  fold_rows_body<R>(out, src, rows, length);
}
template <reduction R>
void fold_rows(float* out, const float* src, std::uint64_t rows, std::uint64_t length) {
  if (has_avx2()) {
    fold_rows_avx2<R>(out, src, rows, length);
  } else {
    fold_rows_baseline<R>(out, src, rows, length);
  }
}

template <reduction R>
void reduce(const ops::reduction_walk& walk, const float* data, float* out) {
  const std::uint64_t count = walk.out_count;
  for (std::uint64_t o = 0; o < count; ++o) out[o] = initial<R>();
  const std::size_t rank = walk.lengths.size();
  if (walk.inner_reduced && rank == 2) {
    // Rows of a kept axis, each folded whole into its own output (a pooling over the last axes):
    // over the run's threads, each row in the same order as on one thread. After a step of several
    // threads the rows lie in the caches of those threads' processors, and one thread reading them
    // all took 61 us where it took 35 after a step of one thread (128 rows of 2,000).
    const std::uint64_t inner = walk.inner;
    const auto least = static_cast<std::int64_t>(
        std::max<std::uint64_t>(1, least_part_values / std::max<std::uint64_t>(1, inner)));
    parallel_parts(static_cast<std::int64_t>(count), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto o = static_cast<std::uint64_t>(begin); o < static_cast<std::uint64_t>(end); ++o)
        out[o] = fold_run<R>(out[o], data + o * inner, inner);
    });
  } else if (walk.inner_reduced) {
    walk.for_each_outer(rank - 1, [&](std::uint64_t o, std::uint64_t i) {
      out[o] = fold_run<R>(out[o], data + i, walk.inner);
    });
  } else {
    // The folded axis before a kept innermost one is reduced.
    const std::size_t depth = rank >= 2 ? rank - 2 : 0;
    const std::uint64_t rows = rank >= 2 ? walk.lengths[rank - 2] : 1;
    walk.for_each_outer(
        depth, [&](std::uint64_t o, std::uint64_t i) { fold_rows<R>(out + o, data + i, rows, walk.inner); });
  }
  if constexpr (R == reduction::mean) {
    if (count != 0) {
      const float divisor = static_cast<float>(walk.total / count);
      for (std::uint64_t o = 0; o < count; ++o) out[o] = out[o] / divisor;
    }
  }
  if constexpr (R == reduction::root_sum_square) {
    for (std::uint64_t o = 0; o < count; ++o) out[o] = std::sqrt(out[o]);
  }
}

template <reduction R>
class reduce_kernel final : public kernel {
 public:
  reduce_kernel(const core::static_shape& shape, const std::set<std::uint64_t>& axes,
                core::static_shape out_shape)
      : walk_(shape, axes), out_shape_(std::move(out_shape)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape_);
    reduce<R>(walk_, static_cast<const float*>(core::tensor_handle_data(inputs.at(0))),
              static_cast<float*>(core::tensor_handle_data(out)));
  }

 private:
  ops::reduction_walk walk_;
  core::static_shape out_shape_;
};

// The same reduction of data whose shape is known only at run time (the boxes a detector keeps,
// say), of a static rank and constant axes: the walk is worked out at each run.
template <reduction R>
class run_time_reduce_kernel final : public kernel {
 public:
  run_time_reduce_kernel(std::size_t rank, std::set<std::uint64_t> axes, bool keep)
      : rank_(rank), axes_(std::move(axes)), keep_(keep) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(!inputs.empty() && core::tensor_handle_is_dense(inputs[0]) &&
                       core::tensor_handle_element_type(inputs[0]) == core::element_type_f32,
                   "a reduction of dense f32 data");
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    INFERIUM_CHECK(shape.size() == rank_, "a reduction made for data of rank ", rank_, " given rank ",
                   shape.size());
    const ops::reduction_walk walk(shape, axes_);
    core::tensor_handle& out = output_shaped(outputs, 0, ops::reduced_output_shape(shape, axes_, keep_));
    reduce<R>(walk, static_cast<const float*>(core::tensor_handle_data(inputs[0])),
              static_cast<float*>(core::tensor_handle_data(out)));
  }

 private:
  std::size_t rank_;
  std::set<std::uint64_t> axes_;
  bool keep_;
};

template <reduction R>
kernel_ptr make_reduce(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::reduction_op_base*>(&node);
  std::set<std::uint64_t> axes;
  if (op == nullptr || node.input_element_type(0) != core::element_type_f32 ||
      !core::partial_shape_rank_is_static(node.input_partial_shape(0)) ||
      !op->constant_reduction_axes(axes)) {
    return make_host_evaluation_kernel(node);
  }
  if (!core::partial_shape_is_static(node.input_partial_shape(0))) {
    return std::make_unique<run_time_reduce_kernel<R>>(
        core::partial_shape_static_rank(node.input_partial_shape(0)), std::move(axes),
        op->get_keep_reduced_axes());
  }
  const core::static_shape shape = core::partial_shape_to_lengths(node.input_partial_shape(0));
  const core::static_shape out_shape = ops::reduced_output_shape(shape, axes, op->get_keep_reduced_axes());
  kernel_ptr plain = std::make_unique<reduce_kernel<R>>(shape, axes, out_shape);
  // The global mean of a squeeze-and-excitation step and the global maximum over the points of a
  // PointNet, which may read the convolutions' layout.
  if constexpr (R == reduction::mean || R == reduction::max) {
    std::set<std::uint64_t> spatial;
    for (std::uint64_t axis = 2; axis < shape.size(); ++axis) spatial.insert(axis);
    if (shape.size() >= 3 && axes == spatial)
      return make_spatial_reduction_kernel(shape, out_shape, R == reduction::max, std::move(plain));
  }
  return plain;
}

}  // namespace
}  // namespace inferium::compute::dnnl_other

namespace r = inferium::compute::dnnl_other;
void inferium::compute::reduce::add_reduce_kernels(inferium::compute::kernel_table& table) {
  table.add("reduce_sum", "opset1", r::make_reduce<r::reduction::sum>);
  table.add("reduce_mean", "opset1", r::make_reduce<r::reduction::mean>);
  table.add("reduce_max", "opset1", r::make_reduce<r::reduction::max>);
  table.add("reduce_min", "opset1", r::make_reduce<r::reduction::min>);
  table.add("reduce_prod", "opset1", r::make_reduce<r::reduction::product>);
  table.add("reduce_l1", "opset4", r::make_reduce<r::reduction::abs_sum>);
  table.add("reduce_l2", "opset4", r::make_reduce<r::reduction::root_sum_square>);
}
