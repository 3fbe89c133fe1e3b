// Batch normalisation with constant statistics that reads and writes the blocked layout
// (blocked_channel_kernels.hpp).

#include "inferium/compute/kernels/blocked_channel_kernels.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/blocked_channel_support.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/normalization/per_channel_vectors_ops.hpp"

namespace inferium::compute::dnnl_other {
namespace {

// Batch normalisation with constant statistics, y = x scale[c] + shift[c] over channel axis 1
// (scale = gamma / sqrt(variance + epsilon) and shift = beta - scale mean, worked out in double when
// the kernel is made), then the relus and clamps of a fused tail, each min(max(y, low), high). It
// reads and writes the plain layout, and for f32 [N, C, H, W] with C a multiple of 8 the blocked
// one too, each side on its own.
class channel_affine_kernel final : public blocked_data_kernel {
 public:
  struct range {
    float low, high;
  };

  channel_affine_kernel(const core::static_shape& shape, std::size_t data_index, std::vector<float> scale,
                        std::vector<float> shift, std::vector<range> tail)
      : blocked_data_kernel(data_index, whole_blocks_layout_of(shape)),
        shape_(shape),
        scale_(std::move(scale)),
        shift_(std::move(shift)),
        tail_(std::move(tail)) {
    channels_ = shape.at(1);
    outer_ = shape.at(0);
    inner_ = 1;
    for (std::size_t axis = 2; axis < shape.size(); ++axis) inner_ *= shape[axis];
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() > data_index_, "a batch normalisation takes the data and four vectors");
    core::tensor_handle& out = output_shaped(outputs, 0, shape_);
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[data_index_]));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    // Items: the rows of one channel (plain) or the groups of eight channels (blocked) of each
    // image, least_part_values a part at least.
    const bool blocked = native_input_ || native_output_;
    const std::uint64_t row = blocked ? inner_ * block : inner_;
    const std::uint64_t items = outer_ * (blocked ? channels_ / block : channels_);
    const auto least = static_cast<std::int64_t>(
        std::max<std::uint64_t>(1, least_part_values / std::max<std::uint64_t>(1, row)));
    parallel_parts(static_cast<std::int64_t>(items), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto item = static_cast<std::uint64_t>(begin); item < static_cast<std::uint64_t>(end); ++item) {
        if (!blocked) {
          const std::uint64_t c = item % channels_;
          const lanes all{_mm_set1_ps(scale_[c]), _mm_set1_ps(shift_[c])};
          affine(x + item * row, y + item * row, row, all, all);
        } else if (native_input_ && native_output_) {
          const std::uint64_t c = item % (channels_ / block) * block;
          affine(x + item * row, y + item * row, row, {_mm_loadu_ps(&scale_[c]), _mm_loadu_ps(&shift_[c])},
                 {_mm_loadu_ps(&scale_[c + 4]), _mm_loadu_ps(&shift_[c + 4])});
        } else {
          mixed(x, y, item);
        }
      }
    });
  }

 private:
  // `count` values, eight at a time: in the blocked layout groups of eight channels (`low` the
  // scales and shifts of the first four, `high` of the next four), in the plain one values of one
  // channel (all lanes alike, which the values past the last eight take).
  struct lanes {
    __m128 scale, shift;
  };
  void affine(const float* x, float* y, std::uint64_t count, lanes low, lanes high) const {
    std::uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
      __m128 a = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x + i), low.scale), low.shift);
      __m128 b = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(x + i + 4), high.scale), high.shift);
      for (const range& r : tail_) {
        a = dnnl_other::bounded_sse(a, _mm_set1_ps(r.low), _mm_set1_ps(r.high));
        b = dnnl_other::bounded_sse(b, _mm_set1_ps(r.low), _mm_set1_ps(r.high));
      }
      _mm_storeu_ps(y + i, a);
      _mm_storeu_ps(y + i + 4, b);
    }
    const float s = _mm_cvtss_f32(low.scale), t = _mm_cvtss_f32(low.shift);
    for (; i < count; ++i) y[i] = finish(x[i] * s + t);
  }

  float finish(float v) const {
    for (const range& r : tail_) v = dnnl_other::bounded(v, r.low, r.high);
    return v;
  }

  // Group g of eight channels when one side is blocked and the other plain.
  void mixed(const float* x, float* y, std::uint64_t g) const {
    const std::uint64_t first = g % (channels_ / block) * block;
    for (std::uint64_t k = 0; k < block; ++k) {
      const float s = scale_[first + k], t = shift_[first + k];
      for (std::uint64_t q = 0; q < inner_; ++q) {
        y[group_element(native_output_, g, k, q, inner_)] =
            finish(x[group_element(native_input_, g, k, q, inner_)] * s + t);
      }
    }
  }

  core::static_shape shape_;
  std::vector<float> scale_;
  std::vector<float> shift_;
  std::vector<range> tail_;
  std::uint64_t outer_ = 0, channels_ = 0, inner_ = 0;
};

}  // namespace

