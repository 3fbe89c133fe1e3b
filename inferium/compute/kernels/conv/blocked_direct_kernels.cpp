// The direct 3x3 convolution of the blocked layout (blocked_conv_kernels.hpp); the grouped ones are
// in grouped_conv_kernels.cpp.
//
// A direct 3x3 run reads the data of the blocked layout where it is (of another, it copies it into
// a table with a border of zeros first), then sums each segment of an output row over its taps. It
// sums each output's window directly, so an infinity or a NaN of the data reaches only the outputs
// whose windows read it.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_base.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// The keys of the direct kernel's packing of a filter: no oneDNN layout, a key of its own.
struct direct3x3_packing {
  dnnl::memory::desc plain, wanted;
};
direct3x3_packing direct3x3_packing_of(const conv_shape& s, std::int64_t taps_y = 3,
                                       std::int64_t taps_x = 3) {
  const std::int64_t ic = s.in_channels, oc = s.out_channels;
  return {dense_f32({oc, ic, taps_y, taps_x}), dense_f32({oc / block_out, ic, taps_y * taps_x, block_out})};
}

// The 3x3 convolution of padding 1 and stride 1 or 2, or of none, over a small image or a larger
// one in bands of output rows, directly (direct3x3_fits): a run reads the data of the blocked
// layout where it is (of another layout, it first copies it, block by block of 8 input channels,
// into a zero-bordered table [image][block][height + 2p][width + 2p][8], p the padding: of a
// dilation past 1 always), then goes by image, block of 16 output channels (or two) and band. An
// item's output rows go in segments of up to 7 pixels (6 at AVX2's width), each segment's sums in
// registers: for a few blocks of input channels at a time, whose weights (18 KiB) the core's cache
// keeps for all the segments, each segment adds the blocks' taps that read the data (the first and
// last rows and columns skip those of the border, which no tap reads). Each weight is so read from
// memory once a run, read ahead by the run before. ResNet's 512 channels over 7x7 took oneDNN's
// primitive 7.2 ms on one thread, 5.5 here, and 1.03 ms in ResNet-18's run on eight threads, 0.8
// here. Within SqueezeNet on eight threads, its expansions of 16 to 64 channels over 55x55 took the
// primitive 67-74 us, 55-66 here; 32 to 128 over 27x27 63-72, 45-50; 48 to 192 over 13x13 36-40,
// 23-26; 64 to 256 over 13x13 60-62, 35-39 (copying the data first cost each 5-13 us of them).
//
// Of another window of `taps_y` by `taps_x` taps (one row or one column of them: 1x7, 7x1, 1x3,
// 3x1; or 5x5), padded by half of it (the shape's own window 1), the same with the window's taps:
// where they reach past one column on either side they read a copy of the data with a border as
// wide, a column's read the blocked data where it is; the rows of taps that read the border alone
// are skipped.
class direct3x3_kernel final : public blocked_conv_kernel {
 public:
  // `lazily`: the filter is packed at the first run (packed_once).
  direct3x3_kernel(const conv_shape& s, std::int64_t taps_y, std::int64_t taps_x, const float* filter,
                   std::vector<float> bias, std::vector<conv_step> steps, std::size_t input_count,
                   kernel_ptr fallback, bool lazily = false)
      : blocked_conv_kernel(s, std::move(bias), std::move(steps), input_count, std::move(fallback)),
        taps_y_(taps_y),
        taps_x_(taps_x),
        pad_y_(s.window == 3 ? s.padding : taps_y / 2),
        pad_x_(s.window == 3 ? s.padding : taps_x / 2),
        filter_(filter) {
    if (!lazily) pack();
    row_segments_ = plan_row_segments();
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    pack();
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const float* added = added_tensor(inputs);
    // The data of the blocked layout is read where it is; of another, copied first into the tables
    // (a large image's blocks a share of their rows at a time).
    const channel_access from = access(native_input_);
    const bool in_place = from.blocked && from.row == 0 && s_.dilation == 1 && pad_x_ <= 1;
    const std::int64_t blocks = s_.in_channels / 8;
    const std::int64_t table = in_place ? 8 * s_.height * s_.width * s_.frames : padded_floats();
    const std::int64_t row = in_place ? s_.width * 8 : padded_width() * 8;
    const std::int64_t origin = in_place ? 0 : pad_y_ * row + pad_x_ * 8;
    float* padded = nullptr;
    if (!in_place) {
      padded = static_cast<float*>(
          thread_buffer(buffer_slot::source, static_cast<std::size_t>(s_.batch * blocks * table) * 4));
      const std::int64_t row_parts = std::clamp<std::int64_t>(s_.height * s_.width / 256, 1, s_.height);
      parallel_parts(s_.batch * blocks * row_parts, std::max<std::int64_t>(1, 256 / (s_.height * s_.width)),
                     [&](std::int64_t begin, std::int64_t end) {
                       for (std::int64_t item = begin; item < end; ++item) {
                         const std::int64_t image_block = item / row_parts, part = item % row_parts;
                         pad(x, image_block, part * s_.height / row_parts, (part + 1) * s_.height / row_parts,
                             padded + image_block * table);
                       }
                     });
    }
    const std::int64_t width = item_blocks(), sets = s_.out_channels / block_out / width;
    const std::int64_t bands = bands_of(s_.batch * sets, width);
    const std::int64_t band_rows = (out_height_ + bands - 1) / bands;
    parallel_parts(s_.batch * sets * bands, 1, [&](std::int64_t begin, std::int64_t end) {
      auto* sums = static_cast<float*>(thread_buffer(
          buffer_slot::scratchpad, static_cast<std::size_t>(width * band_rows * out_width_ * block_out) * 4));
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t set = item / bands, n = set / sets, j = set % sets * width, band = item % bands;
        const float* next = item + 1 < end ? filter_of((item + 1) / bands % sets * width) : nullptr;
        const source data{in_place ? x + from.image_start(n, s_.in_channels) : padded + n * blocks * table,
                          row, table, origin};
        sum_and_output(data, n, j, width, band * out_height_ / bands, (band + 1) * out_height_ / bands, next,
                       sums, added, y);
      }
    });
  }

 private:
  // Blocks of 8 input channels whose weights a segment's sums take at once, and the most pixels
  // of a segment: at AVX-512's width 7, at AVX2's 6, its 12 sums, the 2 weights and the data's
  // broadcast filling the 16 registers. Of 7 pixels the 14 sums and the 2 weights left no register
  // for the broadcast, and a sum went to the stack and back for every input channel: ResNet-18's
  // 512 channels over 7x7 took 2.73 ms a layer on one thread so, 2.60 now, its 256 to 512 of
  // stride 2 into 7x7 1.79 and 1.41.
  static constexpr std::int64_t run_blocks = 4;
  static constexpr int segment_pixels = 7;
  static constexpr int avx2_segment_pixels = 6;

  // The window's taps, and the padding before the data on each axis, as wide as the border of the
  // copied data.
  std::int64_t taps_y_, taps_x_, pad_y_, pad_x_;
  std::int64_t taps() const { return taps_y_ * taps_x_; }
  std::int64_t padded_width() const { return s_.width + 2 * pad_x_; }
  std::int64_t padded_floats() const { return (s_.height + 2 * pad_y_) * padded_width() * 8; }

  // Rows [first, last) of block b of image n (item n * blocks + b) of the data, in its layout, into
  // its table `to`, with the border of those rows (the top one's with the first row, the bottom
  // one's with the last).
  __attribute__((target("avx2,fma"))) void pad(const float* x, std::int64_t item, std::int64_t first,
                                               std::int64_t last, float* to) const {
    const std::int64_t blocks = s_.in_channels / 8, row = padded_width() * 8, dy = pad_y_, dx = pad_x_;
    const channel_access from = access(native_input_);
    const float* image = x + from.image_start(item / blocks, s_.in_channels);
    if (first == 0) std::fill(to, to + dy * row, 0.0f);
    if (last == s_.height) std::fill(to + (s_.height + dy) * row, to + (s_.height + 2 * dy) * row, 0.0f);
    for (std::int64_t iy = first; iy < last; ++iy) {
      float* line = to + (iy + dy) * row;
      std::fill(line, line + dx * 8, 0.0f);
      std::fill(line + (s_.width + dx) * 8, line + row, 0.0f);
      for (std::int64_t ix = 0; ix < s_.width; ++ix)
        _mm256_storeu_ps(line + (ix + dx) * 8,
                         from.load(image + from.offset(item % blocks, iy, ix, s_.width)));
    }
  }

  // One tap's products for the segment's pixels [Lo, Hi): their 8 input channels at `at` (pixel Lo's;
  // pixel r's (r - Lo) S * 8 floats on) times the tap's weights u ([input channel][16]).
  template <int R, int S, int Lo, int Hi>
  __attribute__((target("avx2,fma"), always_inline)) static void tap(__m256 (&acc)[R][2], const float* at,
                                                                     const float* u) {
    for (int k = 0; k < 8; ++k, u += 16) {
      const __m256 w0 = _mm256_loadu_ps(u), w1 = _mm256_loadu_ps(u + 8);
#pragma GCC unroll 7
      for (int r = Lo; r < Hi; ++r) {
        const __m256 b = _mm256_broadcast_ss(at + (r - Lo) * S * 8 + k);
        acc[r][0] = _mm256_fmadd_ps(b, w0, acc[r][0]);
        acc[r][1] = _mm256_fmadd_ps(b, w1, acc[r][1]);
      }
    }
  }

  // Where a segment's taps read the data: its rows of taps [ky_begin, ky_end) of the window's
  // ky_count, whether its first pixel's left taps and its last pixel's right taps read the
  // border, and its columns of taps [kx_begin, kx_end) (the others read the border alone).
  struct segment_taps {
    std::int64_t ky_begin, ky_end;
    bool first_left_out, last_right_out;
    std::int64_t ky_count;
    std::int64_t kx_begin, kx_end;
  };

  // The sums of a segment of R output pixels of stride S by 16 output channels over `count`
  // blocks of input channels: its first pixel's window starts `at` floats into the first block's
  // table `data` (its next row of taps `row` floats on, the next of the `across` taps of a row `gap`
  // floats on, the blocks' tables `table` apart; before the table's start where the window reads
  // the border, which the taps skip); u is the blocks' weights, [block][tap][input channel][16]
  // (`taps` a block). m holds the sums, [pixel][16] (added to when `Add`).
  // `ahead`, when not null, is read into the cache on the way, `lines` lines of 64 bytes a block.
  template <int R, int S, bool Add>
  __attribute__((target("avx2,fma"))) static void segment(const float* data, std::int64_t at,
                                                          std::int64_t row, std::int64_t gap,
                                                          std::int64_t across, std::int64_t table,
                                                          const float* u, std::int64_t count,
                                                          const segment_taps& taps, float* m,
                                                          const float* ahead, std::int64_t lines) {
    __m256 acc[R][2];
#pragma GCC unroll 7
    for (int r = 0; r < R; ++r)
      for (int h = 0; h < 2; ++h)
        acc[r][h] = Add ? _mm256_loadu_ps(m + (r * 2 + h) * 8) : _mm256_setzero_ps();
    const std::int64_t block_weights = taps.ky_count * across * 8 * block_out;
    for (std::int64_t block = 0; block < count; ++block, u += block_weights) {
      const float* table_start = data + block * table;
      if (ahead != nullptr) {
        for (std::int64_t l = 0; l < lines; ++l)
          _mm_prefetch(reinterpret_cast<const char*>(ahead + l * 16), _MM_HINT_T0);
        ahead += lines * 16;
      }
      for (std::int64_t ky = taps.ky_begin; ky < taps.ky_end; ++ky)
        for (std::int64_t kx = taps.kx_begin; kx < taps.kx_end; ++kx) {
          // The first pixel's left taps, where they read the border, from the second pixel's.
          const float* from = table_start + (at + ky * row + kx * gap);
          const float* w = u + (ky * across + kx) * 8 * block_out;
          if (kx == 0 && taps.first_left_out)
            tap<R, S, 1, R>(acc, from + S * 8, w);
          else if (kx == across - 1 && taps.last_right_out)
            tap<R, S, 0, R - 1>(acc, from, w);
          else
            tap<R, S, 0, R>(acc, from, w);
        }
    }
#pragma GCC unroll 7
    for (int r = 0; r < R; ++r)
      for (int h = 0; h < 2; ++h) _mm256_storeu_ps(m + (r * 2 + h) * 8, acc[r][h]);
  }

  // tap and segment at AVX-512's width: a pixel's 16 sums in one register, each output's terms
  // added in the same order; of W blocks of 16 output channels at once (u's blocks `next` floats
  // apart, m's a plane of sums apart), each broadcast value taken by W multiply-adds.
  template <int R, int S, int W, int Lo, int Hi>
  __attribute__((target("avx512f"), always_inline)) static void tap512(__m512 (&acc)[W][R], const float* at,
                                                                       const float* u, std::int64_t next) {
    for (int k = 0; k < 8; ++k, u += 16) {
      __m512 w[W];
#pragma GCC unroll 4
      for (int b = 0; b < W; ++b) w[b] = _mm512_loadu_ps(u + b * next);
#pragma GCC unroll 7
      for (int r = Lo; r < Hi; ++r) {
        const __m512 x = _mm512_set1_ps(at[(r - Lo) * S * 8 + k]);
#pragma GCC unroll 4
        for (int b = 0; b < W; ++b) acc[b][r] = _mm512_fmadd_ps(x, w[b], acc[b][r]);
      }
    }
  }

  template <int R, int S, bool Add, int W>
  __attribute__((target("avx512f"))) static void segment512(
      const float* data, std::int64_t at, std::int64_t row, std::int64_t gap, std::int64_t across,
      std::int64_t table, const float* u, std::int64_t count, const segment_taps& taps, float* m,
      const float* ahead, std::int64_t lines, std::int64_t next, std::int64_t plane) {
    __m512 acc[W][R];
#pragma GCC unroll 4
    for (int b = 0; b < W; ++b)
#pragma GCC unroll 7
      for (int r = 0; r < R; ++r)
        acc[b][r] = Add ? _mm512_loadu_ps(m + b * plane * block_out + r * 16) : _mm512_setzero_ps();
    const std::int64_t block_weights = taps.ky_count * across * 8 * block_out;
    for (std::int64_t block = 0; block < count; ++block, u += block_weights) {
      const float* table_start = data + block * table;
      if (ahead != nullptr) {
#pragma GCC unroll 4
        for (int b = 0; b < W; ++b)
          for (std::int64_t l = 0; l < lines; ++l)
            _mm_prefetch(reinterpret_cast<const char*>(ahead + b * next + l * 16), _MM_HINT_T0);
        ahead += lines * 16;
      }
      for (std::int64_t ky = taps.ky_begin; ky < taps.ky_end; ++ky)
        for (std::int64_t kx = taps.kx_begin; kx < taps.kx_end; ++kx) {
          // The first pixel's left taps, where they read the border, from the second pixel's.
          const float* from = table_start + (at + ky * row + kx * gap);
          const float* w = u + (ky * across + kx) * 8 * block_out;
          if (kx == 0 && taps.first_left_out)
            tap512<R, S, W, 1, R>(acc, from + S * 8, w, next);
          else if (kx == across - 1 && taps.last_right_out)
            tap512<R, S, W, 0, R - 1>(acc, from, w, next);
          else
            tap512<R, S, W, 0, R>(acc, from, w, next);
        }
    }
#pragma GCC unroll 4
    for (int b = 0; b < W; ++b)
#pragma GCC unroll 7
      for (int r = 0; r < R; ++r) _mm512_storeu_ps(m + b * plane * block_out + r * 16, acc[b][r]);
  }

  using segment_function = void (*)(const float*, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                    std::int64_t, const float*, std::int64_t, const segment_taps&, float*,
                                    const float*, std::int64_t);
  template <int S, bool Add>
  static constexpr segment_function segments[segment_pixels + 1] = {nullptr,
                                                                    segment<1, S, Add>,
                                                                    segment<2, S, Add>,
                                                                    segment<3, S, Add>,
                                                                    segment<4, S, Add>,
                                                                    segment<5, S, Add>,
                                                                    segment<6, S, Add>,
                                                                    segment<7, S, Add>};
  using wide_segment_function = void (*)(const float*, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                         std::int64_t, const float*, std::int64_t, const segment_taps&,
                                         float*, const float*, std::int64_t, std::int64_t, std::int64_t);
  template <int S, bool Add, int W>
  static constexpr wide_segment_function segments512[segment_pixels + 1] = {nullptr,
                                                                            segment512<1, S, Add, W>,
                                                                            segment512<2, S, Add, W>,
                                                                            segment512<3, S, Add, W>,
                                                                            segment512<4, S, Add, W>,
                                                                            segment512<5, S, Add, W>,
                                                                            segment512<6, S, Add, W>,
                                                                            segment512<7, S, Add, W>};
  template <int W>
  static wide_segment_function segment512_of(std::int64_t stride, bool add, int pixels) {
    return (stride == 1 ? (add ? segments512<1, true, W> : segments512<1, false, W>)[pixels]
                        : (add ? segments512<2, true, W> : segments512<2, false, W>)[pixels]);
  }

  // The weights of output block j.
  const float* filter_of(std::int64_t j) const {
    return packed_.get() + j * s_.in_channels * taps() * block_out;
  }

  // Where a run reads image n's data: its first block's table (of the data's layout, or of the
  // copy with a border), the floats of a row and of a block's table, and the offset of its pixel
  // (0, 0).
  struct source {
    const float* data;
    std::int64_t row, table, origin;
  };

  // Output rows [first, last) of image n's output blocks j to j + width - 1 from its data: the
  // sums of every segment into `sums` ([block][position][16] from the first row's), a run of input
  // blocks at a time, then written. Each run's segments read the next run's weights into the
  // cache, a share each (the last run's those of `next`, the part's next block, where there is
  // one): the hardware's prefetcher does not follow weights read again for each segment.
  void sum_and_output(const source& data, std::int64_t n, std::int64_t j, std::int64_t width,
                      std::int64_t first, std::int64_t last, const float* next, float* sums,
                      const float* added, float* y) const {
    const std::int64_t blocks = s_.in_channels / 8, st = s_.stride, plane = (last - first) * out_width_;
    const std::int64_t row = data.row, d = s_.dilation, taps_count = taps();
    const auto per_row = static_cast<std::int64_t>(row_segments_.size());
    const std::int64_t segment_count = (last - first) * per_row;
    // Lines of the next run's weights (of as many blocks as this one at most) that each segment
    // reads ahead, a block at a time.
    const std::int64_t lines = (taps_count * 8 + segment_count - 1) / segment_count;
    const float* filter = filter_of(j);
    const bool wide = has_avx512();
    for (std::int64_t from = 0; from < blocks; from += run_blocks) {
      const std::int64_t count = std::min(run_blocks, blocks - from);
      const float* u = filter + from * taps_count * 8 * block_out;
      const float* ahead = from + count < blocks ? u + count * taps_count * 8 * block_out : next;
      for (std::int64_t sg = 0; sg < segment_count; ++sg) {
        const std::int64_t oy = first + sg / per_row;
        const row_segment& segment = row_segments_[static_cast<std::size_t>(sg % per_row)];
        const std::int64_t x0 = segment.x0;
        const int pixels = segment.pixels;
        // The window of output pixel (oy, ox) starts at row oy st - pad_y_ and column ox st - pad_x_
        // of the data: before the data's first row or column where it reads the border. The rows of
        // taps that read the border alone are skipped, and of a 3x3 window of no dilation the first
        // pixel's left taps and the last one's right ones where they do; the other columns of taps
        // read the copy's border, as wide as they reach.
        const std::int64_t top = oy * st - pad_y_, left = x0 * st - pad_x_;
        const bool skips = skips_pixels();
        const segment_taps taps{top < 0 ? (-top + d - 1) / d : 0,
                                std::min(taps_y_, (s_.height - top + d - 1) / d),
                                skips && left < 0,
                                skips && left + (pixels - 1) * st + 2 >= s_.width,
                                taps_y_,
                                segment.kx_begin,
                                segment.kx_end};
        const float* tables = data.data + from * data.table;
        const std::int64_t at = data.origin + top * row + left * 8;
        const float* read = ahead != nullptr ? ahead + sg * lines * count * 16 : nullptr;
        if (read != nullptr && sg * lines >= taps_count * 8) read = nullptr;
        float* m = sums + ((oy - first) * out_width_ + x0) * block_out;
        const bool add = from != 0;
        if (wide) {
          (width == 4   ? segment512_of<4>(st, add, pixels)
           : width == 2 ? segment512_of<2>(st, add, pixels)
                        : segment512_of<1>(st, add, pixels))(tables, at, d * row, d * 8, taps_x_, data.table,
                                                             u, count, taps, m, read, lines,
                                                             s_.in_channels * taps_count * block_out, plane);
          continue;
        }
        const segment_function f = st == 1 ? (add ? segments<1, true> : segments<1, false>)[pixels]
                                           : (add ? segments<2, true> : segments<2, false>)[pixels];
        f(tables, at, d * row, d * 8, taps_x_, data.table, u, count, taps, m, read, lines);
      }
    }
    const bool finished_wide = finishes_wide();
    const std::int64_t step = finished_wide ? wide_values : group_tiles;
    for (std::int64_t b = 0; b < width; ++b)
      for (std::int64_t oy = first; oy < last; ++oy)
        for (std::int64_t x0 = 0; x0 < out_width_; x0 += step) {
          const std::int64_t at = oy * out_width_ + x0;
          const int count = static_cast<int>(std::min(step, out_width_ - x0));
          float* m = sums + (b * plane + at - first * out_width_) * block_out;
          if (finished_wide)
            finish_wide(m, 1, count, 0, n, j + b, at, added, y);
          else
            finish_rows(n, j + b, at, count, 2, m, added, y);
        }
  }

  // Whether the image's output rows go in bands, items of their own: past 8x8 output pixels (the
  // larger images that Winograd leaves, and the reductions of stride 2 into them, direct3x3_fits).
  bool banded() const { return out_height_ * out_width_ > 64; }

  // The blocks of 16 output channels an item of a run sums at once, at AVX-512's width: four over
  // the bands of deep data (below), else two where there are two items a thread so (ResNet-50's
  // 512 channels over 7x7: a segment's 7 sums of one block waited on the multiply-adds' latency),
  // or where the rows go in bands.
  std::int64_t item_blocks() const {
    const std::int64_t out_blocks = s_.out_channels / block_out;
    if (!has_avx512()) return 1;
    // Four over the bands of images of deep data: each broadcast value taken by four multiply-adds,
    // 28 sums a segment. FCN ResNet-50's windows of dilation 4 over 512 channels of 28x28 took 1.76
    // ms on eight threads so against 1.81 by two (bench_winograd_layers), the model 29.5 ms against
    // 30.5; Wide ResNet-50-2 12.8-13.5 against 13.4-13.9.
    // Of a stride of 2 so too from fewer input channels: each item's band then reads half the rows
    // of the data it read by two, which on eight threads came from the other cores' caches
    // (ResNet-50's 128 channels into 28x28 took 213-233 us a layer within the model on eight
    // threads by two, 166-175 by four; on one thread 925 against 890-919).
    if (out_blocks % 4 == 0 && (s_.in_channels >= 256 || s_.stride == 2) && banded()) return 4;
    return out_blocks % 2 == 0 && (banded() || s_.batch * out_blocks >= 4 * host::parallel_thread_count())
               ? 2
               : 1;
  }

  // The bands of output rows of a run of `items` items a band, of `width` blocks each: the fewest
  // whose sums stay within 256 KiB a band that keep the threads busy alike (balanced_bands).
  std::int64_t bands_of(std::int64_t items, std::int64_t width) const {
    if (!banded()) return 1;
    const std::int64_t bytes = width * out_height_ * out_width_ * block_out * 4;
    const std::int64_t least = std::clamp<std::int64_t>((bytes + (1 << 18) - 1) >> 18, 1, out_height_);
    return balanced_bands(items, out_height_, least);
  }

  // Segment k of an output row cut into `count`: its first pixel and its pixels.
  // A segment of an output row: its first pixel, its pixels, and the columns of taps [kx_begin,
  // kx_end) that read the data for any of them.
  struct row_segment {
    std::int64_t x0;
    int pixels;
    std::int64_t kx_begin, kx_end;
  };

  // Whether a segment's first pixel skips its left taps and its last its right ones where they
  // read the border (a 3x3 window of no dilation), rather than the segment a column of them.
  bool skips_pixels() const { return taps_x_ == 3 && s_.dilation == 1; }

  // The segments of every output row, as nearly alike as they go within each stretch of it. Of a
  // dilation, the pixels whose first column of taps reads the border alone, and those whose last
  // does, are segments of their own that skip that column: ResNet-50's 512 channels of dilation 4
  // over 28x28 (in FCN and DeepLabv3) read a border column of taps in 8 of 28 pixels a row, and
  // took 13.0 ms on one thread so, 12.1 now (1.83 and 1.77 on eight). Inception v3's windows of
  // 1x7 over 17x17 ran 2 % slower in such segments on eight threads, and keep theirs.
  std::vector<row_segment> plan_row_segments() const {
    std::vector<row_segment> segments;
    const std::int64_t width = out_width_, st = s_.stride, d = s_.dilation;
    const std::int64_t most = has_avx512() ? segment_pixels : avx2_segment_pixels;
    const auto split = [&](std::int64_t from, std::int64_t to) {
      const std::int64_t count = (to - from + most - 1) / most;
      const std::int64_t base = (to - from) / count, extra = (to - from) % count;
      for (std::int64_t k = 0; k < count; ++k) {
        row_segment segment{from + k * base + std::min(k, extra),
                            static_cast<int>(base + (k < extra ? 1 : 0)), 0, taps_x_};
        if (d > 1) {
          const std::int64_t first = segment.x0 * st - pad_x_, last = first + (segment.pixels - 1) * st;
          while (segment.kx_begin < taps_x_ && last + segment.kx_begin * d < 0) ++segment.kx_begin;
          while (segment.kx_end > segment.kx_begin && first + (segment.kx_end - 1) * d >= s_.width)
            --segment.kx_end;
        }
        segments.push_back(segment);
      }
    };
    std::int64_t left = 0, right = 0;
    if (d > 1) {
      while (left < width && left * st - pad_x_ < 0) ++left;
      while (right < width - left && (width - 1 - right) * st - pad_x_ + (taps_x_ - 1) * d >= s_.width)
        ++right;
    }
    if (left > 0) split(0, left);
    if (width - right > left) split(left, width - right);
    if (right > 0) split(width - right, width);
    return segments;
  }
  std::vector<row_segment> row_segments_;

  // The filter [out][in][taps_y_][taps_x_] as [16-channel block][input block][tap][input
  // channel][16]; shared with the kernels of the same filter.
  std::shared_ptr<float> packed_filter(const float* filter) const {
    const std::int64_t ic = s_.in_channels, oc = s_.out_channels, n = taps();
    const direct3x3_packing layout = direct3x3_packing_of(s_, taps_y_, taps_x_);
    return std::static_pointer_cast<float>(own_packing(filter, layout.plain, layout.wanted, [=](float* u) {
      for (std::int64_t o = 0; o < oc; ++o)
        for (std::int64_t i = 0; i < ic; ++i)
          for (std::int64_t t = 0; t < n; ++t)
            u[(((o / block_out * (ic / 8) + i / 8) * n + t) * 8 + i % 8) * block_out + o % block_out] =
                filter[(o * ic + i) * n + t];
    }));
  }

  void pack() const {
    packed_.ensure([this] { return packed_filter(filter_); });
  }

  const float* filter_;
  packed_once<float> packed_;
};

}  // namespace

