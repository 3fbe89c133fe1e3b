// The squeeze-and-excitation step (squeeze_excitation.hpp). A run takes the means of the feature
// map's channels (8 channels at a time, over the run's threads: in float, added into double every
// 1,024 positions, as the spatial mean does), the two products of the pixel of means by the
// filters (the row products of row_product.hpp, the first with its activation), the gates, and
// then the product of the feature map by one value per channel (blocked_channel_kernels.hpp).

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/blocked_channel_kernels.hpp"
#include "inferium/compute/kernels/blocked_channel_support.hpp"
#include "inferium/compute/kernels/clamped_ramp_avx2.hpp"
#include "inferium/compute/kernels/conv/squeeze_excitation.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/matrix/row_product.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// What the row products run for tensors that are not dense: none are, the step's own buffers.
class dense_rows_only final : public kernel {
 public:
  void run(tensor_list&, const tensor_list&, const kernel_context&) const override {
    INFERIUM_THROW("the squeeze-and-excitation step's products take dense rows only");
  }
};

class squeeze_excitation_kernel final : public kernel {
 public:
  explicit squeeze_excitation_kernel(squeeze_excitation_work w)
      : work_(std::move(w)),
        shape_{static_cast<std::uint64_t>(work_.batch), static_cast<std::uint64_t>(work_.channels),
               static_cast<std::uint64_t>(work_.height), static_cast<std::uint64_t>(work_.width)},
        layout_(dnnl_other::blocked_layout_of(shape_)) {
    const auto c = static_cast<std::uint64_t>(work_.channels), s = static_cast<std::uint64_t>(work_.squeezed);
    row_tail first;
    if (work_.act == squeeze_excitation_work::activation::bounds)
      first = {row_tail::kind::bounds, work_.low, work_.high};
    if (work_.act == squeeze_excitation_work::activation::swish) first.what = row_tail::kind::swish;
    // The filter [out, in] holds the product's column n (output channel n) as its row n.
    reduce_ = make_row_product_kernel({1, s}, c, s, 1, work_.channels, work_.reduce_filter, work_.reduce_bias,
                                      first, std::make_unique<dense_rows_only>());
    expand_ = make_row_product_kernel({1, c}, s, c, 1, work_.squeezed, work_.expand_filter, work_.expand_bias,
                                      row_tail{}, std::make_unique<dense_rows_only>());
    scale_ = dnnl_other::make_channel_scale_kernel(shape_, {shape_[0], c, 1, 1}, 0);
    INFERIUM_CHECK(scale_ != nullptr, "the squeeze-and-excitation step takes whole blocks of 8 channels");
  }

  std::string native_output_layout() const override { return layout_; }
  std::string native_input_layout(std::size_t index) const override {
    return index == 0 ? layout_ : std::string();
  }
  void use_native_output_layout() override { scale_->use_native_output_layout(); }
  void use_native_input_layout(std::size_t index) override {
    if (index != 0) return;
    native_input_ = true;
    scale_->use_native_input_layout(0);
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    INFERIUM_CHECK(!inputs.empty() && core::tensor_handle_is_dense(inputs[0]),
                   "the squeeze-and-excitation step takes a dense feature map");
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const std::int64_t n_count = work_.batch, c = work_.channels, s = work_.squeezed;
    // The means, the squeezed values and the gates of every image, one after the other.
    std::vector<float> means(static_cast<std::size_t>(n_count * c)), squeezed(static_cast<std::size_t>(s));
    std::vector<float> gates(means.size());
    channel_means(x, means.data());
    const auto f32 = core::element_type_f32;
    for (std::int64_t n = 0; n < n_count; ++n) {
      float* mean = means.data() + n * c;
      float* gate = gates.data() + n * c;
      const core::tensor_handle filler = core::tensor_handle_wrap_memory(f32, {1}, mean);
      tensor_list reduce_out{
          core::tensor_handle_wrap_memory(f32, {1, static_cast<std::uint64_t>(s)}, squeezed.data())};
      reduce_->run(reduce_out,
                   {core::tensor_handle_wrap_memory(f32, {1, static_cast<std::uint64_t>(c)}, mean), filler},
                   context);
      tensor_list expand_out{core::tensor_handle_wrap_memory(f32, {1, static_cast<std::uint64_t>(c)}, gate)};
      expand_->run(
          expand_out,
          {core::tensor_handle_wrap_memory(f32, {1, static_cast<std::uint64_t>(s)}, squeezed.data()), filler},
          context);
    }
    gate_in_place(gates.data(), n_count * c);
    const core::tensor_handle gate_tensor =
        core::tensor_handle_wrap_memory(f32, {shape_[0], static_cast<std::uint64_t>(c), 1, 1}, gates.data());
    scale_->run(outputs, {inputs[0], gate_tensor}, context);
  }