kernel_ptr make_batch_norm_kernel_of(const graph::node_base& node, const fused_tail* tail) {
  if (dynamic_cast<const ops::per_channel_vectors_op_common*>(&node) == nullptr || node.input_count() != 5 ||
      node.output_count() != 1 || !dnnl_conv::shapes_static(node))
    return nullptr;
  // The first version reads gamma, beta, the data, the mean and the variance; the later one the
  // data first.
  const std::size_t data_index =
      dynamic_cast<const ops::per_channel_vectors_op_v1*>(&node) != nullptr ? 2 : 0;
  const core::static_shape shape = node.input_static_shape(data_index);
  if (shape.size() < 2 || node.output_static_shape(0) != shape ||
      node.input_element_type(data_index) != core::element_type_f32 ||
      node.output_element_type(0) != core::element_type_f32 ||
      std::find(shape.begin(), shape.end(), std::uint64_t{0}) != shape.end())
    return nullptr;
  const std::uint64_t channels = shape[1];
  const float* vectors[4] = {};  // gamma, beta, mean, variance
  for (std::size_t i = 0, k = 0; i < 5; ++i) {
    if (i == data_index) continue;
    const graph::constant_node* constant = dnnl_conv::constant_input(node, i);
    const core::static_shape lengths = node.input_static_shape(i);
    std::uint64_t count = 1;
    for (std::uint64_t d : lengths) count *= d;
    if (constant == nullptr || node.input_element_type(i) != core::element_type_f32 || count != channels)
      return nullptr;
    vectors[k++] = static_cast<const float*>(constant->data());
  }
  const double epsilon = dynamic_cast<const ops::per_channel_vectors_op_common&>(node).epsilon();
  std::vector<float> scale(channels), shift(channels);
  for (std::uint64_t c = 0; c < channels; ++c) {
    const double a =
        static_cast<double>(vectors[0][c]) / std::sqrt(static_cast<double>(vectors[3][c]) + epsilon);
    scale[c] = static_cast<float>(a);
    shift[c] =
        static_cast<float>(static_cast<double>(vectors[1][c]) - a * static_cast<double>(vectors[2][c]));
  }
  std::vector<channel_affine_kernel::range> ranges;
  if (tail != nullptr) {
    for (const fused_operation& op : *tail) {
      if (op.what == fused_operation::kind::relu) {
        ranges.push_back({0.0f, std::numeric_limits<float>::infinity()});
      } else if (op.what == fused_operation::kind::clamp) {
        ranges.push_back({op.low, op.high});
      } else {
        return nullptr;
      }
    }
  }
  return std::make_unique<channel_affine_kernel>(shape, data_index, std::move(scale), std::move(shift),
                                                 std::move(ranges));
}

}  // namespace inferium::compute::dnnl_other
