// Kernels of the normalisation operations that have no host evaluation: batch normalisation
// (both input orders), group normalisation, mean-variance normalisation with attribute axes, L2
// normalisation, local response normalisation and the logarithm of the normalised exponential;
// and the 16-bit floats of mean-variance normalisation with the axes as an input.
// Each computes in 32-bit floats (sums in double) over dense row-major data; 16-bit float
// tensors are widened and narrowed around the computation. Group normalisation and the
// mean-variance normalisation of trailing axes (instance normalisation) run over the run's threads.

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/blocked_channel_kernels.hpp"
#include "inferium/compute/kernels/norm/norm_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/node_text.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/math/single_axis_op.hpp"
#include "inferium/ops/normalization/axes_coefficient_op.hpp"
#include "inferium/ops/normalization/group_normalization_op.hpp"
#include "inferium/ops/normalization/mean_variance_norm_op.hpp"
#include "inferium/ops/normalization/normalize_l2_op.hpp"
#include "inferium/ops/normalization/per_channel_vectors_ops.hpp"

namespace inferium::compute::norm {
namespace {

// ---- batch normalisation ----
// y = (x - mean[c]) / sqrt(variance[c] + epsilon) * gamma[c] + beta[c] over channel axis 1.
class batch_norm_kernel final : public kernel {
 public:
  batch_norm_kernel(std::size_t data_index, double epsilon) : data_index_(data_index), epsilon_(epsilon) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    // The vectors in gamma, beta, mean, variance order around the data.
    std::size_t vector_index[4];
    for (std::size_t k = 0, j = 0; k < 5; ++k)
      if (k != data_index_) vector_index[j++] = k;
    const core::tensor_handle& data = inputs.at(data_index_);
    const core::static_shape& shape = core::tensor_handle_shape(data);
    INFERIUM_CHECK(shape.size() >= 2, "Batch normalisation needs data of rank 2 or more");
    const axis_split s = split_at_axis(shape, 1);
    const float_input x(data), gamma(inputs.at(vector_index[0])), beta(inputs.at(vector_index[1])),
        mean(inputs.at(vector_index[2])), variance(inputs.at(vector_index[3]));
    for (std::size_t k = 0; k < 4; ++k) {
      INFERIUM_CHECK(core::tensor_handle_element_count(inputs.at(vector_index[k])) == s.length,
                     "Batch normalisation needs one vector entry per channel");
    }
    std::vector<float> scale(s.length), shift(s.length);
    for (std::size_t c = 0; c < s.length; ++c) {
      const double a = static_cast<double>(gamma[c]) / std::sqrt(static_cast<double>(variance[c]) + epsilon_);
      scale[c] = static_cast<float>(a);
      shift[c] = static_cast<float>(static_cast<double>(beta[c]) - a * static_cast<double>(mean[c]));
    }
    float_output y(output_shaped(outputs, 0, shape));
    float* out = y.data();
    const float* in = x.data();
    // The rows of each channel over the run's threads.
    const auto least =
        static_cast<std::int64_t>(std::max<std::size_t>(1, 16384 / std::max<std::size_t>(1, s.inner)));
    parallel_parts(
        static_cast<std::int64_t>(s.outer * s.length), least, [&](std::int64_t begin, std::int64_t end) {
          for (auto row = static_cast<std::size_t>(begin); row < static_cast<std::size_t>(end); ++row) {
            const std::size_t c = row % s.length, base = row * s.inner;
            for (std::size_t i = 0; i < s.inner; ++i) out[base + i] = in[base + i] * scale[c] + shift[c];
          }
        });
    y.finish();
  }

 private:
  std::size_t data_index_;
  double epsilon_;
};

template <std::size_t data_index>
kernel_ptr make_batch_norm_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::per_channel_vectors_op_common*>(&node);
  if (op == nullptr || !is_float_kernel_type(node.input_element_type(data_index))) return nullptr;
  // Constant statistics of f32 data: the kernel over the run's threads, in the convolutions'
  // layout too.
  if (kernel_ptr k = dnnl_other::make_batch_norm_kernel_of(node, nullptr)) return k;
  return std::make_unique<batch_norm_kernel>(data_index, op->epsilon());
}

kernel_ptr make_fused_batch_norm_kernel(const graph::node_base& node, const fused_tail& tail) {
  return dnnl_other::make_batch_norm_kernel_of(node, &tail);
}

