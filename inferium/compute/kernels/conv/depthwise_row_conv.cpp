/*
 * Convolves every channel's row of an f32 batch with that channel's own one-dimensional filter, at
 * any stride and dilation the fit check admits. The factory returns a kernel only for a geometry
 * that passes this check, since the run relies on its limits without testing them again. A run
 * splits the rows among threads; each row is copied between zeros into a buffer of the thread,
 * summed tap by tap into the output, then given its bias and activation in place. Operands that
 * are not dense f32 of the expected shapes go to the fallback kernel instead.
 */
#include "inferium/compute/kernels/conv/depthwise_row_conv.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "inferium/compute/kernels/clamped_ramp_avx2.hpp"
#include "inferium/compute/kernels/conv/window_conv.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/exp_avx512.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// One past the last position of the data that an output row reads (past the data's end where
// the padding after it is read).
std::int64_t read_end(const strided_row_geometry& g) {
  // The last output's last tap, moved from padded to data coordinates. With 10 outputs, stride 1,
  // 3 taps, dilation 1 and padding 1 this is 9 + 2 - 1 + 1 = 11, so data of length 10 is followed
  // by one zero.
  return static_cast<std::int64_t>((g.out_length - 1) * g.stride + (g.taps - 1) * g.dilation) -
         g.padding_begin + 1;
}

// The length of a row's copy: the padding before the data, the data, and every position past it
// that an output reads.
std::int64_t padded_length(const strided_row_geometry& g) {
  // The maximum matters when the outputs stop short of the data's end: the whole row is copied
  // regardless, so the buffer must hold it.
  return std::max(read_end(g), static_cast<std::int64_t>(g.in_length)) + g.padding_begin;
}

// out[p] = sum over t of w[t] * row[p * stride + t * dilation] for p < n, the taps in order, one
// fused multiply-add each (eight positions a vector, the last ones alone: the same arithmetic).
__attribute__((target("avx2,fma"))) void sum_taps(const float* row, const float* w, std::int64_t taps,
                                                  std::int64_t stride, std::int64_t dilation, float* out,
                                                  std::int64_t n) {
  // The position carries on through the three loops: 27 outputs at stride 1 go as 16, 8 and 3
  // single ones. A vector's last lane belongs to an output below n, so its loads stay within the
  // padded row.
  std::int64_t p = 0;
  if (stride == 1) {
    for (; p + 16 <= n; p += 16) {
      __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
      for (std::int64_t t = 0; t < taps; ++t) {
        const __m256 weight = _mm256_broadcast_ss(w + t);
        const float* at = row + p + t * dilation;
        a = _mm256_fmadd_ps(weight, _mm256_loadu_ps(at), a);
        b = _mm256_fmadd_ps(weight, _mm256_loadu_ps(at + 8), b);
      }
      _mm256_storeu_ps(out + p, a);
      _mm256_storeu_ps(out + p + 8, b);
    }
    for (; p + 8 <= n; p += 8) {
      __m256 a = _mm256_setzero_ps();
      for (std::int64_t t = 0; t < taps; ++t)
        a = _mm256_fmadd_ps(_mm256_broadcast_ss(w + t), _mm256_loadu_ps(row + p + t * dilation), a);
      _mm256_storeu_ps(out + p, a);
    }
  }
  // Any stride other than 1 comes here with p still 0, as its neighbouring outputs do not read
  // adjacent elements.
  for (; p < n; ++p) {
    float sum = 0.0f;
    for (std::int64_t t = 0; t < taps; ++t) sum = std::fma(w[t], row[p * stride + t * dilation], sum);
    out[p] = sum;
  }
}

