/*
 * Runs two kinds of f32 convolution directly on dense tensors and hands other operands to a
 * fallback kernel. The factories at the end test a geometry and build a kernel, which prepares its
 * own copy of the filter once. Each run then checks its operands, cuts the output into independent
 * items and shares them among parallel parts. An item computes plain sums first, by AVX2 blocks
 * over packed weights or by a matrix product over unfolded windows, and the bias and bounds follow
 * as a last sweep. Kernels hold no state that a run changes, so parts share only read-only members
 * and write separate output ranges.
 */
#include "inferium/compute/kernels/conv/window_conv.hpp"

#include <immintrin.h>
#include <oneapi/dnnl/dnnl.h>

#include <algorithm>
#include <utility>

#include "inferium/compute/kernels/conv/direct_row_conv.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::compute::dnnl_conv {

bool dense_f32_operands(const tensor_list& inputs, const core::static_shape& in_shape, tensor_list& outputs,
                        const core::static_shape& out_shape, const float*& x, float*& y) {
  // x and y are set only on the path that returns true; after false the caller must not use them.
  if (inputs.empty()) return false;
  const core::tensor_handle& in = inputs[0];
  if (!core::handle_is_set(in) || core::tensor_handle_element_type(in) != core::element_type_f32 ||
      core::tensor_handle_shape(in) != in_shape || !core::tensor_handle_is_dense(in))
    return false;
  // The output is requested only after the input has passed, so an unsuitable input reaches the
  // fallback with `outputs` untouched by this function.
  core::tensor_handle& out = output_shaped(outputs, 0, out_shape);
  if (!core::tensor_handle_is_dense(out)) return false;
  x = static_cast<const float*>(core::tensor_handle_data(in));
  y = static_cast<float*>(core::tensor_handle_data(out));
  return true;
}

namespace {

// row[j] = min(max(row[j] + bias, low), high) for j < n, the bias added when `biased` and the
// bounds taken when `bounded`; a NaN stays NaN, as std::min(std::max(v, low), high) keeps it.
__attribute__((target("avx2,fma"))) void bias_and_bounds_avx2(float* row, std::int64_t n, bool biased,
                                                              float bias, bool bounded, float low,
                                                              float high) {
  const __m256 b = _mm256_set1_ps(bias), lo = _mm256_set1_ps(low), hi = _mm256_set1_ps(high);
  std::int64_t j = 0;
  // With n = 19, two vectors cover elements 0 to 15 and the scalar loop below takes the last
  // three. Unaligned loads let a row start at any column.
  for (; j + 8 <= n; j += 8) {
    __m256 v = _mm256_loadu_ps(row + j);
    if (biased) v = _mm256_add_ps(v, b);
    // max and min give their second operand when either is NaN.
    if (bounded) v = _mm256_min_ps(hi, _mm256_max_ps(lo, v));
    _mm256_storeu_ps(row + j, v);
  }
  // The argument order matters here: std::max(v, low) and std::min(v, high) both return their
  // first argument when the comparison with a NaN is false, which matches the vector lanes above.
  for (; j < n; ++j) {
    float v = biased ? row[j] + bias : row[j];
    if (bounded) v = std::min(std::max(v, low), high);
    row[j] = v;
  }
}

}  // namespace

void bias_and_bounds(float* row, std::int64_t n, bool biased, float bias, bool bounded, float low,
                     float high) {
  if (!biased && !bounded) return;
  // The processor is queried on the first call only; initialization of a function-local static is
  // thread-safe, so parallel parts may arrive here together.
  static const bool avx2 = has_avx2_fma();
  if (avx2) {
    bias_and_bounds_avx2(row, n, biased, bias, bounded, low, high);
    return;
  }
  // Plain loop for processors without AVX2 and FMA. The strided kernel can get here, since its fit
  // test does not ask for those features.
  for (std::int64_t j = 0; j < n; ++j) {
    float v = biased ? row[j] + bias : row[j];
    if (bounded) v = std::min(std::max(v, low), high);
    row[j] = v;
  }
}

