// The mean and the maximum over the spatial axes that read the blocked layout
// (blocked_channel_kernels.hpp).

#include "inferium/compute/kernels/blocked_channel_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/blocked_channel_support.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute::dnnl_other {
namespace {

// Eight running maxima of `count` groups of eight values `stride` floats apart, as the plain
// reduction combines them (a value replaces the maximum only when greater, so a NaN is passed
// over), from the lowest float.
[[gnu::target("avx2")]] void max_lanes_avx2(const float* x, std::uint64_t count, std::uint64_t stride,
                                            float* maximum) {
  __m256 a = _mm256_set1_ps(std::numeric_limits<float>::lowest());
  __m256 b = a;
  std::uint64_t i = 0;
  // _mm256_max_ps(x, m) is x > m ? x : m.
  for (; i + 2 <= count; i += 2) {
    a = _mm256_max_ps(_mm256_loadu_ps(x + i * stride), a);
    b = _mm256_max_ps(_mm256_loadu_ps(x + (i + 1) * stride), b);
  }
  if (i < count) a = _mm256_max_ps(_mm256_loadu_ps(x + i * stride), a);
  alignas(32) float lanes[2][block];
  _mm256_store_ps(lanes[0], a);
  _mm256_store_ps(lanes[1], b);
  for (std::uint64_t k = 0; k < block; ++k)
    maximum[k] = lanes[1][k] > lanes[0][k] ? lanes[1][k] : lanes[0][k];
}

void max_lanes(const float* x, std::uint64_t count, std::uint64_t stride, float* maximum) {
  if (has_avx2()) {
    max_lanes_avx2(x, count, stride, maximum);
    return;
  }
  for (std::uint64_t k = 0; k < block; ++k) maximum[k] = std::numeric_limits<float>::lowest();
  for (std::uint64_t i = 0; i < count; ++i)
    for (std::uint64_t k = 0; k < block; ++k) {
      const float v = x[i * stride + k];
      if (v > maximum[k]) maximum[k] = v;
    }
}

// The blocked layout of [N,C] and one or two spatial axes as the convolutions name it.
std::string spatial_blocked_layout_of(const core::static_shape& shape) {
  if (shape.size() == 4) return blocked_layout_of(shape);
  const dnnl::memory::dims dims(shape.begin(), shape.end());
  const dnnl::memory::desc plain(dims, dnnl::memory::data_type::f32, dnnl::memory::format_tag::ncw);
  const dnnl::memory::desc blocked(dims, dnnl::memory::data_type::f32, dnnl::memory::format_tag::nCw8c);
  return dnnl_conv::native_layout_of(plain, blocked);
}

class spatial_reduction_kernel final : public kernel {
 public:
  spatial_reduction_kernel(const core::static_shape& in, core::static_shape out, bool maximum,
                           kernel_ptr plain)
      : in_(in),
        out_(std::move(out)),
        layout_(spatial_blocked_layout_of(in)),
        maximum_(maximum),
        plain_(std::move(plain)) {}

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
    std::uint64_t positions = 1;
    for (std::size_t axis = 2; axis < in_.size(); ++axis) positions *= in_[axis];
    const double scale = 1.0 / static_cast<double>(positions);
    const std::uint64_t groups = in_[0] * (in_[1] / block);
    const auto least =
        static_cast<std::int64_t>(std::max<std::uint64_t>(1, least_part_values / (positions * block)));
    parallel_parts(static_cast<std::int64_t>(groups), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto g = static_cast<std::uint64_t>(begin); g < static_cast<std::uint64_t>(end); ++g) {
        // [N][C/8][positions][8]: group g's positions one after the other, eight channels each.
        const float* group = x + g * positions * block;
        if (maximum_) {
          max_lanes(group, positions, block, y + g * block);
          continue;
        }
        double total[block] = {};
        add_lanes(group, positions, block, total);
        for (std::uint64_t k = 0; k < block; ++k) y[g * block + k] = static_cast<float>(total[k] * scale);
      }
    });
  }

 private:
  core::static_shape in_;
  core::static_shape out_;
  std::string layout_;
  bool maximum_;
  kernel_ptr plain_;  // the reduction's own kernel, for the plain layout
  bool native_input_ = false;
};

}  // namespace

kernel_ptr make_spatial_reduction_kernel(const core::static_shape& in, const core::static_shape& out,
                                         bool maximum, kernel_ptr plain) {
  if (in.size() < 3 || in.size() > 4 || in[1] % block != 0 || in[1] == 0 || in[0] == 0) return plain;
  std::uint64_t positions = 1;
  for (std::size_t axis = 2; axis < in.size(); ++axis) positions *= in[axis];
  if (positions == 0) return plain;
  return std::make_unique<spatial_reduction_kernel>(in, out, maximum, std::move(plain));
}

}  // namespace inferium::compute::dnnl_other