// ---- group normalisation ----
// Data [N, C, ...] in G groups of C / G channels: each (n, group) is centred by its mean and
// divided by sqrt(variance + epsilon) (the biased variance), then scaled and shifted per channel.
class group_norm_kernel final : public kernel {
 public:
  group_norm_kernel(std::int64_t groups, double epsilon) : groups_(groups), epsilon_(epsilon) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs.at(0));
    INFERIUM_CHECK(shape.size() >= 2, "Group normalisation needs data of rank 2 or more");
    const axis_split s = split_at_axis(shape, 1);
    const auto g = static_cast<std::size_t>(groups_);
    INFERIUM_CHECK(groups_ > 0 && s.length % g == 0, "Group normalisation cannot split ", s.length,
                   " channels into ", groups_, " groups");
    const float_input x(inputs.at(0)), scale(inputs.at(1)), bias(inputs.at(2));
    INFERIUM_CHECK(core::tensor_handle_element_count(inputs.at(1)) == s.length &&
                       core::tensor_handle_element_count(inputs.at(2)) == s.length,
                   "Group normalisation needs one scale and bias per channel");
    float_output y(output_shaped(outputs, 0, shape));
    const std::size_t per_group = s.length / g * s.inner;
    float* out_all = y.data();
    // The groups over the run's threads, 16 Ki elements a part at least.
    const auto least =
        static_cast<std::int64_t>(std::max<std::size_t>(1, 16384 / std::max<std::size_t>(1, per_group)));
    parallel_parts(static_cast<std::int64_t>(s.outer * g), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto item = static_cast<std::size_t>(begin); item < static_cast<std::size_t>(end); ++item) {
        const std::size_t k = item % g;
        const std::size_t base = item * per_group;
        const float* in = x.data() + base;
        double sum = 0;
        for (std::size_t i = 0; i < per_group; ++i) sum += in[i];
        const double mean = per_group != 0 ? sum / static_cast<double>(per_group) : 0.0;
        double squares = 0;
        for (std::size_t i = 0; i < per_group; ++i) {
          const double d = in[i] - mean;
          squares += d * d;
        }
        const double variance = per_group != 0 ? squares / static_cast<double>(per_group) : 0.0;
        const double inverse = 1.0 / std::sqrt(variance + epsilon_);
        float* out = out_all + base;
        for (std::size_t c = 0; c < s.length / g; ++c) {
          const std::size_t channel = k * (s.length / g) + c;
          // One scale and shift per channel, in double as the normalisation itself.
          const double a = inverse * scale[channel];
          const double shift = bias[channel] - mean * a;
          const float* from = in + c * s.inner;
          float* to = out + c * s.inner;
          for (std::size_t i = 0; i < s.inner; ++i) to[i] = static_cast<float>(from[i] * a + shift);
        }
      }
    });
    y.finish();
  }

 private:
  std::int64_t groups_;
  double epsilon_;
};

kernel_ptr make_group_norm_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::group_normalization_op*>(&node);
  if (op == nullptr || !is_float_kernel_type(node.input_element_type(0)) || op->group_count() <= 0)
    return nullptr;
  return std::make_unique<group_norm_kernel>(op->group_count(), op->normalization_epsilon());
}

// ---- mean-variance normalisation with attribute axes ----
// The axes are those of the node; when they were left for a rank not known when the model was
// built, they are filled here the way the node fills them: from axis 1 (across channels) or axis 2
// to the last. Epsilon is added to the variance under the square root.
class mvn_attr_axes_kernel final : public kernel {
 public:
  mvn_attr_axes_kernel(std::set<std::uint64_t> axes, bool across_channels, bool scale, double epsilon)
      : axes_(std::move(axes)), across_channels_(across_channels), scale_(scale), epsilon_(epsilon) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs.at(0));
    std::set<std::uint64_t> axes = axes_;
    if (axes.empty()) {
      for (std::uint64_t k = across_channels_ ? 1 : 2; k < shape.size(); ++k) axes.insert(k);
    }
    for (std::uint64_t a : axes)
      INFERIUM_CHECK(a < shape.size(), "The normalised axis ", a, " lies outside rank ", shape.size());
    const float_input x(inputs.at(0));
    float_output y(output_shaped(outputs, 0, shape));
    ops::mean_variance_norm_kernel(x.data(), y.data(), shape, axes, scale_, static_cast<float>(epsilon_), 0);
    y.finish();
  }

 private:
  std::set<std::uint64_t> axes_;
  bool across_channels_;
  bool scale_;
  double epsilon_;
};