namespace {

// direct3x3_fits, or for a crowded run (direct3x3_takes) when `crowded`.
bool direct3x3_pays(const conv_shape& s, bool crowded) {
  if (!has_avx2_fma()) return false;
  // Of no padding, stride 2 (Inception's reductions: its 288 to 384 channels from 25x25 into
  // 12x12 took the primitive 2.5 ms on one thread and 0.37-0.39 on eight, 1.3 and 0.32-0.33 here),
  // or stride 1 into more than 8 rows of more than 8 pixels at AVX-512's width, where Winograd
  // leaves it (few channel pairs: Inception v3's 32 channels from 111x111 took the primitive 0.62
  // ms on eight threads, 0.24-0.27 here, ONNX Runtime 0.22).
  const bool wide_unpadded = s.stride == 1 && has_avx512() && s.height > 10 && s.width > 10;
  if (s.padding == 0 && s.stride != 2 && !wide_unpadded) return false;
  // Of a dilation, padded by as much, of stride 1, at AVX-512's width: the dilated 3x3 layers of a
  // segmentation network's backbone, from a copy of the data with a border as wide. Winograd takes
  // them over each phase of the dilation, and where its transformed filter is too large to keep
  // (transforms_per_run: ResNet-50's 512 channels over 28x28, dilation 4, in FCN and DeepLabv3)
  // took 15.7-16.0 ms on one thread and 2.59-2.61 on eight, 13.6 and 1.93 here (oneDNN's primitive
  // in its own layouts 12.7 and 1.61).
  const bool dilated = s.dilation > 1 && s.stride == 1 && s.padding == s.dilation && has_avx512();
  if (s.dilation != 1 && !dilated) return false;
  if (s.window != 3 || s.padding < 0 || (s.padding > 1 && !dilated) || s.stride < 1 || s.stride > 2 ||
      s.batch < 1 || s.frame_window != 1 || s.in_channels < 16 || s.in_channels % 8 != 0 ||
      s.out_channels < block_out || s.out_channels % block_out != 0 || s.height < 1 || s.width < 1)
    return false;
  // The bordered data of a run within a gigabyte.
  const std::int64_t border = 2 * s.dilation;
  if (s.batch * s.in_channels * (s.height + border) * (s.width + border) > (std::int64_t{1} << 28))
    return false;
  // Past 8x8 output pixels of stride 1, at AVX-512's width, in bands of rows: of what Winograd does
  // not take on several threads (few channel pairs or patches), in whole networks on eight threads
  // DenseNet-121 took 10.6 ms on the primitive, 9.2 here; SqueezeNet 1.31, 1.14; VGG-16 23.4,
  // 21.7; Wide ResNet-50 20.5, 17.2 (on four 17.4, 13.3; 2.14, 1.85; 35.8, 29.8).
  const std::int64_t pixels = s.out_height() * s.out_width();
  if (s.stride == 1 && pixels > 64) {
    if (has_avx512()) return true;
    // At AVX2's width, where Winograd leaves the layer to the primitive for its transformed filter
    // (transformed in each run over fewer than 32 patches): VGG-16's and Wide ResNet-50-2's 512
    // channels over 14x14 took 10.3 ms a layer there on one thread, 9.36 here, on eight 1.35 and
    // 1.22 (the models 1.6-2.3 % less). Winograd's layers run faster where it keeps them: with
    // this kernel for 14x14 layers of 256 channels ResNet-50 took 81 ms a run on one thread
    // against 75.
    return winograd3x3_leaves_large_filter(s);
  }
  // Of stride 2 past 8x8 output pixels at AVX-512's width, in bands of rows, up to 56x56, from 16
  // input channels: within ResNet-50 on one thread its 128 channels into 28x28 took 1.48 ms here
  // against 2.19 on the primitive, its 256 into 14x14 1.38 against 2.23; on eight threads 0.26-0.28
  // against 0.32-0.37 into 28x28, and 0.23-0.25 into 14x14 against 0.27-0.33 a block of 16
  // output channels an item and the image whole. EfficientNet-V2-S's 48 to 192 channels into
  // 28x28 0.70-0.73 against 1.34-1.39 on one thread, 0.23-0.25 against 0.27-0.31 on eight; its 24
  // to 96 into 56x56 0.90-0.98 against 1.42-1.45, 0.33-0.35 against 0.35-0.39.
  if (s.stride == 2 && pixels > 64 && has_avx512()) return pixels <= 56 * 56;
  // At AVX2's width the same on one thread from 64 input channels: a Conformer's subsampling of
  // 144 channels from 199x39 into 99x19 (no padding) took 8.5 ms on the primitive, 7.6-8.1 here
  // (ONNX Runtime 7.9); ResNet-18's 64 to 128 channels into 28x28 1.35 and 1.29, its 128 to 256
  // into 14x14 1.35 and 1.25. On eight threads the Conformer took 11 % longer so (4.0 ms a run
  // against 4.5); of fewer input channels the primitive stays faster (EfficientNet-V2-S's 24 to
  // 96 into 56x56 1.59 ms there, 1.95 here; its 48 to 192 into 28x28 1.52, 1.58).
  // In a crowded run on any thread count: there the primitive's team waits at the end of the step
  // for each of its threads, one that the scheduler holds back behind another process too. On eight
  // threads beside a spinning process a core, ResNet-18's 64 to 128 channels into 28x28 and 128 to
  // 256 into 14x14 took 1.0 ms a step each on the primitive (0.21 in a quiet run), and the model
  // 19.3-20.0 ms a run so, 16.3-16.4 with them here.
  if (s.stride == 2 && pixels > 64 && s.in_channels >= 64 && (crowded || host::parallel_thread_count() == 1))
    return pixels <= 56 * 56;
  if (s.in_channels < 64) return false;
  // Up to 8x8 output pixels. One thread, the time of oneDNN's primitive here: ResNet's 512
  // channels over 7x7 0.76, its 256 to 512 of stride 2 into 7x7 0.90, 256 channels over 8x8 0.92,
  // DenseNet's 128 to 32 over 7x7 0.87; ResNet-18's 128 to 256 of stride 2 into 14x14 1.06 (on
  // AVX2).
  if (pixels > 64) return false;
  // A block of 16 output channels for every thread at least: DenseNet's 128 to 32 channels (2
  // blocks) run as fast on the primitive on eight threads.
  return s.batch * (s.out_channels / block_out) >= host::parallel_thread_count();
}

}  // namespace

