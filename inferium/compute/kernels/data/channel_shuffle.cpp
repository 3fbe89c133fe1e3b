// The channel shuffle of a concatenation: `groups` inputs of one shape [N, K, ...] concatenated on
// their channels, seen as [N, groups, K, ...], the two middle axes swapped and seen as
// [N, groups * K, ...] again. Output channel k * groups + j is channel k of input j: one copy of
// each channel's plane, where the concatenation and the transpose copy each value twice.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute {

namespace {

class channel_shuffle_kernel final : public kernel {
 public:
  channel_shuffle_kernel(const core::static_shape& input_shape, std::uint64_t groups, std::uint64_t element_bytes)
      : groups_(groups), output_shape_(input_shape) {
    INFERIUM_CHECK(input_shape.size() >= 2 && groups >= 1, "a channel shuffle needs a batch and channel axis");
    batch_ = input_shape[0];
    channels_ = input_shape[1];
    plane_bytes_ = element_bytes;
    for (std::size_t axis = 2; axis < input_shape.size(); ++axis) plane_bytes_ *= input_shape[axis];
    output_shape_[1] = channels_ * groups;
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() >= groups_, "the channel shuffle takes ", groups_, " inputs");
    core::tensor_handle& out = output_shaped(outputs, 0, output_shape_);
    auto* to = static_cast<std::uint8_t*>(core::tensor_handle_data(out));
    const void* from[max_groups] = {};
    for (std::uint64_t j = 0; j < groups_; ++j) from[j] = core::tensor_handle_data(inputs[j]);
    // One item a channel plane of the output; a part copies 256 KiB at least (smaller copies over
    // several threads took longer than on one).
    const std::uint64_t planes = batch_ * channels_ * groups_;
    const std::uint64_t plane = plane_bytes_;
    const std::uint64_t groups = groups_;
    const std::uint64_t channels = channels_;
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, (std::uint64_t{1} << 18) / std::max<std::uint64_t>(1, plane)));
    parallel_parts(static_cast<std::int64_t>(planes), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto p = static_cast<std::uint64_t>(begin); p < static_cast<std::uint64_t>(end); ++p) {
        const std::uint64_t n = p / (channels * groups);
        const std::uint64_t c = p % (channels * groups);
        const std::uint64_t k = c / groups;
        const std::uint64_t j = c % groups;
        std::memcpy(to + p * plane, static_cast<const std::uint8_t*>(from[j]) + (n * channels + k) * plane, plane);
      }
    });
  }

  static constexpr std::uint64_t max_groups = 64;

 private:
  std::uint64_t groups_;
  core::static_shape output_shape_;
  std::uint64_t batch_ = 0;
  std::uint64_t channels_ = 0;
  std::uint64_t plane_bytes_ = 0;
};

}  // namespace

kernel_ptr make_channel_shuffle_kernel(const core::static_shape& input_shape, std::uint64_t groups,
                                       std::uint64_t element_bytes) {
  if (groups == 0 || groups > channel_shuffle_kernel::max_groups) return nullptr;
  return std::make_unique<channel_shuffle_kernel>(input_shape, groups, element_bytes);
}

}  // namespace inferium::compute