kernel_ptr make_mvn_attr_axes_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::mean_variance_norm_attr_axes_op*>(&node);
  if (op == nullptr || !is_float_kernel_type(node.input_element_type(0))) return nullptr;
  return std::make_unique<mvn_attr_axes_kernel>(op->normalized_axes(), op->includes_channel_axis(),
                                                op->scale_by_deviation(), op->epsilon());
}

// ---- mean-variance normalisation with the axes as an input ----
// The operation evaluates f32 on the host; the 16-bit floats, which it takes too, run through that
// evaluation on f32 copies, rounded once when the result is narrowed.
class promoted_mvn_kernel final : public kernel {
 public:
  explicit promoted_mvn_kernel(const graph::node_base& node) : node_(node) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    if (!ops::evaluate_with_promoted_types(node_, outputs, inputs)) {
      INFERIUM_THROW("The host device could not compute ", node_text(node_));
    }
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const graph::node_base& node_;
};

// The per-channel tail that an instance normalisation's scale and shift make of the operations
// after it (execution_plan.cpp): a product by one value per channel, a sum with one value per
// channel, then max(x, 0), each optional; empty vectors when there is none. Applied to each
// normalised value in f32 in that order, as the separate operations compute it, so the result is
// the same to the bit.
struct channel_tail {
  std::vector<float> scale;
  std::vector<float> shift;
  bool relu = false;
  std::size_t channels = 0;    // of axis 1
  std::size_t inner_rows = 1;  // the rows per channel of one batch item (the unnormalised axes after 1)
};

// What a row's values become after its mean and deviation: float(x a + shift) in double, then the
// tail's product, sum and rectifier in f32 (w 1 and b 0 when the tail has none).
struct row_finish {
  double a = 1.0, shift = 0.0;
  bool scaled = false, shifted = false, relu = false;
  float w = 1.0f, b = 0.0f;

  float operator()(float x) const {
    float value = static_cast<float>(x * a + shift);
    if (scaled) value = value * w;
    if (shifted) value = value + b;
    if (relu) value = std::max(value, 0.0f);
    return value;
  }
};

// The sum and the sum of squares of a row in double: four partial sums of each, so that the
// additions do not wait for one another.
void row_sums_plain(const float* in, std::size_t length, double& sum, double& squares) {
  double sums[4] = {}, square_sums[4] = {};
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) {
      const double value = in[i + k];
      sums[k] += value;
      square_sums[k] += value * value;
    }
  }
  for (; i < length; ++i) {
    const double value = in[i];
    sums[0] += value;
    square_sums[0] += value * value;
  }
  sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  squares = (square_sums[0] + square_sums[1]) + (square_sums[2] + square_sums[3]);
}

// The same sums eight values at a time (two vectors of four doubles of each, then their lanes).
__attribute__((target("avx2,fma"))) void row_sums_avx2(const float* in, std::size_t length, double& sum,
                                                       double& squares) {
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), q0 = _mm256_setzero_pd(),
          q1 = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(in + i)), b = _mm256_cvtps_pd(_mm_loadu_ps(in + i + 4));
    s0 = _mm256_add_pd(s0, a);
    s1 = _mm256_add_pd(s1, b);
    q0 = _mm256_add_pd(q0, _mm256_mul_pd(a, a));
    q1 = _mm256_add_pd(q1, _mm256_mul_pd(b, b));
  }
  alignas(32) double lanes[4], square_lanes[4];
  _mm256_store_pd(lanes, _mm256_add_pd(s0, s1));
  _mm256_store_pd(square_lanes, _mm256_add_pd(q0, q1));
  for (; i < length; ++i) {
    const double value = in[i];
    lanes[0] += value;
    square_lanes[0] += value * value;
  }
  sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  squares = (square_lanes[0] + square_lanes[1]) + (square_lanes[2] + square_lanes[3]);
}