class depthwise_row_conv_kernel final : public kernel {
 public:
  // The filter is copied, in_channels runs of taps weights, so the caller's pointer need not
  // outlive the constructor.
  depthwise_row_conv_kernel(const strided_row_geometry& g, const float* filter, std::vector<float> bias,
                            row_tail tail, kernel_ptr fallback)
      : g_(g),
        filter_(filter, filter + g.in_channels * g.taps),
        bias_(std::move(bias)),
        tail_(tail),
        fallback_(std::move(fallback)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    const float* x = nullptr;
    float* y = nullptr;
    // The shapes are fixed at construction; x and y are used only once this check has succeeded.
    if (!dense_f32_operands(inputs, core::static_shape{g_.batch, g_.in_channels, g_.in_length}, outputs,
                            core::static_shape{g_.batch, g_.in_channels, g_.out_length}, x, y)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    const auto in_length = static_cast<std::int64_t>(g_.in_length);
    const auto out_length = static_cast<std::int64_t>(g_.out_length);
    const std::int64_t padded = padded_length(g_);
    // Images and channels form one flat list of rows: with 3 channels, row 4 is channel 1 of the
    // second image.
    const auto rows = static_cast<std::int64_t>(g_.batch * g_.in_channels);
    // Parts of some 64 Ki multiply-adds at least.
    const auto per_row = static_cast<std::int64_t>(g_.out_length * g_.taps);
    const bool bounded = tail_.what == row_tail::kind::bounds;
    parallel_parts(rows,
                   std::max<std::int64_t>(1, (std::int64_t{1} << 16) / std::max<std::int64_t>(1, per_row)),
                   [&](std::int64_t begin, std::int64_t end) {
                     // Taken inside the part, so that each thread fills its own buffer.
                     auto* copy = static_cast<float*>(thread_buffer(
                         buffer_slot::source, static_cast<std::size_t>(padded) * sizeof(float)));
                     for (std::int64_t r = begin; r < end; ++r) {
                       const std::int64_t c = r % static_cast<std::int64_t>(g_.in_channels);
                       // The row with zeros for the padding on both sides.
                       std::fill(copy, copy + g_.padding_begin, 0.0f);
                       std::copy(x + r * in_length, x + (r + 1) * in_length, copy + g_.padding_begin);
                       // The buffer still holds the previous row here, so the zeros have to be
                       // written again for each one.
                       std::fill(copy + g_.padding_begin + in_length, copy + padded, 0.0f);
                       float* out = y + r * out_length;
                       sum_taps(copy, filter_.data() + c * static_cast<std::int64_t>(g_.taps),
                                static_cast<std::int64_t>(g_.taps), static_cast<std::int64_t>(g_.stride),
                                static_cast<std::int64_t>(g_.dilation), out, out_length);
                       // The bias goes in before any activation below, which must see the complete
                       // sum. Low and high act as bounds only for the bounds tail; the hard
                       // sigmoid gate takes them as its own parameters.
                       bias_and_bounds(out, out_length, !bias_.empty(), bias_.empty() ? 0.0f : bias_[c],
                                       bounded, tail_.low, tail_.high);
                       if (tail_.what == row_tail::kind::swish) dnnl_other::swish_in_place(out, out_length);
                       if (tail_.what == row_tail::kind::hard_swish)
                         dnnl_other::in_place_avx2<dnnl_other::hard_swish_avx2>(out, out_length);
                       if (tail_.what == row_tail::kind::hard_sigmoid_gate)
                         dnnl_other::hard_sigmoid_gate_in_place_avx2(out, out_length, tail_.low, tail_.high);
                     }
                   });
  }

 private:
  strided_row_geometry g_;
  std::vector<float> filter_;
  std::vector<float> bias_;
  row_tail tail_;
  kernel_ptr fallback_;
};

}  // namespace

bool depthwise_row_fits(const strided_row_geometry& g) {
  // The zero checks also keep out_length - 1 and taps - 1 in the length formulas from wrapping
  // below zero.
  if (!has_avx2_fma() || g.batch == 0 || g.in_channels == 0 || g.out_channels != g.in_channels ||
      g.in_length == 0 || g.out_length == 0 || g.taps == 0 || g.stride == 0 || g.dilation == 0 ||
      g.padding_begin < 0)
    return false;
  // With each factor at most 2^24, the two products in read_end stay within 2^48 and their sum
  // fits a signed 64-bit integer, so the lengths below are computed without overflow.
  constexpr std::uint64_t most = std::uint64_t{1} << 24;
  if (g.in_length > most || g.out_length > most || g.taps > most || g.stride > most || g.dilation > most ||
      static_cast<std::uint64_t>(g.padding_begin) > most)
    return false;
  // The padded row: the data and every position the last output reads.
  return read_end(g) > 0 && static_cast<std::uint64_t>(padded_length(g)) <= 2 * most;
}

kernel_ptr make_depthwise_row_conv_kernel(const strided_row_geometry& g, const float* filter,
                                          std::vector<float> bias, row_tail tail, kernel_ptr fallback) {
  // A bias must be absent or hold one value per channel, because the run indexes it by channel. A
  // null result tells the caller that no kernel was made.
  if (!depthwise_row_fits(g) || filter == nullptr || fallback == nullptr ||
      (!bias.empty() && bias.size() != g.in_channels))
    return nullptr;
  return std::make_unique<depthwise_row_conv_kernel>(g, filter, std::move(bias), tail, std::move(fallback));
}

}  // namespace inferium::compute::dnnl_conv
