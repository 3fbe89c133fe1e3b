// The mean over the two spatial axes that reads the blocked layout (blocked_channel_kernels.hpp).

#include "inferium/compute/kernels/blocked_channel_kernels.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/blocked_channel_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute::dnnl_other {
namespace {

// Averages each channel over height and width straight from data in the blocked layout, or hands
// the run to the plain kernel it owns. The choice rests on one flag, set through
// use_native_input_layout before a run and never cleared here, so later runs all read input 0 as
// blocked. The factory below admits only shapes for which the divisions in run are exact and
// nonzero.
class spatial_mean_kernel final : public kernel {
 public:
  spatial_mean_kernel(const core::static_shape& in, kernel_ptr plain)
      : in_(in), out_{in.at(0), in.at(1), 1, 1}, layout_(blocked_layout_of(in)), plain_(std::move(plain)) {}

  std::string native_input_layout(std::size_t index) const override {
    return index == 0 ? layout_ : std::string();
  }
  void use_native_input_layout(std::size_t index) override {
    if (index == 0) native_input_ = true;
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    if (!native_input_) {
      plain_->run(outputs, inputs, context);
      return;
    }
    core::tensor_handle& out = output_shaped(outputs, 0, out_);
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs.at(0)));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    const planes p(in_);
    const double scale = 1.0 / static_cast<double>(p.positions);
    // Channels divide evenly into blocks, so image and block collapse into one index: [2,16,7,7]
    // gives 2 * (16 / 8) = 4 groups.
    const std::uint64_t groups = p.batches * (p.channels / block);
    const auto least =
        static_cast<std::int64_t>(std::max<std::uint64_t>(1, least_part_values / (p.positions * block)));
    parallel_parts(static_cast<std::int64_t>(groups), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto g = static_cast<std::uint64_t>(begin); g < static_cast<std::uint64_t>(end); ++g) {
        // [N][C/8][P][8]: group g's positions one after the other, eight channels each.
        double total[block] = {};
        add_lanes(x + g * p.positions * block, p.positions, block, total);
        // With one output position per channel, blocked and plain order coincide: in that example
        // group 3 reads from float 3 * 49 * 8 = 1176 and writes y[24..31], channels 8 to 15 of
        // image 1.
        for (std::uint64_t k = 0; k < block; ++k) y[g * block + k] = static_cast<float>(total[k] * scale);
      }
    });
  }

 private:
  core::static_shape in_;
  core::static_shape out_;
  std::string layout_;
  kernel_ptr plain_;  // the reduction's own kernel, for the plain layout
  bool native_input_ = false;
};

}  // namespace

kernel_ptr make_spatial_mean_kernel(const core::static_shape& in, kernel_ptr plain) {
  // The rank test must come first, as it guards the indexing after it. Empty spatial axes would
  // make run divide by zero.
  if (in.size() != 4 || in[1] % block != 0 || in[1] == 0 || in[0] == 0 || in[2] * in[3] == 0) return plain;
  return std::make_unique<spatial_mean_kernel>(in, std::move(plain));
}

}  // namespace inferium::compute::dnnl_other