// to[k] = f(in[k]) eight values at a time, each by the same operations as row_finish's, in turn:
// the product and sum in double, rounded to f32, then the tail in f32 (max(0, v) keeps a NaN and
// -0 as std::max(v, 0.0f) does).
__attribute__((target("avx2,fma"))) void finish_row_avx2(const float* in, float* to, std::size_t length,
                                                         const row_finish& f) {
  const __m256d a = _mm256_set1_pd(f.a), shift = _mm256_set1_pd(f.shift);
  const __m128 w = _mm_set1_ps(f.w), b = _mm_set1_ps(f.b), zero = _mm_setzero_ps();
  std::size_t k = 0;
  for (; k + 4 <= length; k += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(in + k));
    __m128 value = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(x, a), shift));
    if (f.scaled) value = _mm_mul_ps(value, w);
    if (f.shifted) value = _mm_add_ps(value, b);
    if (f.relu) value = _mm_max_ps(zero, value);
    _mm_storeu_ps(to + k, value);
  }
  for (; k < length; ++k) to[k] = f(in[k]);
}

// Normalises `rows` rows of `length` values over the run's threads: each row's mean is taken away
// and, with `scale`, the difference divided by its deviation (epsilon inside or outside the square
// root), from sums in double; then the tail, when there is one. The rows with a tail and without
// one go through the same sums and the same rounding, so that the tail's values are those of the
// operations one after the other.
void normalize_rows(const float* x, float* y, std::size_t rows, std::size_t length, bool scale,
                    double epsilon, bool outside, const channel_tail* tail) {
  static const bool avx2 = has_avx2_fma();
  const auto least = static_cast<std::int64_t>(std::max<std::size_t>(1, 16384 / length));
  parallel_parts(static_cast<std::int64_t>(rows), least, [&](std::int64_t begin, std::int64_t end) {
    for (auto row = static_cast<std::size_t>(begin); row < static_cast<std::size_t>(end); ++row) {
      const float* in = x + row * length;
      float* to = y + row * length;
      // One pass over the row: the variance is the difference of the sums' means, which double
      // keeps for f32 data unless its mean dwarfs its spread by 1e6.
      double sum = 0.0, squares = 0.0;
      if (avx2) {
        row_sums_avx2(in, length, sum, squares);
      } else {
        row_sums_plain(in, length, sum, squares);
      }
      const double mean = sum / static_cast<double>(length);
      row_finish f;
      if (scale) {
        // Rounding can make the difference slightly negative, which is 0; a NaN (a row holding an
        // infinity or a NaN) stays NaN, so that the whole row is NaN as the host evaluation gives.
        double deviation = squares / static_cast<double>(length) - mean * mean;
        if (deviation < 0.0) deviation = 0.0;
        f.a = 1.0 / (outside ? std::sqrt(deviation) + epsilon : std::sqrt(deviation + epsilon));
      }
      f.shift = -mean * f.a;
      if (tail != nullptr) {
        const std::size_t channel = (row / tail->inner_rows) % tail->channels;
        f.scaled = !tail->scale.empty();
        f.shifted = !tail->shift.empty();
        f.relu = tail->relu;
        if (f.scaled) f.w = tail->scale[channel];
        if (f.shifted) f.b = tail->shift[channel];
      }
      if (avx2) {
        finish_row_avx2(in, to, length, f);
      } else {
        for (std::size_t k = 0; k < length; ++k) to[k] = f(in[k]);
      }
    }
  });
}

// The same over the run's threads, for f32 data whose normalised axes are the trailing ones (an
// instance normalisation's spatial axes, a layer normalisation's last): each row of those axes is
// one group, its mean and biased variance from sums in double. Other axes run through the host
// evaluation.
class threaded_mvn_kernel final : public kernel {
 public:
  threaded_mvn_kernel(const ops::mean_variance_norm_op& node, kernel_ptr fallback)
      : scale_(node.scale_by_deviation()),
        epsilon_(node.epsilon()),
        outside_(node.placement() != ops::epsilon_placement::inside_sqrt),
        fallback_(std::move(fallback)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs.at(0));
    const std::set<std::size_t> axes = normalized_axes(ops::tensor_int64_values(inputs.at(1)), shape.size());
    // The axes must be [first, rank) for some first.
    const std::size_t first = shape.size() - axes.size();
    bool trailing = !axes.empty();
    for (std::size_t a : axes) trailing = trailing && a >= first;
    if (!trailing || core::tensor_handle_element_type(inputs[0]) != core::element_type_f32) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    std::size_t rows = 1, length = 1;
    for (std::size_t k = 0; k < shape.size(); ++k) (k < first ? rows : length) *= shape[k];
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    if (rows * length == 0) return;
    normalize_rows(static_cast<const float*>(core::tensor_handle_data(inputs[0])),
                   static_cast<float*>(core::tensor_handle_data(out)), rows, length, scale_, epsilon_,
                   outside_, nullptr);
  }

 private:
  bool scale_;
  double epsilon_;
  bool outside_;
  kernel_ptr fallback_;
};

