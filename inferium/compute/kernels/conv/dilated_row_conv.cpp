/*
 * Computes a dilated 1-D convolution over plain channel rows as one matrix product per tap, each
 * product adding to the same output columns. The factory turns away arguments the kernel can't
 * run, hands geometries that the direct kernel fits to that one, and otherwise builds the class
 * here. Construction regroups the filter by tap once. Each run then only reads the members and
 * splits the images' output columns into tiles that threads fill independently, since no two tiles
 * share an output column of an image.
 */
#include "inferium/compute/kernels/conv/dilated_row_conv.hpp"

#include <oneapi/dnnl/dnnl.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "inferium/compute/kernels/conv/direct_row_conv.hpp"
#include "inferium/compute/kernels/conv/window_conv.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// Output columns of one item of a run: 256 columns of 64 channels hold 64 KiB.
constexpr std::int64_t tile_columns = 256;

class dilated_row_conv_kernel final : public kernel {
 public:
  dilated_row_conv_kernel(const dilated_row_geometry& g, const float* filter, std::vector<float> bias,
                          row_tail tail, kernel_ptr fallback)
      : g_(g), bias_(std::move(bias)), tail_(tail), fallback_(std::move(fallback)) {
    // Tap t's matrix [out, in], row-major.
    taps_.resize(g.taps * g.out_channels * g.in_channels);
    // The filter arrives as [out, in, taps], so one tap's weights lie `taps` floats apart, while
    // the product needs them contiguous. With 2 outputs, 3 inputs and 4 taps, the weight of o = 1,
    // i = 2, t = 1 moves from index 21 to 11.
    for (std::uint64_t t = 0; t < g.taps; ++t)
      for (std::uint64_t o = 0; o < g.out_channels; ++o)
        for (std::uint64_t i = 0; i < g.in_channels; ++i)
          taps_[(t * g.out_channels + o) * g.in_channels + i] = filter[(o * g.in_channels + i) * g.taps + t];
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    const float* x = nullptr;
    float* y = nullptr;
    if (!row_conv_operands(g_, outputs, inputs, context, *fallback_, x, y)) return;
    const auto ins = static_cast<std::int64_t>(g_.in_channels);
    const auto outs = static_cast<std::int64_t>(g_.out_channels);
    const auto in_length = static_cast<std::int64_t>(g_.in_length);
    const auto out_length = static_cast<std::int64_t>(g_.out_length);
    // Rounded up, so 600 columns make 3 tiles, the last covering 512 to 599. Item 4 is then tile 1
    // of image 1, starting at column 256.
    const std::int64_t tiles = (out_length + tile_columns - 1) / tile_columns;
    const bool bounded = tail_.what == row_tail::kind::bounds;
    // One item: a tile of output columns of one image, over all its output channels, whose values
    // stay in the core's cache from the bias through every tap's product to the bounds.
    parallel_parts(static_cast<std::int64_t>(g_.batch) * tiles, 1, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t n = item / tiles;
        const std::int64_t c0 = item % tiles * tile_columns;
        const std::int64_t c1 = std::min(out_length, c0 + tile_columns);
        const float* xn = x + n * ins * in_length;
        float* yn = y + n * outs * out_length;
        // The bias (or zeros) first; each tap's product then adds to it.
        for (std::int64_t o = 0; o < outs; ++o)
          std::fill(yn + o * out_length + c0, yn + o * out_length + c1,
                    bias_.empty() ? 0.0f : bias_[static_cast<std::size_t>(o)]);
        for (std::uint64_t t = 0; t < g_.taps; ++t) {
          // Output column w reads data column w + shift; the tile's columns where that lies in
          // the data.
          const std::int64_t shift = static_cast<std::int64_t>(t * g_.dilation) - g_.padding_begin;
          // Columns outside [first, last) would read padding, whose zeros add nothing. With
          // dilation 2, padding 2 and 10 data columns, tap 0 has shift -2 and starts at column 2,
          // while tap 2 has shift 2 and stops before column 8.
          const std::int64_t first = std::max(c0, -shift);
          const std::int64_t last = std::min(c1, in_length - shift);
          // A tap can fall wholly in the padding for this tile.
          if (last <= first) continue;
          // The leading dimensions are the full row lengths, so the product works in place on a
          // slice of columns. The beta of 1 keeps the bias and the earlier taps' sums.
          const dnnl_status_t status = dnnl_sgemm(
              'N', 'N', outs, last - first, ins, 1.0f, taps_.data() + t * g_.out_channels * g_.in_channels,
              ins, xn + first + shift, in_length, 1.0f, yn + first, out_length);
          INFERIUM_CHECK(status == dnnl_success, "The product of a dilated convolution's tap failed (",
                         status, ")");
        }
        // Bounds wait until every tap is added, as clamping a partial sum would change the result.
        // The bias is already in the sums.
        if (bounded) {
          for (std::int64_t o = 0; o < outs; ++o)
            bias_and_bounds(yn + o * out_length + c0, c1 - c0, false, 0.0f, true, tail_.low, tail_.high);
        }
      }
    });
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
  // A null fallback is refused because run dereferences it unconditionally.
  if (!bounds_at_most(tail) || filter == nullptr || fallback == nullptr || g.taps == 0 ||
      g.in_channels == 0 || g.out_channels == 0 || (!bias.empty() && bias.size() != g.out_channels))
    return nullptr;
  strided_row_geometry direct;
  direct.batch = g.batch;
  direct.in_channels = g.in_channels;
  direct.out_channels = g.out_channels;
  direct.in_length = g.in_length;
  direct.out_length = g.out_length;
  direct.taps = g.taps;
  direct.dilation = g.dilation;
  direct.padding_begin = g.padding_begin;
  // Tested before anything is moved, so the bias and the fallback are still intact for whichever
  // kernel is made.
  if (direct_row_conv_fits(direct))
    return make_direct_row_conv_kernel(direct, filter, std::move(bias), tail, std::move(fallback));
  return std::make_unique<dilated_row_conv_kernel>(g, filter, std::move(bias), tail, std::move(fallback));
}

}  // namespace inferium::compute::dnnl_conv
