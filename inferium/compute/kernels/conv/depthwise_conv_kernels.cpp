// The depthwise 3x3 convolution of padding 1 and stride 1 or 2 in the blocked layout
// (blocked_conv_kernels.hpp): one filter per channel, so each lane of an 8-channel block is its own
// channel and a tap is one multiply-add of the data's block by the tap's 8 weights. A run goes by
// output rows of one block; a row's pixels go several at a time, their sums in registers, and the
// bias and the steps (a relu6 of mobile networks) are applied there before the one store, instead
// of a second pass over the output. Data and output in the blocked layout with a relu or a clamp
// at most (the common case) take a path of their own: the nine weights stay in registers for the
// row, and the bias and bounds are applied without the general finish of each value. Each output sums the
// taps that read the data, so an infinity or a NaN of the data reaches only the outputs whose windows read
// it, and the bounds keep a NaN as the separate clamp does.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <limits>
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

class depthwise3x3_kernel final : public blocked_conv_kernel {
 public:
  depthwise3x3_kernel(const conv_shape& s, const float* filter, std::vector<float> bias,
                      std::vector<conv_step> steps, std::size_t input_count, kernel_ptr fallback)
      : blocked_conv_kernel(s, std::move(bias), std::move(steps), input_count, std::move(fallback)) {
    // The weights as [block][tap][8 lanes]: channel c = 8 b + l reads the filter's [c][tap].
    weights_.assign(static_cast<std::size_t>(s_.out_channels * 9), 0.0f);
    for (std::int64_t c = 0; c < s_.out_channels; ++c)
      for (std::int64_t t = 0; t < 9; ++t)
        weights_[static_cast<std::size_t>(((c / 8) * 9 + t) * 8 + c % 8)] = filter[c * 9 + t];
    // A tail of at most one relu or clamp is one pair of bounds (a relu's upper one infinite, which
    // keeps a NaN as the lower one does: bounds_avx2.hpp).
    simple_steps_ = steps_.size() <= 1;
    for (const conv_step& step : steps_) {
      if (step.what == conv_step::kind::relu) {
        low_ = 0.0f;
      } else if (step.what == conv_step::kind::clamp) {
        low_ = step.low;
        high_ = step.high;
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
    const std::int64_t blocks = s_.out_channels / 8, rows = out_height_;
    // Items: one output row of one block of one image, the rows of a block one after the other, so
    // that a thread's part is whole planes of a run of blocks (each block's plane one piece of
    // memory). In MobileNet v2 on six threads, against bands of rows over all channels: its blocks
    // over 14x14 0.86 -> 0.80 ms, over 28x28 1.39 -> 1.21 ms.
    const std::int64_t least =
        std::max<std::int64_t>(1, least_part_products / std::max<std::int64_t>(1, out_width_ * 72));
    // Both tensors in the blocked layout and a tail of bounds at most: the rows of the common
    // path, without the general finish of each value.
    const bool direct = native_input_ && native_output_ && simple_steps_;
    parallel_parts(s_.batch * rows * blocks, least, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t n = item / (rows * blocks), b = item / rows % blocks, oy = item % rows;
        if (direct) {
          if (s_.stride == 1) {
            bounded_row<1>(x, n, b, oy, y);
          } else {
            bounded_row<2>(x, n, b, oy, y);
          }
        } else if (native_input_) {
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

  // Output row oy of block b of image n, both tensors in the blocked layout, the steps bounds at
  // most: the same sums, bias and bounds as the general path's.
  template <int S>
  __attribute__((target("avx2,fma"))) void bounded_row(const float* x, std::int64_t n, std::int64_t b,
                                                       std::int64_t oy, float* y) const {
    const std::int64_t height = s_.height, width = s_.width, ow = out_width_;
    const float* block = x + ((n * s_.in_channels / 8 + b) * height * width) * 8;
    const float* rows[3];
    for (std::int64_t dy = 0; dy < 3; ++dy) {
      const std::int64_t iy = oy * S + dy - 1;
      rows[dy] = iy >= 0 && iy < height ? block + iy * width * 8 : nullptr;
    }
    float* out = y + ((n * s_.out_channels / 8 + b) * out_height_ + oy) * ow * 8;
    depthwise_bounded_row<S>(rows, width, ow, weights_.data() + b * 9 * 8, bias_.data() + b * 8, low_, high_,
                             out);
  }

  std::vector<float> weights_;
  bool simple_steps_ = true;
  float low_ = -std::numeric_limits<float>::infinity(), high_ = std::numeric_limits<float>::infinity();
};

}  // namespace

bool depthwise3x3_fits(const conv_shape& s) {
  if (!has_avx2_fma()) return false;
  return s.dilation == 1 && s.window == 1 && s.padding == 0 && s.batch >= 1 && !video_frames(s) &&
         s.in_channels == s.out_channels && s.in_channels >= 8 && s.in_channels % 8 == 0 && s.stride >= 1 &&
         s.stride <= 2 && s.height >= 1 && s.width >= 1;
}

kernel_ptr make_depthwise3x3_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                    std::vector<conv_step> steps, std::size_t input_count,
                                    kernel_ptr fallback) {
  return made_if<depthwise3x3_kernel>(depthwise3x3_fits(shape), shape, filter, std::move(bias),
                                      std::move(steps), input_count, std::move(fallback));
}

bool is_depthwise3x3_kernel(const kernel& k) {
  return dynamic_cast<const depthwise3x3_kernel*>(&k) != nullptr;
}

}  // namespace inferium::compute::dnnl_conv