bool direct3x3_fits(const conv_shape& s) { return direct3x3_pays(s, false); }

bool direct3x3_takes(const conv_shape& s) { return direct3x3_pays(s, true); }

bool direct3x3_packing_held(const conv_shape& s, const float* filter) {
  const direct3x3_packing layout = direct3x3_packing_of(s);
  return packed_weights_cache::instance().find(filter, layout.plain, layout.wanted, 0) != nullptr;
}

kernel_ptr make_direct3x3_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                 std::vector<conv_step> steps, std::size_t input_count, kernel_ptr fallback) {
  return made_if<direct3x3_kernel>(direct3x3_fits(shape), shape, std::int64_t{3}, std::int64_t{3}, filter,
                                   std::move(bias), std::move(steps), input_count, std::move(fallback));
}

kernel_ptr make_crowded_direct3x3_kernel(const conv_shape& shape, const float* filter,
                                         std::vector<float> bias, std::vector<conv_step> steps,
                                         std::size_t input_count, kernel_ptr fallback) {
  return made_if<direct3x3_kernel>(direct3x3_takes(shape), shape, std::int64_t{3}, std::int64_t{3}, filter,
                                   std::move(bias), std::move(steps), input_count, std::move(fallback), true);
}

bool direct_taps_fits(const conv_shape& s, std::int64_t height, std::int64_t width) {
  // One row or one column of 3, 5 or 7 taps, or 5x5, over more than 8x8 pixels at AVX-512's width,
  // in bands of rows: Inception v3's 1x7 and 7x1 windows of 192 channels over 12x12 took 95-107 us
  // a layer on eight threads by the kernel of line taps (its panels of each tap gathered by all
  // the threads, then read by those of each band), 45-67 here (ONNX Runtime 54-77); its 5x5 of 48
  // to 64 channels over 25x25 117-133 on oneDNN's primitive, 70-78 here (71-76). Whole, it took
  // 6.9-7.4 ms on eight threads so, 5.7-6.2 now; AlexNet (its 5x5 of 64 to 192 channels over
  // 27x27) 2.11, 1.96.
  // At AVX2's width, a column of taps on any thread count, a row on several or over up to 8x8
  // pixels: Inception v3's 7x1 windows over 12x12 took 785-790 us a layer on one thread by the
  // kernel of line taps, 720 here, its 1x7 791 there and 806 here (the copy with a border); on
  // eight threads the two 149-154 there, 114-129 here, the model 11.24-11.52 ms against
  // 10.54-10.68. Its eight 1x3 and 3x1 windows of 384 channels over 5x5 took 2.29-2.41 ms in all
  // there on one thread, 2.07 here, on eight 440-461 us and 337-339. The 5x5 windows take the same
  // time or longer here (AlexNet's on eight threads 628 us against 606).
  const bool line = (height == 1) != (width == 1) && std::max(height, width) % 2 == 1 &&
                    std::max(height, width) >= 3 && std::max(height, width) <= 7;
  const bool small = s.height * s.width <= 64;
  const bool takes =
      has_avx512() ? !small : line && (width == 1 || small || host::parallel_thread_count() > 1);
  if (!(line || (height == 5 && width == 5)) || !takes || s.window != 1 || s.padding != 0 || s.stride != 1 ||
      s.dilation != 1 || s.batch < 1 || video_frames(s) || s.in_channels < 16 || s.in_channels % 8 != 0 ||
      s.out_channels < block_out || s.out_channels % block_out != 0)
    return false;
  // The bordered data of a run within a gigabyte.
  return s.batch * s.in_channels * (s.height + height) * (s.width + width) <= (std::int64_t{1} << 28);
}

kernel_ptr make_direct_taps_kernel(const conv_shape& shape, std::int64_t height, std::int64_t width,
                                   const float* filter, std::vector<float> bias, std::vector<conv_step> steps,
                                   std::size_t input_count, kernel_ptr fallback) {
  return made_if<direct3x3_kernel>(direct_taps_fits(shape, height, width), shape, height, width, filter,
                                   std::move(bias), std::move(steps), input_count, std::move(fallback));
}

}  // namespace inferium::compute::dnnl_conv