namespace {

// Output channels a group of the direct kernel computes together, and the columns of a block.
constexpr std::int64_t group_channels = 4;
// Four channels by three vectors make 12 accumulators; with three data vectors and one broadcast
// weight that is 16, the number of vector registers AVX2 has. A larger block would spill sums to
// memory inside the innermost loop.
constexpr std::int64_t block_vectors = 3;

// The sums of one block of output columns of G channels: V vectors of eight columns (the first
// `mask` lanes of one vector when Masked). `x` is the data at the block's first column of the
// output row's first data row, `w` the group's packed weights ([channel][row][tap][G]); `out[o]`
// the output row of channel o at the block's first column. Each sum runs over the channels, rows
// and taps in that order.
template <int G, int V, bool Masked>
__attribute__((target("avx2,fma"))) void window_block(const float* x, std::int64_t plane, std::int64_t width,
                                                      std::int64_t channels, std::int64_t rows,
                                                      std::int64_t taps, const float* w, __m256i mask,
                                                      float* const* out) {
  // The sums stay in these locals until every tap has been added, so the output is written once
  // per block and its earlier contents never matter.
  __m256 acc[G][V];
#pragma GCC unroll 4
  for (int o = 0; o < G; ++o)
#pragma GCC unroll 4
    for (int i = 0; i < V; ++i) acc[o][i] = _mm256_setzero_ps();
  for (std::int64_t c = 0; c < channels; ++c) {
    for (std::int64_t r = 0; r < rows; ++r) {
      const float* row = x + c * plane + r * width;
      // Weights are spaced by G, not by a fixed four, so the packing must use the same spacing.
      // For G = 4 and a 5x5 window, channel 1, row 2 starts at (1 * 5 + 2) * 5 * 4 = 140.
      const float* wr = w + (c * rows + r) * taps * G;
      for (std::int64_t t = 0; t < taps; ++t) {
        __m256 d[V];
#pragma GCC unroll 4
        // The data of a tap is loaded once and shared by all G channels. The furthest unmasked
        // read is output column out_width - 1 plus tap taps - 1, which is the last element of the
        // data row, so no load crosses into the next row.
        for (int i = 0; i < V; ++i)
          d[i] = Masked ? _mm256_maskload_ps(row + t + 8 * i, mask) : _mm256_loadu_ps(row + t + 8 * i);
#pragma GCC unroll 4
        for (int o = 0; o < G; ++o) {
          const __m256 weight = _mm256_broadcast_ss(wr + t * G + o);
#pragma GCC unroll 4
          for (int i = 0; i < V; ++i) acc[o][i] = _mm256_fmadd_ps(weight, d[i], acc[o][i]);
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int o = 0; o < G; ++o) {
#pragma GCC unroll 4
    for (int i = 0; i < V; ++i) {
      // Masked is a template argument, so this choice is settled at compile time and costs nothing
      // per block.
      if (Masked) {
        _mm256_maskstore_ps(out[o] + 8 * i, mask, acc[o][i]);
      } else {
        _mm256_storeu_ps(out[o] + 8 * i, acc[o][i]);
      }
    }
  }
}

// One output row of a group of G channels, left to right, then the bias and the bounds.
template <int G>
__attribute__((target("avx2,fma"))) void window_row(const float* x, std::int64_t plane, std::int64_t width,
                                                    std::int64_t channels, std::int64_t rows,
                                                    std::int64_t taps, const float* w, std::int64_t out_width,
                                                    const float* bias, bool bounded, float low, float high,
                                                    float* const* out) {
  float* at[G];
  // Must be called before each block: window_block writes from the start of the pointers it gets,
  // while `out` keeps the row starts for the bias pass at the end.
  const auto place = [&](std::int64_t col) {
    for (int o = 0; o < G; ++o) at[o] = out[o] + col;
  };
  // Only fills the parameter; the unmasked blocks do not read it.
  const __m256i all = _mm256_set1_epi32(-1);
  std::int64_t col = 0;
  // An output width of 45 goes as one block of 24, one of 16 and a masked one for the last 5
  // columns.
  for (; col + 8 * block_vectors <= out_width; col += 8 * block_vectors) {
    place(col);
    window_block<G, block_vectors, false>(x + col, plane, width, channels, rows, taps, w, all, at);
  }
  // Fewer than 24 columns remain, so one step of 16 and one of 8 are enough to leave at most 7.
  if (col + 16 <= out_width) {
    place(col);
    window_block<G, 2, false>(x + col, plane, width, channels, rows, taps, w, all, at);
    col += 16;
  }
  if (col + 8 <= out_width) {
    place(col);
    window_block<G, 1, false>(x + col, plane, width, channels, rows, taps, w, all, at);
    col += 8;
  }
  if (col < out_width) {
    // The last columns: lanes past the row are neither read nor written.
    place(col);
    // Lane i is selected when the number of remaining columns exceeds i: with 5 left, lanes 0 to 4
    // are all ones and lanes 5 to 7 are zero.
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(out_width - col)),
                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    window_block<G, 1, true>(x + col, plane, width, channels, rows, taps, w, mask, at);
  }
  // This waits until the whole row is summed, since the bounds apply to finished sums and not to
  // partial ones. A null `bias` means none is added.
  for (int o = 0; o < G; ++o)
    bias_and_bounds(out[o], out_width, bias != nullptr, bias != nullptr ? bias[o] : 0.0f, bounded, low, high);
}

// Holds the filter repacked for window_block, so the caller's filter is read only during
// construction. Running needs AVX2 and FMA, which the factory checks beforehand.
class wide_window_conv_kernel final : public kernel {
 public:
  wide_window_conv_kernel(const wide_window_geometry& g, const float* filter, std::vector<float> bias,
                          row_tail tail, kernel_ptr fallback)
      : g_(g), bias_(std::move(bias)), tail_(tail), fallback_(std::move(fallback)) {
    // Group k's weights at k * 4 * window values: [channel][row][tap][output channel of the group].
    const std::uint64_t window = g.in_channels * g.window_height * g.window_width;
    // Exactly the filter's size: a short last group is packed tightly, without padding up to four
    // channels.
    packed_.resize(g.out_channels * window);
    for (std::uint64_t first = 0; first < g.out_channels; first += group_channels) {
      // With 6 output channels the groups hold 4 and 2. For a window of 25 values the second
      // starts at 4 * 25 = 100, and its value k = 3 of channel o = 1 goes to group[3 * 2 + 1],
      // taken from filter[5 * 25 + 3].
      const std::uint64_t count = std::min<std::uint64_t>(group_channels, g.out_channels - first);
      float* group = packed_.data() + first * window;
      for (std::uint64_t o = 0; o < count; ++o)
        for (std::uint64_t k = 0; k < window; ++k) group[k * count + o] = filter[(first + o) * window + k];
    }
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    const core::static_shape in_shape{g_.batch, g_.in_channels, g_.in_height, g_.in_width};
    const core::static_shape out_shape{g_.batch, g_.out_channels, g_.out_height(), g_.out_width()};
    const float* x = nullptr;
    float* y = nullptr;
    // On false the fallback does the entire run; the two paths are never mixed within one output.
    if (!dense_f32_operands(inputs, in_shape, outputs, out_shape, x, y)) {
      fallback_->run(outputs, inputs, context);
      return;
    }
    const auto channels = static_cast<std::int64_t>(g_.in_channels);
    const auto outs = static_cast<std::int64_t>(g_.out_channels);
    const auto height = static_cast<std::int64_t>(g_.in_height),
               width = static_cast<std::int64_t>(g_.in_width);
    const auto rows = static_cast<std::int64_t>(g_.window_height),
               taps = static_cast<std::int64_t>(g_.window_width);
    const auto out_height = static_cast<std::int64_t>(g_.out_height());
    const auto out_width = static_cast<std::int64_t>(g_.out_width());
    // Rounded up so that a partial group counts: 6 channels give (6 + 3) / 4 = 2.
    const std::int64_t groups = (outs + group_channels - 1) / group_channels;
    const std::int64_t window = channels * rows * taps;
    const bool bounded = tail_.what == row_tail::kind::bounds;
    // One item: one output row of one group of one image.
    parallel_parts(static_cast<std::int64_t>(g_.batch) * groups * out_height, 1,
                   [&](std::int64_t begin, std::int64_t end) {
                     for (std::int64_t item = begin; item < end; ++item) {
                       // The output row varies fastest, then the group, then the image. With 10
                       // rows and 2 groups, item 37 is row 7 of group 1 of image 1. Distinct items
                       // write distinct rows, so parts need no locking.
                       const std::int64_t oy = item % out_height;
                       const std::int64_t k = item / out_height % groups;
                       const std::int64_t n = item / out_height / groups;
                       const std::int64_t first = k * group_channels;
                       const auto count = static_cast<int>(std::min(group_channels, outs - first));
                       // Row oy of the image's first channel; window_block reaches the window's
                       // later rows and the other channels from it by `width` and `plane`.
                       const float* xr = x + (n * channels * height + oy) * width;
                       // Every group before this one is full, so its weights start at its first
                       // channel times the window size, even when this group is short.
                       const float* w = packed_.data() + first * window;
                       // Only the first `count` entries are set, and window_row<count> reads no
                       // others.
                       float* at[group_channels];
                       for (int o = 0; o < count; ++o)
                         at[o] = y + ((n * outs + first + o) * out_height + oy) * out_width;
                       const float* b = bias_.empty() ? nullptr : bias_.data() + first;
                       const std::int64_t plane = height * width;
                       // Turns the run-time count, which is 1 to 4, into the template argument
                       // that fixes the block's shape; it must equal the count used for packing,
                       // or the weights would be read at the wrong spacing.
                       switch (count) {
                         case 1:
                           window_row<1>(xr, plane, width, channels, rows, taps, w, out_width, b, bounded,
                                         tail_.low, tail_.high, at);
                           break;
                         case 2:
                           window_row<2>(xr, plane, width, channels, rows, taps, w, out_width, b, bounded,
                                         tail_.low, tail_.high, at);
                           break;
                         case 3:
                           window_row<3>(xr, plane, width, channels, rows, taps, w, out_width, b, bounded,
                                         tail_.low, tail_.high, at);
                           break;
                         default:
                           window_row<4>(xr, plane, width, channels, rows, taps, w, out_width, b, bounded,
                                         tail_.low, tail_.high, at);
                           break;
                       }
                     }
                   });
  }

 private:
  wide_window_geometry g_;
  // Weights interleaved by the channels of each group; fixed after construction.
  std::vector<float> packed_;
  // Empty when there is no bias, otherwise one value per output channel.
  std::vector<float> bias_;
  row_tail tail_;
  kernel_ptr fallback_;
};

// Output positions of one unfolded range.
constexpr std::int64_t unfolded_positions = 128;

// Turns the convolution into matrix products, one for each range of output positions in an image.
// It keeps its own copy of the filter, so the caller's may go away after construction.
class strided_row_conv_kernel final : public kernel {
 public:
  strided_row_conv_kernel(const strided_row_geometry& g, const float* filter, std::vector<float> bias,
                          row_tail tail, kernel_ptr fallback)
      : g_(g),
        filter_(filter, filter + g.out_channels * g.in_channels * g.taps),
        bias_(std::move(bias)),
        tail_(tail),
        fallback_(std::move(fallback)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    const float* x = nullptr;
    float* y = nullptr;
    // False means the fallback has already produced the output, so nothing is left to do.
    if (!row_conv_operands(g_, outputs, inputs, context, *fallback_, x, y)) return;
    const auto channels = static_cast<std::int64_t>(g_.in_channels);
    const auto outs = static_cast<std::int64_t>(g_.out_channels);
    const auto in_length = static_cast<std::int64_t>(g_.in_length);
    const auto out_length = static_cast<std::int64_t>(g_.out_length);
    const auto taps = static_cast<std::int64_t>(g_.taps);
    const auto stride = static_cast<std::int64_t>(g_.stride);
    const auto dilation = static_cast<std::int64_t>(g_.dilation);
    const std::int64_t depth = channels * taps;
    // An output length of 300 gives three ranges, of 128, 128 and 44 positions.
    const std::int64_t ranges = (out_length + unfolded_positions - 1) / unfolded_positions;
    const bool bounded = tail_.what == row_tail::kind::bounds;
    parallel_parts(
        static_cast<std::int64_t>(g_.batch) * ranges, 1, [&](std::int64_t begin, std::int64_t end) {
          // Allocated once per part and reused by its items, so parts never share scratch. It is
          // sized for a full range; a shorter one uses only the front.
          std::vector<float> unfolded(static_cast<std::size_t>(depth * unfolded_positions));
          for (std::int64_t item = begin; item < end; ++item) {
            // With three ranges over a length of 300, item 5 is image 1, p0 = 256, count = 44.
            const std::int64_t n = item / ranges;
            const std::int64_t p0 = item % ranges * unfolded_positions;
            const std::int64_t count = std::min(unfolded_positions, out_length - p0);
            // Row (c, t) of the range: data position (p0 + j) * stride + t * dilation - padding of
            // channel c for column j, 0 outside the data.
            for (std::int64_t c = 0; c < channels; ++c) {
              const float* src = x + (n * channels + c) * in_length;
              for (std::int64_t t = 0; t < taps; ++t) {
                // Rows are `count` apart, not always 128, which must agree with the leading
                // dimension given to the product below.
                float* dst = unfolded.data() + (c * taps + t) * count;
                // The data position read by column 0, negative inside the leading padding. For
                // offset -5 and stride 4, columns 0 and 1 read -5 and -1, so lo = (5 + 3) / 4 = 2,
                // the first column at or past position 0.
                const std::int64_t offset = p0 * stride + t * dilation - g_.padding_begin;
                // Columns [lo, hi) read inside the data.
                const std::int64_t lo = offset >= 0 ? 0 : std::min(count, (-offset + stride - 1) / stride);
                // One past the last column inside the data, rounded up: with offset -5, stride 4
                // and length 16, hi = (16 + 5 + 3) / 4 = 6, as column 5 reads 15 and column 6
                // would read 19. Taking at least lo keeps the range from turning negative when no
                // column reads data.
                const std::int64_t hi =
                    offset >= in_length
                        ? 0
                        : std::max(lo, std::min(count, (in_length - offset + stride - 1) / stride));
                // The two fills and the copy together write all `count` columns, so nothing stays
                // from the item that used the scratch before.
                std::fill(dst, dst + lo, 0.0f);
                for (std::int64_t j = lo; j < hi; ++j) dst[j] = src[offset + j * stride];
                std::fill(dst + hi, dst + count, 0.0f);
              }
            }
            // Points at column p0 of the image's first output channel. The product steps by
            // out_length between channels, so ranges of one image fill separate columns of the
            // same rows.
            float* yr = y + n * outs * out_length + p0;
            // A row-major product of [outs, depth] by [depth, count]. The factor 0 for the old
            // output makes the result replace what was there instead of adding to it.
            const dnnl_status_t status = dnnl_sgemm('N', 'N', outs, count, depth, 1.0f, filter_.data(), depth,
                                                    unfolded.data(), count, 0.0f, yr, out_length);
            INFERIUM_CHECK(status == dnnl_success, "The product of a strided convolution's windows failed (",
                           status, ")");
            // Covers only this range's columns; the rest of each row belongs to other items, and
            // touching it would add the bias more than once.
            for (std::int64_t o = 0; o < outs; ++o)
              bias_and_bounds(yr + o * out_length, count, !bias_.empty(),
                              bias_.empty() ? 0.0f : bias_[static_cast<std::size_t>(o)], bounded, tail_.low,
                              tail_.high);
          }
        });
  }

 private:
  strided_row_geometry g_;
  // Each output channel's weights run by input channel and then tap, the same order as the
  // unfolded rows, so the copy serves as the left matrix without repacking.
  std::vector<float> filter_;
  std::vector<float> bias_;
  row_tail tail_;
  kernel_ptr fallback_;
};

}  // namespace

// Keeping the window within the data also stops the unsigned out_height() and out_width() from
// wrapping. By channels, 32 to 3 and 3 to 32 pass, while 32 to 32 does not.
bool wide_window_fits(const wide_window_geometry& g) {
  return has_avx2_fma() && g.batch > 0 && g.in_channels > 0 && g.out_channels > 0 &&
         (g.out_channels <= static_cast<std::uint64_t>(group_channels) || g.in_channels <= 4) &&
         g.window_height >= 5 && g.window_width >= 5 && g.window_height <= g.in_height &&
         g.window_width <= g.in_width;
}

kernel_ptr make_wide_window_conv_kernel(const wide_window_geometry& g, const float* filter,
                                        std::vector<float> bias, row_tail tail, kernel_ptr fallback) {
  // The tail must be ruled on here, because run treats any kind other than bounds as no tail at
  // all. A bias of the wrong length is refused since run indexes it by output channel.
  if (!wide_window_fits(g) || !bounds_at_most(tail) || filter == nullptr || fallback == nullptr ||
      (!bias.empty() && bias.size() != g.out_channels))
    return nullptr;
  return std::make_unique<wide_window_conv_kernel>(g, filter, std::move(bias), tail, std::move(fallback));
}

bool strided_row_fits(const strided_row_geometry& g) {
  // Between 5 and 15 input channels nothing fits. The cap on values per window holds a part's
  // scratch to 1024 * 128 floats, 512 KiB: 64 channels by 3 taps (192) pass, 64 by 17 (1088) do
  // not.
  return g.batch > 0 && g.in_channels > 0 && ((g.in_channels <= 4 && g.taps >= 8) || g.in_channels >= 16) &&
         g.out_channels > 0 && g.stride >= 2 && g.dilation >= 1 && g.in_channels * g.taps <= 1024 &&
         g.out_length > 0 && g.in_length > 0;
}

kernel_ptr make_strided_row_conv_kernel(const strided_row_geometry& g, const float* filter,
                                        std::vector<float> bias, row_tail tail, kernel_ptr fallback) {
  if (!strided_row_fits(g) || !bounds_at_most(tail) || filter == nullptr || fallback == nullptr ||
      (!bias.empty() && bias.size() != g.out_channels))
    return nullptr;
  // Tried only after the checks above, so both kernels start from the same accepted arguments; the
  // unfolding kernel takes what the direct one declines.
  if (direct_row_conv_fits(g))
    return make_direct_row_conv_kernel(g, filter, std::move(bias), tail, std::move(fallback));
  return std::make_unique<strided_row_conv_kernel>(g, filter, std::move(bias), tail, std::move(fallback));
}

}  // namespace inferium::compute::dnnl_conv