// An instance normalisation with its per-channel scale and shift (and a rectifier after them) as
// one step over dense f32 data of one static shape: the normalised axes are [first, rank), first
// 2 or more.
class channel_scaled_mvn_kernel final : public kernel {
 public:
  channel_scaled_mvn_kernel(core::static_shape shape, std::size_t first, bool scale, double epsilon,
                            bool outside, channel_tail tail)
      : shape_(std::move(shape)),
        scale_(scale),
        epsilon_(epsilon),
        outside_(outside),
        tail_(std::move(tail)) {
    for (std::size_t k = 0; k < shape_.size(); ++k) (k < first ? rows_ : length_) *= shape_[k];
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(core::tensor_handle_shape(inputs.at(0)) == shape_ &&
                       core::tensor_handle_element_type(inputs[0]) == core::element_type_f32 &&
                       core::tensor_handle_is_dense(inputs[0]),
                   "The scaled normalisation takes dense f32 data of the shape it was made for");
    core::tensor_handle& out = output_shaped(outputs, 0, shape_);
    if (rows_ * length_ == 0) return;
    normalize_rows(static_cast<const float*>(core::tensor_handle_data(inputs[0])),
                   static_cast<float*>(core::tensor_handle_data(out)), rows_, length_, scale_, epsilon_,
                   outside_, &tail_);
  }

 private:
  core::static_shape shape_;
  std::size_t rows_ = 1;
  std::size_t length_ = 1;
  bool scale_;
  double epsilon_;
  bool outside_;
  channel_tail tail_;
};

kernel_ptr make_mvn_axes_input_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::mean_variance_norm_op*>(&node);
  if (op == nullptr) return nullptr;
  if (node.has_evaluate()) {
    kernel_ptr fallback = make_host_evaluation_kernel(node);
    if (fallback == nullptr) return nullptr;
    return std::make_unique<threaded_mvn_kernel>(*op, std::move(fallback));
  }
  const core::element_type type = node.input_element_type(0);
  if (type != core::element_type_f16 && type != core::element_type_bf16) return nullptr;
  return std::make_unique<promoted_mvn_kernel>(node);
}

// ---- L2 normalisation ----
// y = x / sqrt(sum) with sum the sum of squares over the axes of input 1, where epsilon is either
// added to the sum or bounds it from below.
class normalize_l2_kernel final : public kernel {
 public:
  normalize_l2_kernel(float epsilon, ops::epsilon_mode mode) : epsilon_(epsilon), mode_(mode) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs.at(0));
    const std::set<std::size_t> axes = normalized_axes(ops::tensor_int64_values(inputs.at(1)), shape.size());
    std::size_t group_count = 0;
    const std::vector<std::size_t> groups = reduction_groups(shape, axes, group_count);
    const float_input x(inputs.at(0));
    std::vector<double> sums(group_count, 0.0);
    for (std::size_t i = 0; i < groups.size(); ++i) sums[groups[i]] += static_cast<double>(x[i]) * x[i];
    std::vector<double> inverse(group_count);
    for (std::size_t k = 0; k < group_count; ++k) {
      const double bounded = mode_ == ops::epsilon_mode::add
                                 ? sums[k] + epsilon_
                                 : std::max(sums[k], static_cast<double>(epsilon_));
      inverse[k] = 1.0 / std::sqrt(bounded);
    }
    float_output y(output_shaped(outputs, 0, shape));
    for (std::size_t i = 0; i < groups.size(); ++i)
      y.data()[i] = static_cast<float>(x[i] * inverse[groups[i]]);
    y.finish();
  }

 private:
  float epsilon_;
  ops::epsilon_mode mode_;
};

kernel_ptr make_normalize_l2_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::normalize_l2_op*>(&node);
  if (op == nullptr || !is_float_kernel_type(node.input_element_type(0))) return nullptr;
  return std::make_unique<normalize_l2_kernel>(op->epsilon(), op->mode());
}

