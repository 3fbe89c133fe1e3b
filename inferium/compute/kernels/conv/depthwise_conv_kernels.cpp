// The depthwise convolution of a 3x3, 5x5 or 7x7 window padded by half the window and of stride 1
// or 2 in the blocked layout (blocked_conv_kernels.hpp): one filter per channel, so each lane of an
// 8-channel block is its own channel and a tap is one multiply-add of the data's block by the tap's
// 8 weights. A run goes by output rows of one block; a row's pixels go several at a time, their
// sums in registers, and the bias and the steps (a relu6 of mobile networks) are applied there
// before the one store, instead of a second pass over the output. Of the 3x3 window, data and
// output in the blocked layout with a relu or a clamp, a swish or a hard swish at most (the common
// case) take a path of their own: the nine weights stay in registers for the row, and the bias and
// the step are applied without the general finish of each value. Each output sums the taps that
// read the data, so an infinity or a NaN of the data reaches only the outputs whose windows read
// it, and the bounds keep a NaN as the separate clamp does. The larger windows go by bands of
// output rows of one block: the band's rows of the data are copied, from either layout, into rows
// of the thread's own with the padding's zero columns on either side, which every pixel's window
// then reads whole (depthwise_rows.hpp); the rows of a finish of the common case are written
// straight into an output of the blocked layout, or transposed by 8 x 8 floats into the plain one
// (as the plain data is into the band's rows), the others go through the general finish.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/bounds_avx2.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_base.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/conv/depthwise_rows.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// Multiply-adds below which a part of the work stays on one thread: a few microseconds of work,
// above the cost of handing a part to another thread. MobileNet v2's late layers (576 channels over
// 14x14, 960 over 7x7) still cut into a part for each of eight threads.
constexpr std::int64_t least_part_products = 32768;

// Bytes of a band's padded rows of the data, at most: a few rows of a large image stay in the
// core's cache while the band's outputs read them.
constexpr std::int64_t band_bytes = 128 * 1024;