 private:
  // The gates of `count` values in place.
  __attribute__((target("avx2,fma"))) void gate_in_place(float* v, std::int64_t count) const {
    const __m256 alpha = _mm256_set1_ps(static_cast<float>(work_.alpha));
    const __m256 beta = _mm256_set1_ps(static_cast<float>(work_.beta));
    for (std::int64_t i = 0; i < count; i += 8) {
      const std::int64_t lanes = std::min<std::int64_t>(8, count - i);
      const __m256i mask = dnnl_other::first_lanes_avx2(lanes);
      const __m256 x = _mm256_maskload_ps(v + i, mask);
      __m256 g;
      switch (work_.gate) {
        case squeeze_excitation_work::gate_kind::sigmoid:
          g = dnnl_other::sigmoid_avx2(x);
          break;
        case squeeze_excitation_work::gate_kind::hsigmoid:
          g = _mm256_div_ps(dnnl_other::clamped_ramp_avx2(x), _mm256_set1_ps(6.0f));
          break;
        default:
          g = dnnl_other::hard_sigmoid_avx2(x, alpha, beta);
          break;
      }
      _mm256_maskstore_ps(v + i, mask, g);
    }
  }

  // The mean of each channel of every image into means ([N][C]), over the run's threads by
  // groups of 8 channels.
  void channel_means(const float* x, float* means) const {
    const std::int64_t positions = work_.height * work_.width, groups = work_.batch * work_.channels / 8;
    const double scale = 1.0 / static_cast<double>(positions);
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(
        1, dnnl_other::least_part_values / static_cast<std::uint64_t>(positions * 8)));
    const bool blocked = native_input_;
    parallel_parts(groups, least, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t g = begin; g < end; ++g) {
        double total[8] = {};
        // Group g's values: blocked [P][8] from g P 8, plain [8][P] from g 8 P (each channel's
        // sums in the same order, in float, into double every 1,024 positions).
        const float* from = x + g * positions * 8;
        if (blocked) {
          dnnl_other::add_lanes(from, static_cast<std::uint64_t>(positions), 8, total);
        } else {
          for (int k = 0; k < 8; ++k)
            for (std::int64_t done = 0; done < positions; done += 1024) {
              float sum = 0.0f;
              for (std::int64_t q = done; q < std::min<std::int64_t>(positions, done + 1024); ++q)
                sum += from[k * positions + q];
              total[k] += sum;
            }
        }
        for (int k = 0; k < 8; ++k) means[g * 8 + k] = static_cast<float>(total[k] * scale);
      }
    });
  }

  squeeze_excitation_work work_;
  core::static_shape shape_;
  std::string layout_;
  kernel_ptr reduce_, expand_, scale_;
  bool native_input_ = false;
};

}  // namespace

kernel_ptr make_squeeze_excitation_kernel(squeeze_excitation_work work) {
  const auto sized = [](const std::vector<float>& v, std::int64_t n) {
    return v.empty() || static_cast<std::int64_t>(v.size()) == n;
  };
  if (!has_avx2_fma() || work.batch < 1 || work.channels < 8 || work.channels % 8 != 0 || work.squeezed < 1 ||
      work.height < 1 || work.width < 1 || work.reduce_filter == nullptr || work.expand_filter == nullptr ||
      !sized(work.reduce_bias, work.squeezed) || !sized(work.expand_bias, work.channels))
    return nullptr;
  return std::make_unique<squeeze_excitation_kernel>(std::move(work));
}

}  // namespace inferium::compute::dnnl_conv