// ---- local response normalisation ----
// y = x / (bias + alpha / size^k * sum)^beta, where sum is the sum of squares over a window of
// `size` positions along each of the k axes of input 1: size / 2 positions before the element and
// (size - 1) / 2 after it, cut at the edges.
class lrn_kernel final : public kernel {
 public:
  lrn_kernel(double alpha, double beta, double bias, std::int64_t size)
      : alpha_(alpha), beta_(beta), bias_(bias), size_(size) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs.at(0));
    const std::size_t rank = shape.size();
    const std::set<std::size_t> axes = normalized_axes(ops::tensor_int64_values(inputs.at(1)), rank);
    const float_input x(inputs.at(0));
    float_output y(output_shaped(outputs, 0, shape));
    std::size_t n = 1;
    for (std::uint64_t d : shape) n *= d;
    std::vector<std::size_t> strides(rank, 1);
    for (std::size_t k = rank; k-- > 1;) strides[k - 1] = strides[k] * shape[k];
    const std::int64_t before = size_ / 2, after = (size_ - 1) / 2;
    const double coefficient =
        alpha_ / std::pow(static_cast<double>(size_), static_cast<double>(axes.size()));
    const std::vector<std::size_t> window_axes(axes.begin(), axes.end());
    std::vector<std::int64_t> at(rank, 0), lo(window_axes.size()), hi(window_axes.size()),
        w(window_axes.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t rest = i;
      for (std::size_t k = 0; k < rank; ++k) {
        at[k] = static_cast<std::int64_t>(rest / strides[k]);
        rest %= strides[k];
      }
      // The window's corner offsets along the normalised axes, walked like an odometer.
      std::size_t origin = i;
      bool empty = false;
      for (std::size_t j = 0; j < window_axes.size(); ++j) {
        const std::size_t a = window_axes[j];
        lo[j] = std::max<std::int64_t>(0, at[a] - before);
        hi[j] = std::min<std::int64_t>(static_cast<std::int64_t>(shape[a]) - 1, at[a] + after);
        empty = empty || lo[j] > hi[j];
        origin -= static_cast<std::size_t>(at[a] - lo[j]) * strides[a];
        w[j] = lo[j];
      }
      double sum = 0;
      if (!empty) {
        std::size_t offset = origin;
        while (true) {
          sum += static_cast<double>(x[offset]) * x[offset];
          std::size_t j = window_axes.size();
          while (j-- > 0) {
            const std::size_t a = window_axes[j];
            if (w[j] < hi[j]) {
              ++w[j];
              offset += strides[a];
              break;
            }
            offset -= static_cast<std::size_t>(w[j] - lo[j]) * strides[a];
            w[j] = lo[j];
          }
          if (j == static_cast<std::size_t>(-1)) break;
        }
      }
      y.data()[i] = static_cast<float>(x[i] / std::pow(bias_ + coefficient * sum, beta_));
    }
    y.finish();
  }

 private:
  double alpha_, beta_, bias_;
  std::int64_t size_;
};

kernel_ptr make_lrn_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::axes_coefficient_op*>(&node);
  if (op == nullptr || !is_float_kernel_type(node.input_element_type(0)) || op->size_value() <= 0)
    return nullptr;
  return std::make_unique<lrn_kernel>(op->coefficient_1(), op->coefficient_2(), op->coefficient_3(),
                                      op->size_value());
}

