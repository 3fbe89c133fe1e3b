// The fused expansion and depthwise convolution (expanded_depthwise.hpp).
//
// Items: a block of 16 wide channels (or the last 8) of one image over a band of output rows. An
// item expands the rows of the data that the band's windows read, 6 pixels by 16 channels a
// product (the 1x1 products of blocked_conv_base.hpp), adds the bias and finishes each value (its
// bounds, swish or hard swish) as the fused tail of the 1x1 convolution does, into a table of its own
// ([blocks][rows][line][8]: of the 5x5 and 7x7 windows a line holds the row with its padding's zero pixels on
// either side, of the 3x3 one the row alone); then filters each of its blocks of 8 channels row by row
// (depthwise_rows.hpp). The bands are as many as keep
// every thread's share of items even at the least cost of the rows expanded twice (a band's
// first and last windows read a row of its neighbours').

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/conv/blocked_conv_base.hpp"
#include "inferium/compute/kernels/conv/depthwise_rows.hpp"
#include "inferium/compute/kernels/conv/expanded_depthwise.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// What runs tensors that are not dense: none do in a plan, so it refuses them.
class dense_only_kernel final : public kernel {
 public:
  void run(tensor_list&, const tensor_list&, const kernel_context&) const override {
    INFERIUM_THROW("the fused expansion and depthwise convolution takes dense tensors only");
  }
};