class depthwise_kernel final : public blocked_conv_kernel {
 public:
  depthwise_kernel(const conv_shape& s, const float* filter, std::vector<float> bias,
                   std::vector<conv_step> steps, std::size_t input_count, kernel_ptr fallback)
      : blocked_conv_kernel(whole_blocks(s), std::move(bias), std::move(steps), input_count,
                            std::move(fallback)),
        window_(s.window),
        taps_(s.window * s.window) {
    if (s.in_channels != s_.in_channels) take_part_blocks(s.in_channels, s.out_channels);
    // The weights as [block][tap][8 lanes]: channel c = 8 b + l reads the filter's [c][tap] (the
    // channels past the last whole block's own zero).
    weights_.assign(static_cast<std::size_t>(s_.out_channels * taps_), 0.0f);
    for (std::int64_t c = 0; c < s.out_channels; ++c)
      for (std::int64_t t = 0; t < taps_; ++t)
        weights_[static_cast<std::size_t>(((c / 8) * taps_ + t) * 8 + c % 8)] = filter[c * taps_ + t];
    // A tail of at most one relu or clamp is one pair of bounds (a relu's upper one infinite, which
    // keeps a NaN as the lower one does: bounds_avx2.hpp); a swish, a hard swish, a hard sigmoid
    // gate or a GELU alone the rows' own finish too (MaxViT's 3x3 of 256 channels over 56x56 with
    // its GELU took 2.15 ms on one thread through the general finish of each value).
    simple_steps_ = steps_.size() <= 1;
    for (const conv_step& step : steps_) {
      if (step.what == conv_step::kind::relu) {
        finish_.low = 0.0f;
      } else if (step.what == conv_step::kind::clamp) {
        finish_.low = step.low;
        finish_.high = step.high;
      } else if (step.what == conv_step::kind::swish) {
        finish_.what = depthwise_finish::kind::swish;
      } else if (step.what == conv_step::kind::hard_swish) {
        finish_.what = depthwise_finish::kind::hard_swish;
      } else if (step.what == conv_step::kind::hard_sigmoid_gate) {
        finish_.what = depthwise_finish::kind::hard_sigmoid_gate;
        finish_.low = step.low;
        finish_.high = step.high;
      } else if (step.what == conv_step::kind::gelu_erf) {
        finish_.what = depthwise_finish::kind::gelu_erf;
      } else {
        simple_steps_ = false;
      }
    }
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const float* added = added_tensor(inputs);
    // Plain data short of a whole last block goes into the blocked layout first, its missing
    // channels zero.
    const bool native_in = native_input_ || in_filled_ != s_.in_channels;
    if (!native_input_ && native_in) x = blocked_copy(x, s_.batch, in_filled_, s_.height * s_.width);
    if (window_ != 3) {
      run_bands(x, native_in, added, y);
      return;
    }
    const std::int64_t blocks = s_.out_channels / 8, rows = out_height_;
    // Items: one output row of one block of one image, the rows of a block one after the other, so
    // that a thread's part is whole planes of a run of blocks (each block's plane one piece of
    // memory). In MobileNet v2 on six threads, against bands of rows over all channels: its blocks
    // over 14x14 0.86 -> 0.80 ms, over 28x28 1.39 -> 1.21 ms.
    const std::int64_t least =
        std::max<std::int64_t>(1, least_part_products / std::max<std::int64_t>(1, out_width_ * 72));
    // Both tensors in the blocked layout and a tail of bounds at most: the rows of the common
    // path, without the general finish of each value.
    const bool direct = native_in && native_output_ && simple_steps_;
    const bool paired = direct && depthwise_rows_paired(s_.stride);
    parallel_parts(s_.batch * rows * blocks, least, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t n = item / (rows * blocks), b = item / rows % blocks, oy = item % rows;
        if (paired && item + 1 < end && oy + 1 < rows) {
          // Two rows of the block at once (depthwise_row_pair).
          bounded_rows(x, n, b, oy, 2, y);
          ++item;
        } else if (direct) {
          bounded_rows(x, n, b, oy, 1, y);
        } else if (native_in) {
          output_row<true>(x, n, b, oy, added, y);
        } else {
          output_row<false>(x, n, b, oy, added, y);
        }
      }
    });
  }

 private:
  // The 8 channels of position `position` of a block whose first element is at `at`.
  template <bool Native>
  __attribute__((target("avx2,fma"), always_inline)) static __m256 load(const channel_access& in,
                                                                        const float* at,
                                                                        std::int64_t position) {
    if constexpr (Native) {
      return _mm256_loadu_ps(at + position * 8);
    } else {
      return in.load(at + position);
    }
  }

  // The `P` pixels of output row oy from column ox on, all their taps inside the data's row when
  // `Inside`: the sums in registers, then the bias and the steps.
  template <int P, bool Native, bool Inside>
  __attribute__((target("avx2,fma"), always_inline)) void pixels(const float* block, const channel_access& in,
                                                                 std::int64_t n, std::int64_t b,
                                                                 std::int64_t oy, std::int64_t ox,
                                                                 const float* added, float* y) const {
    __m256 acc[P];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) acc[p] = _mm256_setzero_ps();
    const std::int64_t st = s_.stride, width = s_.width;
    const float* w = weights_.data() + b * 9 * 8;
    for (std::int64_t dy = 0; dy < 3; ++dy) {
      const std::int64_t iy = oy * st + dy - 1;
      if (iy < 0 || iy >= s_.height) continue;
      for (std::int64_t dx = 0; dx < 3; ++dx) {
        const __m256 wt = _mm256_loadu_ps(w + (dy * 3 + dx) * 8);
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
          const std::int64_t ix = (ox + p) * st + dx - 1;
          if (Inside || (ix >= 0 && ix < width))
            acc[p] = _mm256_fmadd_ps(load<Native>(in, block, iy * width + ix), wt, acc[p]);
        }
      }
    }
    std::int64_t blocks[P], positions[P];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
      blocks[p] = b;
      positions[p] = oy * out_width_ + ox + p;
    }
    finish(acc, P, n, blocks, positions, added, y);
  }

  // Whether the P pixels from column ox on have all their taps inside the data's row.
  bool inside(std::int64_t ox, std::int64_t count) const {
    return ox + count <= out_width_ && ox * s_.stride >= 1 && (ox + count - 1) * s_.stride + 1 < s_.width;
  }

  template <bool Native>
  __attribute__((target("avx2,fma"))) void output_row(const float* x, std::int64_t n, std::int64_t b,
                                                      std::int64_t oy, const float* added, float* y) const {
    const channel_access in = access(Native);
    const float* block = x + in.image_start(n, s_.in_channels) + in.offset(b, 0);
    std::int64_t ox = 0;
    while (ox < out_width_) {
      if (inside(ox, 8)) {
        pixels<8, Native, true>(block, in, n, b, oy, ox, added, y);
        ox += 8;
      } else if (inside(ox, 4)) {
        pixels<4, Native, true>(block, in, n, b, oy, ox, added, y);
        ox += 4;
      } else if (inside(ox, 2)) {
        pixels<2, Native, true>(block, in, n, b, oy, ox, added, y);
        ox += 2;
      } else {
        pixels<1, Native, false>(block, in, n, b, oy, ox, added, y);
        ++ox;
      }
    }
  }

  // `count` output rows from oy (2: at once, depthwise_row_pair) of block b of image n of the 3x3
  // window, both tensors in the blocked layout, the steps the rows' own finish: the same sums, bias
  // and finish as the general path's.
  void bounded_rows(const float* x, std::int64_t n, std::int64_t b, std::int64_t oy, std::int64_t count,
                    float* y) const {
    const std::int64_t height = s_.height, width = s_.width, ow = out_width_;
    const float* block = x + ((n * s_.in_channels / 8 + b) * height * width) * 8;
    const float* rows[4];
    for (std::int64_t dy = 0; dy < 2 + count; ++dy) {
      const std::int64_t iy = oy * s_.stride + dy - 1;
      rows[dy] = iy >= 0 && iy < height ? block + iy * width * 8 : nullptr;
    }
    float* out = y + ((n * s_.out_channels / 8 + b) * out_height_ + oy) * ow * 8;
    const float* w = weights_.data() + b * 9 * 8;
    if (count == 2) {
      depthwise_row_pair(rows, 3, width, ow, w, bias_.data() + b * 8, finish_, out, ow * 8);
    } else {
      depthwise_row(rows, 3, s_.stride, width, ow, w, bias_.data() + b * 8, finish_, out);
    }
  }

  // The larger windows: items of a band of output rows of one block of one image, as many bands a
  // block as give every thread a few items, each band's padded rows within band_bytes.
  void run_bands(const float* x, bool native_in, const float* added, float* y) const {
    const std::int64_t blocks = s_.out_channels / 8, line = s_.width + 2 * s_.padding;
    const std::int64_t threads = host::parallel_thread_count();
    const std::int64_t most_rows = std::max<std::int64_t>(window_, band_bytes / (line * 32));
    const std::int64_t rows_a_band = std::max<std::int64_t>(1, (most_rows - window_) / s_.stride + 1);
    const std::int64_t planes = s_.batch * blocks;
    const std::int64_t bands = std::min(out_height_, std::max((out_height_ + rows_a_band - 1) / rows_a_band,
                                                              (4 * threads + planes - 1) / planes));
    const std::int64_t least = std::max<std::int64_t>(
        1, least_part_products / std::max<std::int64_t>(1, out_height_ / bands * out_width_ * taps_ * 8));
    parallel_parts(planes * bands, least, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t n = item / (blocks * bands), b = item / bands % blocks, band = item % bands;
        const std::int64_t first = band * out_height_ / bands, last = (band + 1) * out_height_ / bands;
        if (first < last) band_rows(x, native_in, n, b, first, last, added, y);
      }
    });
  }

  // Output rows [first, last) of block b of image n of a larger window.
  __attribute__((target("avx2,fma"))) void band_rows(const float* x, bool native_in, std::int64_t n,
                                                     std::int64_t b, std::int64_t first, std::int64_t last,
                                                     const float* added, float* y) const {
    const std::int64_t st = s_.stride, height = s_.height, width = s_.width, pad = s_.padding;
    const std::int64_t ow = out_width_, line = width + 2 * pad;
    const std::int64_t top = std::max<std::int64_t>(0, first * st - pad);
    const std::int64_t bottom = std::min(height, (last - 1) * st - pad + window_);
    auto* table = static_cast<float*>(
        thread_buffer(buffer_slot::scratchpad, static_cast<std::size_t>((bottom - top) * line) * 32));
    // The band's rows of the data, each between its zero columns.
    const channel_access in = access(native_in);
    const float* block = x + in.image_start(n, s_.in_channels) + in.offset(b, 0);
    const __m256 zero = _mm256_setzero_ps();
    for (std::int64_t iy = top; iy < bottom; ++iy) {
      float* to = table + (iy - top) * line * 8;
      for (std::int64_t k = 0; k < pad; ++k) {
        _mm256_storeu_ps(to + k * 8, zero);
        _mm256_storeu_ps(to + (pad + width + k) * 8, zero);
      }
      if (native_in) {
        std::memcpy(to + pad * 8, block + iy * width * 8, static_cast<std::size_t>(width) * 32);
      } else {
        // The block's 8 channels' rows, a plane apart, interleaved.
        const float* from = block + iy * width;
        std::int64_t ix = 0;
        for (; ix + 8 <= width; ix += 8) transposed8x8(from + ix, in.plane, to + (pad + ix) * 8, 8);
        for (std::int64_t c = 0; c < 8; ++c)
          for (std::int64_t i = ix; i < width; ++i) to[(pad + i) * 8 + c] = from[c * in.plane + i];
      }
    }
    // The rows' own finish: written straight into an output of the blocked layout, or a row at a
    // time into the plain one's 8 channels' rows (but for an output short of a whole last block,
    // which the general finish writes).
    const bool direct = simple_steps_ && (native_output_ || out_filled_ == s_.out_channels);
    float* row_out =
        direct && native_output_
            ? nullptr
            : static_cast<float*>(thread_buffer(buffer_slot::destination, static_cast<std::size_t>(ow) * 32));
    const std::int64_t out_plane = out_height_ * ow;
    // The general finish adds the bias itself.
    alignas(32) static constexpr float no_bias[8] = {};
    const float* w = weights_.data() + b * taps_ * 8;
    // Two output rows at once where the rows' own finish writes the blocked output straight.
    const bool paired = direct && native_output_ && depthwise_rows_paired(st);
    for (std::int64_t oy = first; oy < last; ++oy) {
      const float* rows[8];
      const std::int64_t count = paired && oy + 1 < last ? 2 : 1;
      for (std::int64_t dy = 0; dy < window_ + count - 1; ++dy) {
        const std::int64_t iy = oy * st + dy - pad;
        rows[dy] = iy >= 0 && iy < height ? table + (iy - top) * line * 8 : nullptr;
      }
      if (count == 2) {
        depthwise_row_pair(rows, window_, width, ow, w, bias_.data() + b * 8, finish_,
                           y + ((n * s_.out_channels / 8 + b) * out_height_ + oy) * ow * 8, ow * 8);
        ++oy;
        continue;
      }
      if (direct) {
        float* out =
            native_output_ ? y + ((n * s_.out_channels / 8 + b) * out_height_ + oy) * ow * 8 : row_out;
        depthwise_row(rows, window_, st, width, ow, w, bias_.data() + b * 8, finish_, out);
        if (!native_output_) {
          float* at = y + (n * s_.out_channels + b * 8) * out_plane + oy * ow;
          std::int64_t ox = 0;
          for (; ox + 8 <= ow; ox += 8) transposed8x8(row_out + ox * 8, 8, at + ox, out_plane);
          for (std::int64_t k = 0; k < 8; ++k)
            for (std::int64_t i = ox; i < ow; ++i) at[k * out_plane + i] = row_out[i * 8 + k];
        }
        continue;
      }
      depthwise_row(rows, window_, st, width, ow, w, no_bias, depthwise_finish{}, row_out);
      for (std::int64_t ox = 0; ox < ow; ox += 8) {
        const int count = static_cast<int>(std::min<std::int64_t>(8, ow - ox));
        __m256 values[8];
        std::int64_t block_of[8], positions[8];
        for (int i = 0; i < count; ++i) {
          values[i] = _mm256_loadu_ps(row_out + (ox + i) * 8);
          block_of[i] = b;
          positions[i] = oy * ow + ox + i;
        }
        finish(values, count, n, block_of, positions, added, y);
      }
    }
  }

  std::int64_t window_, taps_;
  std::vector<float> weights_;
  bool simple_steps_ = true;
  depthwise_finish finish_;
};

}  // namespace

bool depthwise_fits(const conv_shape& s) {
  if (!has_avx2_fma()) return false;
  // Channels short of a whole last block too (ShuffleNet v2's 58 and 116), the blocked layout's
  // last block padded: on oneDNN's primitive its 13 such steps took 4-5 times their quiet time
  // beside a spinning process a core, its team waiting at every step for a thread held back.
  return s.dilation == 1 && (s.window == 3 || s.window == 5 || s.window == 7) && s.padding == s.window / 2 &&
         s.batch >= 1 && !video_frames(s) && s.in_channels == s.out_channels && s.in_channels >= 8 &&
         s.stride >= 1 && s.stride <= 2 && s.height >= 1 && s.width >= 1;
}

kernel_ptr make_depthwise_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                 std::vector<conv_step> steps, std::size_t input_count, kernel_ptr fallback) {
  return made_if<depthwise_kernel>(depthwise_fits(shape), shape, filter, std::move(bias), std::move(steps),
                                   input_count, std::move(fallback));
}

bool is_depthwise_kernel(const kernel& k) { return dynamic_cast<const depthwise_kernel*>(&k) != nullptr; }

}  // namespace inferium::compute::dnnl_conv