// ---- log-softmax ----
// y = x - max - log(sum(exp(x - max))) along one axis.
class log_softmax_kernel final : public kernel {
 public:
  explicit log_softmax_kernel(std::int64_t axis) : axis_(axis) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs.at(0));
    const axis_split s = split_at_axis(shape, normalized_axis(axis_, shape.size()));
    const float_input x(inputs.at(0));
    float_output y(output_shaped(outputs, 0, shape));
    // Items: runs of up to 256 positions after the axis of each position before it, over the
    // run's threads; each position's values are computed alike however the items fall.
    constexpr std::size_t run = 256;
    const std::size_t runs = (s.inner + run - 1) / run;
    const float* x_data = x.data();
    float* y_data = y.data();
    const auto least =
        static_cast<std::int64_t>(std::max<std::size_t>(1, 16384 / std::max<std::size_t>(1, s.length * run)));
    parallel_parts(
        static_cast<std::int64_t>(s.outer * runs), least, [&](std::int64_t begin, std::int64_t end) {
          double top[run], sum[run];
          for (auto item = static_cast<std::size_t>(begin); item < static_cast<std::size_t>(end); ++item) {
            const std::size_t o = item / runs, first = item % runs * run, n = std::min(run, s.inner - first);
            const float* in = x_data + o * s.length * s.inner + first;
            float* out = y_data + o * s.length * s.inner + first;
            std::fill(top, top + n, -std::numeric_limits<double>::infinity());
            std::fill(sum, sum + n, 0.0);
            for (std::size_t c = 0; c < s.length; ++c)
              for (std::size_t i = 0; i < n; ++i)
                top[i] = std::max(top[i], static_cast<double>(in[c * s.inner + i]));
            for (std::size_t c = 0; c < s.length; ++c)
              for (std::size_t i = 0; i < n; ++i) sum[i] += std::exp(in[c * s.inner + i] - top[i]);
            for (std::size_t i = 0; i < n; ++i) sum[i] = top[i] + std::log(sum[i]);
            for (std::size_t c = 0; c < s.length; ++c)
              for (std::size_t i = 0; i < n; ++i)
                out[c * s.inner + i] = static_cast<float>(in[c * s.inner + i] - sum[i]);
          }
        });
    y.finish();
  }

 private:
  std::int64_t axis_;
};

kernel_ptr make_log_softmax_kernel(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::single_axis_op*>(&node);
  if (op == nullptr || !is_float_kernel_type(node.input_element_type(0))) return nullptr;
  if (kernel_ptr k = dnnl_other::make_row_log_softmax(node, op->axis())) return k;
  return std::make_unique<log_softmax_kernel>(op->axis());
}

}  // namespace
}  // namespace inferium::compute::norm

void inferium::compute::norm::add_normalization_kernels(inferium::compute::kernel_table& table) {
  table.add("batch_norm_inference", "opset1", inferium::compute::norm::make_batch_norm_kernel<2>);
  table.add("batch_norm_inference", "opset5", inferium::compute::norm::make_batch_norm_kernel<0>);
  table.add_fused("batch_norm_inference", "opset1", inferium::compute::norm::make_fused_batch_norm_kernel);
  table.add_fused("batch_norm_inference", "opset5", inferium::compute::norm::make_fused_batch_norm_kernel);
  table.add("group_normalization", "opset12", inferium::compute::norm::make_group_norm_kernel);
  table.add("mvn", "opset2", inferium::compute::norm::make_mvn_attr_axes_kernel);
  table.add("mvn", "opset6", inferium::compute::norm::make_mvn_axes_input_kernel);
  table.add("normalize_l2", "opset1", inferium::compute::norm::make_normalize_l2_kernel);
  table.add("lrn", "opset1", inferium::compute::norm::make_lrn_kernel);
  table.add("log_softmax", "opset5", inferium::compute::norm::make_log_softmax_kernel);
}

namespace inferium::compute {

kernel_ptr make_channel_scaled_mvn_kernel(const graph::node_base& node,
                                          const std::vector<std::int64_t>& given, std::vector<float> scale,
                                          std::vector<float> shift, bool relu) {
  const auto* op = dynamic_cast<const ops::mean_variance_norm_op*>(&node);
  if (op == nullptr || node.input_count() != 2 || node.input_element_type(0) != core::element_type_f32 ||
      !core::partial_shape_is_static(node.input_partial_shape(0)))
    return nullptr;
  const core::static_shape shape = node.input_static_shape(0);
  const std::set<std::size_t> axes = norm::normalized_axes(given, shape.size());
  const std::size_t first = shape.size() - axes.size();
  if (axes.empty() || first < 2) return nullptr;
  for (std::size_t a : axes) {
    if (a < first) return nullptr;
  }
  norm::channel_tail tail;
  tail.channels = shape[1];
  for (std::size_t k = 2; k < first; ++k) tail.inner_rows *= shape[k];
  if ((!scale.empty() && scale.size() != tail.channels) ||
      (!shift.empty() && shift.size() != tail.channels) || tail.channels == 0)
    return nullptr;
  tail.scale = std::move(scale);
  tail.shift = std::move(shift);
  tail.relu = relu;
  return std::make_unique<norm::channel_scaled_mvn_kernel>(
      shape, first, op->scale_by_deviation(), op->epsilon(),
      op->placement() != ops::epsilon_placement::inside_sqrt, std::move(tail));
}

}  // namespace inferium::compute
