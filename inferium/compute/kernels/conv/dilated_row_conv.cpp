#include "inferium/compute/kernels/conv/dilated_row_conv.hpp"

#include <oneapi/dnnl/dnnl.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "inferium/compute/kernels/conv/window_conv.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

class dilated_row_conv_kernel final : public kernel {
 public:
  dilated_row_conv_kernel(const dilated_row_geometry& g, const float* filter, std::vector<float> bias,
                          row_tail tail, kernel_ptr fallback)
      : g_(g), bias_(std::move(bias)), tail_(tail), fallback_(std::move(fallback)) {
    // Tap t's matrix [out, in], row-major.
    taps_.resize(g.taps * g.out_channels * g.in_channels);
    for (std::uint64_t t = 0; t < g.taps; ++t)
      for (std::uint64_t o = 0; o < g.out_channels; ++o)
        for (std::uint64_t i = 0; i < g.in_channels; ++i)
          taps_[(t * g.out_channels + o) * g.in_channels + i] = filter[(o * g.in_channels + i) * g.taps + t];
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    const core::static_shape in_shape{g_.batch, g_.in_channels, g_.in_length};
    const core::static_shape out_shape{g_.batch, g_.out_channels, g_.out_length};
    const float* x = nullptr;
    float* y = nullptr;
    if (!dense_f32_operands(inputs, in_shape, outputs, out_shape, x, y)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    const std::uint64_t rows = g_.batch * g_.out_channels, length = g_.out_length;
    // The bias (or zeros) first; each tap's product then adds to it.
    parallel_parts(static_cast<std::int64_t>(rows), 1, [&](std::int64_t begin, std::int64_t end) {
      for (auto r = static_cast<std::uint64_t>(begin); r < static_cast<std::uint64_t>(end); ++r)
        std::fill(y + r * length, y + (r + 1) * length, bias_.empty() ? 0.0f : bias_[r % g_.out_channels]);
    });
    const auto in_length = static_cast<std::int64_t>(g_.in_length);
    const auto out_length = static_cast<std::int64_t>(g_.out_length);
    for (std::uint64_t n = 0; n < g_.batch; ++n) {
      const float* xn = x + n * g_.in_channels * g_.in_length;
      float* yn = y + n * g_.out_channels * g_.out_length;
      for (std::uint64_t t = 0; t < g_.taps; ++t) {
        // Output column w reads data column w + shift; the columns where that lies in the data.
        const std::int64_t shift = static_cast<std::int64_t>(t * g_.dilation) - g_.padding_begin;
        const std::int64_t first = std::max<std::int64_t>(0, -shift);
        const std::int64_t last = std::min<std::int64_t>(out_length, in_length - shift);
        if (last <= first) continue;
        dnnl_sgemm('N', 'N', static_cast<dnnl_dim_t>(g_.out_channels), static_cast<dnnl_dim_t>(last - first),
                   static_cast<dnnl_dim_t>(g_.in_channels), 1.0f,
                   taps_.data() + t * g_.out_channels * g_.in_channels,
                   static_cast<dnnl_dim_t>(g_.in_channels), xn + first + shift,
                   static_cast<dnnl_dim_t>(g_.in_length), 1.0f, yn + first,
                   static_cast<dnnl_dim_t>(g_.out_length));
      }
    }
    if (tail_.what == row_tail::kind::bounds) {
      const std::uint64_t count = rows * length;
      const float low = tail_.low, high = tail_.high;
      parallel_parts(static_cast<std::int64_t>((count + 4095) / 4096), 4,
                     [&](std::int64_t begin, std::int64_t end) {
                       const std::uint64_t from = static_cast<std::uint64_t>(begin) * 4096;
                       const std::uint64_t to = std::min(count, static_cast<std::uint64_t>(end) * 4096);
                       for (std::uint64_t i = from; i < to; ++i) y[i] = std::min(std::max(y[i], low), high);
                     });
    }
  }

 private:
  dilated_row_geometry g_;
  std::vector<float> taps_;
  std::vector<float> bias_;
  row_tail tail_;
  kernel_ptr fallback_;
};

}  // namespace

kernel_ptr make_dilated_row_conv_kernel(const dilated_row_geometry& g, const float* filter,
                                        std::vector<float> bias, row_tail tail, kernel_ptr fallback) {
  if (tail.what == row_tail::kind::swish || filter == nullptr || fallback == nullptr || g.taps == 0 ||
      g.in_channels == 0 || g.out_channels == 0 || (!bias.empty() && bias.size() != g.out_channels))
    return nullptr;
  return std::make_unique<dilated_row_conv_kernel>(g, filter, std::move(bias), tail, std::move(fallback));
}

}  // namespace inferium::compute::dnnl_conv
