// The product by one value per channel that reads and writes the blocked layout
// (blocked_channel_kernels.hpp).

#include "inferium/compute/kernels/blocked_channel_kernels.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/blocked_channel_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::compute::dnnl_other {
namespace {

// Multiplies 4-D f32 data by per-channel scales, eight channels at a time. The factories below
// accept only shapes that run can divide into whole groups, and run then works from the stored
// shape instead of reading shapes from its inputs. Input and output may each be blocked or plain,
// independently of each other.
class channel_scale_kernel final : public blocked_data_kernel {
 public:
  channel_scale_kernel(const core::static_shape& data, bool scale_per_batch, std::size_t data_index)
      : blocked_data_kernel(data_index, blocked_layout_of(data)), shape_(data), per_batch_(scale_per_batch) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 2, "a channel scale takes the data and the scales");
    core::tensor_handle& out = output_shaped(outputs, 0, shape_);
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[data_index_]));
    // With two inputs, 1 - data_index_ is the other one: data at 1 puts the scales at 0.
    const auto* s = static_cast<const float*>(core::tensor_handle_data(inputs[1 - data_index_]));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    const planes p(shape_);
    const std::uint64_t blocks = p.channels / block;
    const std::uint64_t groups = p.batches * blocks;
    // The division gives 0 when one group holds more than least_part_values values, so the minimum
    // is raised to one group.
    const auto least =
        static_cast<std::int64_t>(std::max<std::uint64_t>(1, least_part_values / (p.positions * block)));
    parallel_parts(static_cast<std::int64_t>(groups), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto g = static_cast<std::uint64_t>(begin); g < static_cast<std::uint64_t>(end); ++g) {
        const std::uint64_t n = g / blocks;
        // Groups run through all blocks of one batch item before the next. With 16 channels there
        // are 2 blocks, so g = 3 is batch item 1, block 1: its scales start at 16 + 8 = 24 per
        // batch, or at 8 when shared.
        const float* scales = s + (per_batch_ ? n * p.channels : 0) + (g % blocks) * block;
        // Element (channel k of the group, position q): blocked at (g P + q) 8 + k, plain at (g 8 + k) P + q.
        if (native_input_ && native_output_) {
          // In the blocked layout the eight channels of a position are adjacent, so the same two
          // vectors of four scales serve every position. The loads and stores need no alignment.
          const __m128 low = _mm_loadu_ps(scales);
          const __m128 high = _mm_loadu_ps(scales + 4);
          const float* from = x + g * p.positions * block;
          float* to = y + g * p.positions * block;
          for (std::uint64_t q = 0; q < p.positions; ++q) {
            _mm_storeu_ps(to + q * block, _mm_mul_ps(_mm_loadu_ps(from + q * block), low));
            _mm_storeu_ps(to + q * block + 4, _mm_mul_ps(_mm_loadu_ps(from + q * block + 4), high));
          }
          continue;
        }
        // At least one side is plain here, so the product also changes layout when the sides
        // differ. With P = 6, g = 1, k = 2, q = 3 the element is at 74 blocked and at 63 plain.
        for (std::uint64_t k = 0; k < block; ++k) {
          const float v = scales[k];
          for (std::uint64_t q = 0; q < p.positions; ++q) {
            y[group_element(native_output_, g, k, q, p.positions)] =
                x[group_element(native_input_, g, k, q, p.positions)] * v;
          }
        }
      }
    });
  }

 private:
  core::static_shape shape_;
  bool per_batch_;
};

}  // namespace

kernel_ptr make_channel_scale_kernel(const core::static_shape& data, const core::static_shape& scale,
                                     std::size_t data_index) {
  // Zero channels would pass the remainder test, and zero positions would make run divide by zero,
  // so both are refused.
  if (data.size() != 4 || data[1] % block != 0 || data[1] == 0 || data[0] == 0 || data[2] * data[3] == 0 ||
      data_index > 1)
    return nullptr;
  // The scale right-aligned onto the data: one value per channel, per batch item or for all.
  if (scale.size() > 4 || scale.size() < 3) return nullptr;
  // A scale of {16, 1, 1} has shift 1, so its channel axis is scale[0]; {2, 16, 1, 1} has shift 0
  // and uses scale[1].
  const std::size_t shift = 4 - scale.size();
  if (scale[1 - shift] != data[1] || scale[2 - shift] != 1 || scale[3 - shift] != 1) return nullptr;
  const bool per_batch = scale.size() == 4 && scale[0] != 1;
  if (per_batch && scale[0] != data[0]) return nullptr;
  return std::make_unique<channel_scale_kernel>(data, per_batch, data_index);
}

kernel_ptr make_channel_scale_kernel_of(const graph::node_base& node) {
  if (node.input_count() != 2 || node.output_count() != 1 ||
      node.output_element_type(0) != core::element_type_f32)
    return nullptr;
  for (std::uint64_t i = 0; i < 2; ++i) {
    if (node.input_element_type(i) != core::element_type_f32 ||
        !core::partial_shape_is_static(node.input_partial_shape(i)))
      return nullptr;
  }
  if (!core::partial_shape_is_static(node.output_partial_shape(0))) return nullptr;
  const core::static_shape out = node.output_static_shape(0);
  // The data must already have the output's shape, which excludes a product where broadcasting
  // enlarges it. Either input may qualify, and input 0 is tried first.
  for (std::size_t data = 0; data < 2; ++data) {
    if (node.input_static_shape(data) == out) {
      kernel_ptr k = make_channel_scale_kernel(out, node.input_static_shape(1 - data), data);
      if (k != nullptr) return k;
    }
  }
  return nullptr;
}

}  // namespace inferium::compute::dnnl_other