class expanded_depthwise_kernel final : public blocked_conv_kernel {
 public:
  explicit expanded_depthwise_kernel(expanded_depthwise_work w)
      : blocked_conv_kernel(conv_shape{w.batch, w.in_channels, w.wide, w.height, w.width, w.stride},
                            std::move(w.depthwise_bias), {}, 2, std::make_unique<dense_only_kernel>()),
        window_(w.window),
        margin_(w.window == 3 ? 0 : w.window / 2),
        expand_bias_(std::move(w.expand_bias)),
        expand_finish_(w.expand_tail),
        depthwise_finish_(w.depthwise_tail) {
    if (expand_bias_.empty()) expand_bias_.assign(static_cast<std::size_t>(s_.out_channels), 0.0f);
    expand_packed_.resize(static_cast<std::size_t>(s_.out_channels * s_.in_channels));
    pack_pointwise(w.expand_filter, s_.out_channels, s_.in_channels, s_.in_channels, s_.in_channels, 1,
                   expand_packed_.data());
    const std::int64_t taps = window_ * window_;
    weights_.assign(static_cast<std::size_t>(s_.out_channels * taps), 0.0f);
    for (std::int64_t c = 0; c < s_.out_channels; ++c)
      for (std::int64_t t = 0; t < taps; ++t)
        weights_[static_cast<std::size_t>(((c / 8) * taps + t) * 8 + c % 8)] =
            w.depthwise_filter[c * taps + t];
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    const float* x = blocked_data(static_cast<const float*>(core::tensor_handle_data(inputs[0])));
    // Sets of wide_blocks() wide blocks, a band of each an item.
    const std::int64_t per_set = wide_blocks() * block_out;
    const std::int64_t sets = (s_.out_channels + per_set - 1) / per_set;
    const std::int64_t bands = band_count(s_.batch * sets, host::parallel_thread_count());
    parallel_parts(s_.batch * sets * bands, 1, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t n = item / (sets * bands), set = item / bands % sets, band = item % bands;
        const std::int64_t first = band * out_height_ / bands, last = (band + 1) * out_height_ / bands;
        if (first < last) band_rows(x, n, set * wide_blocks(), first, last, y);
      }
    });
  }

 private:
  // The data in the blocked layout: as it is, or copied into the calling thread's buffer.
  const float* blocked_data(const float* x) const {
    if (native_input_) return x;
    const std::int64_t blocks = s_.in_channels / 8, plane = s_.height * s_.width;
    auto* to = static_cast<float*>(
        thread_buffer(buffer_slot::source, static_cast<std::size_t>(s_.batch * s_.in_channels * plane) * 4));
    parallel_parts(s_.batch * blocks, 1, [&](std::int64_t begin, std::int64_t end) {
      const channel_access from = access(false);
      for (std::int64_t item = begin; item < end; ++item) copy_block(from, x, item, to);
    });
    return to;
  }

  __attribute__((target("avx2,fma"))) void copy_block(const channel_access& from, const float* x,
                                                      std::int64_t item, float* to) const {
    const std::int64_t blocks = s_.in_channels / 8, plane = s_.height * s_.width;
    const float* image = x + from.image_start(item / blocks, s_.in_channels);
    float* block = to + item * plane * 8;
    for (std::int64_t q = 0; q < plane; ++q)
      _mm256_storeu_ps(block + q * 8, from.load(image + from.offset(item % blocks, q)));
  }

  // The wide blocks of 16 channels a band expands at once: two at AVX-512's width, each broadcast
  // value of the data then taken by two multiply-adds (quad_product_avx512).
  static std::int64_t wide_blocks() { return has_avx512() ? 2 : 1; }

  // Bands of output rows for `items` items a band on `threads` threads: the count of least cost,
  // a thread's share of items times the data rows an item expands, among those whose table of
  // expanded rows stays within a share of the core's cache (or a row a band).
  std::int64_t band_count(std::int64_t items, std::int64_t threads) const {
    constexpr std::int64_t table_bytes = 256 * 1024;
    std::int64_t best = out_height_, best_cost = -1;
    for (std::int64_t bands = 1; bands <= out_height_; ++bands) {
      const std::int64_t share = (items * bands + threads - 1) / threads;
      const std::int64_t rows = (out_height_ + bands - 1) / bands;
      const std::int64_t expanded = std::min(s_.height, (rows - 1) * s_.stride + window_);
      if (expanded * (s_.width + 2 * margin_) * 64 * wide_blocks() > table_bytes) continue;
      const std::int64_t cost = share * expanded;
      if (best_cost < 0 || cost < best_cost) {
        best = bands;
        best_cost = cost;
      }
    }
    return best;
  }

  // Output rows [first, last) of wide_blocks() wide blocks from j (16 channels each, or the last 8)
  // of image n.
  __attribute__((target("avx2,fma"))) void band_rows(const float* x, std::int64_t n, std::int64_t j,
                                                     std::int64_t first, std::int64_t last, float* y) const {
    const std::int64_t st = s_.stride, height = s_.height, width = s_.width, pad = window_ / 2;
    const std::int64_t top = std::max<std::int64_t>(0, first * st - pad);
    const std::int64_t bottom = std::min(height, (last - 1) * st - pad + window_);
    const std::int64_t line = width + 2 * margin_, plane = (bottom - top) * line;
    const int halves =
        static_cast<int>(std::min<std::int64_t>(2 * wide_blocks(), s_.out_channels / 8 - j * 2));
    auto* table = static_cast<float*>(
        thread_buffer(buffer_slot::scratchpad, static_cast<std::size_t>(halves * plane) * 32));
    expand(x + n * s_.in_channels * height * width, j, halves, top, bottom - top, table);
    const std::int64_t ow = out_width_;
    float* row_out = nullptr;
    if (!native_output_)
      row_out =
          static_cast<float*>(thread_buffer(buffer_slot::destination, static_cast<std::size_t>(ow) * 32));
    // Two output rows at once into the blocked output (depthwise_row_pair).
    const bool paired = native_output_ && depthwise_rows_paired(st);
    for (std::int64_t h = 0; h < halves; ++h) {
      const std::int64_t block = j * 2 + h;
      const float* rows_of = table + h * plane * 8;
      const float* weights = weights_.data() + block * window_ * window_ * 8;
      for (std::int64_t oy = first; oy < last; ++oy) {
        const float* rows[8];
        const std::int64_t count = paired && oy + 1 < last ? 2 : 1;
        for (std::int64_t dy = 0; dy < window_ + count - 1; ++dy) {
          const std::int64_t iy = oy * st + dy - pad;
          rows[dy] = iy >= 0 && iy < height ? rows_of + (iy - top) * line * 8 : nullptr;
        }
        float* out =
            native_output_ ? y + ((n * s_.out_channels / 8 + block) * out_height_ + oy) * ow * 8 : row_out;
        if (count == 2) {
          depthwise_row_pair(rows, window_, width, ow, weights, bias_.data() + block * 8, depthwise_finish_,
                             out, ow * 8);
          ++oy;
          continue;
        }
        depthwise_row(rows, window_, st, width, ow, weights, bias_.data() + block * 8, depthwise_finish_,
                      out);
        if (!native_output_) scatter_row(row_out, n, block, oy, y);
      }
    }
  }

  // Rows [top, top + rows) of the data of one image, expanded into the `halves` blocks of 8 from
  // wide block j (up to 4: of two wide blocks): the products, the bias and the finish, into `table`
  // ([halves][rows][line][8], the margins' pixels zero).
  void expand(const float* image, std::int64_t j, int halves, std::int64_t top, std::int64_t rows,
              float* table) const {
    if (halves == 3) {  // a whole wide block and a last block of 8
      expand(image, j, 2, top, rows, table);
      expand(image, j + 1, 1, top, rows, table + 2 * rows * (s_.width + 2 * margin_) * 8);
      return;
    }
    using kind = depthwise_finish::kind;
    const auto as = [&]<kind F>() {
      const auto between = [&]<bool Padded>() {
        if (halves == 4) {
          expand_wide<F, Padded, 2>(image, j, top, rows, table);
        } else if (halves == 2 && has_avx512()) {
          expand_wide<F, Padded, 1>(image, j, top, rows, table);
        } else if (halves == 2) {
          expand_as<F, 2, Padded>(image, j, top, rows, table);
        } else {
          expand_as<F, 1, Padded>(image, j, top, rows, table);
        }
      };
      if (margin_ == 0) {
        between.template operator()<false>();
      } else {
        between.template operator()<true>();
      }
    };
    with_depthwise_finish(expand_finish_.what, as);
  }

  // The same of finish F, V blocks of 8, rows between margins (Padded) or not.
  template <depthwise_finish::kind F, int V, bool Padded>
  __attribute__((target("avx2,fma"))) void expand_as(const float* image, std::int64_t j, std::int64_t top,
                                                     std::int64_t rows, float* table) const {
    const std::int64_t plane = s_.height * s_.width, width = s_.width, line = width + 2 * margin_;
    const std::int64_t count = rows * width, from = top * width, block_stride = rows * line * 8;
    const float* u = expand_packed_.data() + j * s_.in_channels * block_out;
    const __m256 low = _mm256_set1_ps(expand_finish_.low), high = _mm256_set1_ps(expand_finish_.high);
    __m256 bias[V];
    for (int h = 0; h < V; ++h) bias[h] = _mm256_loadu_ps(expand_bias_.data() + j * block_out + h * 8);
    alignas(32) float m[group_tiles * block_out];
    std::int64_t row = 0, column = 0;  // of position q, in a table of margins
    for (std::int64_t q = 0; q < count; q += group_tiles) {
      const int r_count = static_cast<int>(std::min(group_tiles, count - q));
      if (r_count == group_tiles) {
        // A whole group's sums finished in their registers: through the table of sums in memory
        // (a store and a load of each), MobileNet v2 took 7.59-7.76 ms a run on one thread at
        // AVX2's width, 7.41-7.60 so; MnasNet 7.85-8.01, 7.78-7.79.
        __m256 acc[group_tiles * V];
#pragma GCC unroll 12
        for (int i = 0; i < group_tiles * V; ++i) acc[i] = _mm256_setzero_ps();
        add_product_blocks<group_tiles, V>(acc, image + (from + q) * 8, 8, plane * 8, u, s_.in_channels / 8,
                                           nullptr);
#pragma GCC unroll 6
        for (int r = 0; r < group_tiles; ++r) {
          float* to = table + (Padded ? row * line + margin_ + column : q + r) * 8;
#pragma GCC unroll 2
          for (int h = 0; h < V; ++h)
            _mm256_storeu_ps(to + h * block_stride,
                             depthwise_finished<F>(_mm256_add_ps(acc[r * V + h], bias[h]), low, high));
          if constexpr (Padded) {
            if (++column == width) {
              column = 0;
              ++row;
            }
          }
        }
        continue;
      }
      products<V>[r_count](image + (from + q) * 8, 8, plane * 8, u, s_.in_channels / 8, m, nullptr);
      for (int r = 0; r < r_count; ++r) {
        float* to = table + (Padded ? row * line + margin_ + column : q + r) * 8;
#pragma GCC unroll 2
        for (int h = 0; h < V; ++h)
          _mm256_storeu_ps(
              to + h * block_stride,
              depthwise_finished<F>(_mm256_add_ps(_mm256_load_ps(m + (r * V + h) * 8), bias[h]), low, high));
        if constexpr (Padded) {
          if (++column == width) {
            column = 0;
            ++row;
          }
        }
      }
    }
    if constexpr (Padded) zero_margins(V * rows, table);
  }

  // expand_as of W whole blocks of 16 (V = 2) from j at AVX-512's width, in the same bits: two
  // groups of 6 positions at a time, each position's 16 sums of a block in one register; block
  // j + 1's halves follow block j's in the table.
  template <depthwise_finish::kind F, bool Padded, int W>
  __attribute__((target("avx512f,avx512dq,avx2,fma"))) void expand_wide(const float* image, std::int64_t j,
                                                                        std::int64_t top, std::int64_t rows,
                                                                        float* table) const {
    const std::int64_t plane = s_.height * s_.width, width = s_.width, line = width + 2 * margin_;
    const std::int64_t count = rows * width, from = top * width, block_stride = rows * line * 8;
    const std::int64_t blocks = s_.in_channels / 8;
    const float* u = expand_packed_.data() + j * s_.in_channels * block_out;
    const __m512 low = _mm512_set1_ps(expand_finish_.low), high = _mm512_set1_ps(expand_finish_.high);
    __m512 bias[W];
    for (int w = 0; w < W; ++w) bias[w] = _mm512_loadu_ps(expand_bias_.data() + (j + w) * block_out);
    // m[w] holds block j + w's sums of the positions, 12 at most.
    alignas(64) float m[W][2 * group_tiles * block_out];
    std::int64_t row = 0, column = 0;  // of position q, in a table of margins
    for (std::int64_t q = 0; q < count;) {
      const float* at = image + (from + q) * 8;
      int r_count = 2 * static_cast<int>(group_tiles);
      if (count - q >= r_count) {
        if constexpr (W == 2) {
          float* const out[4] = {m[0], m[0] + group_tiles * block_out, m[1], m[1] + group_tiles * block_out};
          const float* const none[4] = {};
          quad_product_avx512(at, at + group_tiles * 8, 8, plane * 8, u, u + s_.in_channels * block_out,
                              blocks, out, none, none);
        } else {
          pair_product_avx512(at, at + group_tiles * 8, 8, plane * 8, u, blocks, m[0],
                              m[0] + group_tiles * block_out);
        }
      } else {
        r_count = static_cast<int>(std::min(group_tiles, count - q));
        // Both blocks at once (blocks_product_avx512): MnasNet's steps over 7x7, 192 channels
        // expanded to 1,152 with their 5x5 depthwise convolutions, took 906-927 us in all on one
        // thread block by block, 858-887 so.
        if (W == 2 && r_count < group_tiles) {
          const float* const filters[2] = {u, u + s_.in_channels * block_out};
          float* const sums[2] = {m[0], m[W - 1]};
          blocks_products[2][r_count](at, 8, plane * 8, filters, blocks, sums, nullptr, nullptr);
        } else {
          for (int w = 0; w < W; ++w)
            products<2>[r_count](at, 8, plane * 8, u + w * s_.in_channels * block_out, blocks, m[w], nullptr);
        }
      }
      for (int r = 0; r < r_count; ++r) {
        float* to = table + (Padded ? row * line + margin_ + column : q + r) * 8;
        for (int w = 0; w < W; ++w) {
          const __m512 v = depthwise_finished512<F>(
              _mm512_add_ps(_mm512_load_ps(m[w] + r * block_out), bias[w]), low, high);
          _mm256_storeu_ps(to + 2 * w * block_stride, dnnl_other::low_half512(v));
          _mm256_storeu_ps(to + (2 * w + 1) * block_stride, dnnl_other::high_half512(v));
        }
        if constexpr (Padded) {
          if (++column == width) {
            column = 0;
            ++row;
          }
        }
      }
      q += r_count;
    }
    if constexpr (Padded) zero_margins(2 * W * rows, table);
  }

  // The margins of `rows` rows of a table of expanded rows, zero.
  void zero_margins(std::int64_t rows, float* table) const {
    const std::int64_t line = s_.width + 2 * margin_;
    for (std::int64_t r = 0; r < rows; ++r) {
      std::fill(table + r * line * 8, table + (r * line + margin_) * 8, 0.0f);
      std::fill(table + (r * line + margin_ + s_.width) * 8, table + (r + 1) * line * 8, 0.0f);
    }
  }

  // An output row of block `block` written into the plain layout.
  void scatter_row(const float* row, std::int64_t n, std::int64_t block, std::int64_t oy, float* y) const {
    const std::int64_t ow = out_width_, plane = out_height_ * ow;
    float* at = y + (n * s_.out_channels + block * 8) * plane + oy * ow;
    for (std::int64_t ox = 0; ox < ow; ++ox)
      for (std::int64_t k = 0; k < 8; ++k) at[k * plane + ox] = row[ox * 8 + k];
  }

  std::int64_t window_;               // of the depthwise convolution: 3, 5 or 7
  std::int64_t margin_;               // zero pixels before and after each row of the table
  std::vector<float> expand_packed_;  // [16-channel block][input channel][16], the last 8 [..][8]
  std::vector<float> expand_bias_;
  depthwise_finish expand_finish_;
  std::vector<float> weights_;  // [8-channel block][tap][8], the taps row by row
  depthwise_finish depthwise_finish_;
};

}  // namespace

bool expanded_depthwise_fits(const expanded_depthwise_work& w) {
  if (!has_avx2_fma()) return false;
  const auto sized = [](const std::vector<float>& v, std::int64_t n) {
    return v.empty() || static_cast<std::int64_t>(v.size()) == n;
  };
  return w.batch >= 1 && w.in_channels >= 8 && w.in_channels % 8 == 0 && w.wide >= 8 && w.wide % 8 == 0 &&
         (w.window == 3 || w.window == 5 || w.window == 7) && w.height >= 1 && w.width >= 1 &&
         (w.stride == 1 || w.stride == 2) && w.expand_filter != nullptr && w.depthwise_filter != nullptr &&
         sized(w.expand_bias, w.wide) && sized(w.depthwise_bias, w.wide);
}

kernel_ptr make_expanded_depthwise_kernel(expanded_depthwise_work work) {
  if (!expanded_depthwise_fits(work)) return nullptr;
  return std::make_unique<expanded_depthwise_kernel>(std::move(work));
}

}  // namespace inferium::compute::dnnl_conv
