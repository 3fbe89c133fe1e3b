// The convolution of a square window over an image of few channels (blocked_conv_kernels.hpp: the
// first convolution of most image networks, 7x7 of stride 2 or 3x3 over the 3 channels of the
// image), computed directly at AVX-512's width into the blocked layout; at AVX2's width, a set of
// one block of 16 channels a segment of up to 6 pixels, for crowded runs and for the windows of 7
// and more where the primitive falls behind (few_channels_fits), the last block of 16 possibly half
// a block (ShuffleNet v2's 24 channels: its upper half's weights zero, its sums not written).
//
// A run goes by output row and set of up to 4 blocks of 16 output channels, the rows over the
// threads: each thread first copies the rows of the data that a row's windows read (in the plain
// layout) with a border of zeros as wide as the padding ([channel][row][column]). Each segment of a
// row (up to 6, 8, 12 or 24 pixels for sets of 4, 3, 2 and 1 blocks) holds its sums in registers,
// one a pixel and block, and adds the taps channel by channel, row by row; for each tap, one
// weight register a block and one broadcast of the data a pixel. Every output sums its terms in
// that order whatever the segment and the thread, so a run gives the same bits on any thread
// count. An infinity or a NaN of the data reaches only the outputs whose windows read it. A tail
// of relus, clamps, swishes, hard swishes and hard sigmoid gates into the blocked layout is
// applied in the registers too (exp_avx512.hpp), the others once the segment's sums are stored.
//
// oneDNN's primitive runs this window on AVX2 here (its AVX-512 convolutions keep blocks of 16
// channels that no other kernel shares). Within the models (this kernel against it): ResNet-18's
// 7x7 of stride 2 over 224x224 into 64 channels with its relu, 1.29 ms on one thread against 2.47,
// 0.28-0.34 on eight against 0.49-0.64; EfficientNet-B0's 3x3 of stride 2 into 32 with its swish,
// 0.29 against 0.40 on one thread; MobileNet v3's into 16 with its hard swish 0.12 against 0.18,
// and on eight threads 0.040 against 0.048; AlexNet's 11x11 of stride 4, which the 1x1 kernel took
// unfolded, 0.79 against 1.81 on one thread.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/conv/blocked_conv_base.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/exp_avx512.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// Blocks of 16 output channels that a segment's sums take at most, and the sums a segment holds
// (with the blocks' weights and the broadcast, 30 of the 32 registers at most).
constexpr std::int64_t most_set_blocks = 4;
constexpr int segment_sums = 24;

// The swish or the hard swish of `count` values in place.
__attribute__((target("avx512f,avx512dq,avx2,fma"), noinline)) void swishes(conv_step::kind what,
                                                                            __m512* values, int count) {
  if (what == conv_step::kind::swish) {
    for (int i = 0; i < count; ++i) values[i] = dnnl_other::swish_avx512(values[i]);
  } else {
    for (int i = 0; i < count; ++i) values[i] = dnnl_other::hard_swish_avx512(values[i]);
  }
}

// Where a segment finishes its sums itself, in the registers: a bias and steps (relus, clamps,
// swishes, hard swishes and hard sigmoid gates), and an output in the blocked layout.
struct segment_finish {
  const float* bias = nullptr;  // of the set's first channel on
  const std::vector<conv_step>* steps = nullptr;
  float* out = nullptr;           // the set's first block of 8 channels at the segment's first pixel
  std::int64_t block_stride = 0;  // floats from a block of 8 channels to the next
};

// The sums of a segment of R output pixels of stride S by G blocks of 16 output channels: its
// first pixel's window starts at `at` in the rows of channel 0 that its windows read (rows `row`
// floats apart, channels `plane` apart); w is the set's weights, [channel][row][column][G][16]. The sums are
// finished and written as `finish` says where it is not null, else m gets them, [block][pixel][16].
template <int G, int R, int S>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) void few_channels_segment(
    const float* at, std::int64_t row, std::int64_t plane, std::int64_t channels, std::int64_t window,
    const float* w, const segment_finish* finish, float* m) {
  __m512 acc[G][R];
#pragma GCC unroll 24
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) acc[g][r] = _mm512_setzero_ps();
  for (std::int64_t c = 0; c < channels; ++c) {
    for (std::int64_t ky = 0; ky < window; ++ky) {
      const float* line = at + c * plane + ky * row;
      for (std::int64_t kx = 0; kx < window; ++kx, w += G * 16) {
        // Each tap's values broadcast from memory: a value kept in a register from the tap before
        // (of a stride past 1, the next pixel's) would be broadcast by the pipes of the sums.
        const float* at_tap = line + kx;
        asm("" : "+r"(at_tap));
        __m512 weights[G];
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) weights[g] = _mm512_loadu_ps(w + g * 16);
#pragma GCC unroll 24
        for (int r = 0; r < R; ++r) {
          const __m512 v = _mm512_set1_ps(at_tap[r * S]);
#pragma GCC unroll 4
          for (int g = 0; g < G; ++g) acc[g][r] = _mm512_fmadd_ps(v, weights[g], acc[g][r]);
        }
      }
    }
  }
  if (finish == nullptr) {
    // As the halves that the finishing reads: a load of the upper half of a wider store would wait
    // for the store to reach the cache.
#pragma GCC unroll 24
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        _mm256_storeu_ps(m + (g * R + r) * 16,
                         _mm512_mask_extractf32x8_ps(_mm256_setzero_ps(), 0xff, acc[g][r], 0));
        _mm256_storeu_ps(m + (g * R + r) * 16 + 8,
                         _mm512_mask_extractf32x8_ps(_mm256_setzero_ps(), 0xff, acc[g][r], 1));
      }
    return;
  }
  // As finish_rows gives them: the bias added, then each step (a NaN kept), in AVX2's bits.
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    const __m512 bias = _mm512_loadu_ps(finish->bias + g * 16);
#pragma GCC unroll 24
    for (int r = 0; r < R; ++r) acc[g][r] = _mm512_add_ps(acc[g][r], bias);
  }
  for (const conv_step& step : *finish->steps) {
    switch (step.what) {
      case conv_step::kind::relu:
      case conv_step::kind::clamp: {
        // A relu as the bounds 0 and infinity: the same bits.
        const bool relu = step.what == conv_step::kind::relu;
        const __m512 low = _mm512_set1_ps(relu ? 0.0f : step.low);
        const __m512 high = _mm512_set1_ps(relu ? std::numeric_limits<float>::infinity() : step.high);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g)
#pragma GCC unroll 24
          for (int r = 0; r < R; ++r)
            acc[g][r] = dnnl_other::min512(high, dnnl_other::max512(low, acc[g][r]));
        break;
      }
      case conv_step::kind::hard_sigmoid_gate: {
        const __m512 alpha = _mm512_set1_ps(step.low), beta = _mm512_set1_ps(step.high);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g)
#pragma GCC unroll 24
          for (int r = 0; r < R; ++r)
            acc[g][r] = dnnl_other::hard_sigmoid_gate_avx512(acc[g][r], alpha, beta);
        break;
      }
      case conv_step::kind::swish:
      case conv_step::kind::hard_swish: {
        // Through memory, by one loop for every shape of segment: the swishes' code written out
        // for each of the sums of each shape made the file's build take minutes under the
        // sanitizers, for no time saved.
        alignas(64) __m512 values[G * R];
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g)
#pragma GCC unroll 24
          for (int r = 0; r < R; ++r) values[g * R + r] = acc[g][r];
        swishes(step.what, values, G * R);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g)
#pragma GCC unroll 24
          for (int r = 0; r < R; ++r) acc[g][r] = values[g * R + r];
        break;
      }
      default:  // not taken (the kernel's in-register finish)
        break;
    }
  }
  const std::int64_t stride = finish->block_stride;
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    float* low_half = finish->out + 2 * g * stride;
#pragma GCC unroll 24
    for (int r = 0; r < R; ++r) {
      _mm256_storeu_ps(low_half + r * 8,
                       _mm512_mask_extractf32x8_ps(_mm256_setzero_ps(), 0xff, acc[g][r], 0));
      _mm256_storeu_ps(low_half + stride + r * 8,
                       _mm512_mask_extractf32x8_ps(_mm256_setzero_ps(), 0xff, acc[g][r], 1));
    }
  }
}

// few_channels_segment at AVX2's width, of one block of 16 output channels: a pixel's 16 sums in
// two registers, 12 sums at most with the block's two weight registers and the broadcast. The sums
// go to m alone, [pixel][16], each output's terms added in the same order as at AVX-512's width.
template <int R, int S>
__attribute__((target("avx2,fma"))) void few_channels_segment_avx2(const float* at, std::int64_t row,
                                                                   std::int64_t plane, std::int64_t channels,
                                                                   std::int64_t window, const float* w,
                                                                   const segment_finish*, float* m) {
  __m256 low[R], high[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) low[r] = high[r] = _mm256_setzero_ps();
  for (std::int64_t c = 0; c < channels; ++c) {
    for (std::int64_t ky = 0; ky < window; ++ky) {
      const float* line = at + c * plane + ky * row;
      for (std::int64_t kx = 0; kx < window; ++kx, w += 16) {
        const float* at_tap = line + kx;
        asm("" : "+r"(at_tap));
        const __m256 w0 = _mm256_loadu_ps(w), w1 = _mm256_loadu_ps(w + 8);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
          const __m256 v = _mm256_broadcast_ss(at_tap + r * S);
          low[r] = _mm256_fmadd_ps(v, w0, low[r]);
          high[r] = _mm256_fmadd_ps(v, w1, high[r]);
        }
      }
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    _mm256_storeu_ps(m + r * 16, low[r]);
    _mm256_storeu_ps(m + r * 16 + 8, high[r]);
  }
}

using segment_function = void (*)(const float*, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                  const float*, const segment_finish*, float*);

// The most pixels of a segment of G blocks (at AVX2's width, of one block).
constexpr int segment_pixels(int g) { return segment_sums / g; }
constexpr int avx2_segment_pixels = 6;

template <int S, std::size_t... I>
constexpr std::array<segment_function, sizeof...(I)> avx2_segments_of(std::index_sequence<I...>) {
  return {&few_channels_segment_avx2<static_cast<int>(I) + 1, S>...};
}
template <int S>
constexpr auto avx2_segments = avx2_segments_of<S>(std::make_index_sequence<avx2_segment_pixels>());

template <int G, int S, std::size_t... I>
constexpr std::array<segment_function, sizeof...(I)> segments_of(std::index_sequence<I...>) {
  return {&few_channels_segment<G, static_cast<int>(I) + 1, S>...};
}

template <int S>
struct segments_of_stride {
  static constexpr auto one = segments_of<1, S>(std::make_index_sequence<segment_pixels(1)>());
  static constexpr auto two = segments_of<2, S>(std::make_index_sequence<segment_pixels(2)>());
  static constexpr auto three = segments_of<3, S>(std::make_index_sequence<segment_pixels(3)>());
  static constexpr auto four = segments_of<4, S>(std::make_index_sequence<segment_pixels(4)>());
  static segment_function of(int blocks, int pixels) {
    switch (blocks) {
      case 1:
        return one[pixels - 1];
      case 2:
        return two[pixels - 1];
      case 3:
        return three[pixels - 1];
      default:
        return four[pixels - 1];
    }
  }
};

segment_function segment_for(std::int64_t stride, int blocks, int pixels) {
  if (!has_avx512()) {
    if (stride == 1) return avx2_segments<1>[pixels - 1];
    if (stride == 2) return avx2_segments<2>[pixels - 1];
    return avx2_segments<4>[pixels - 1];
  }
  if (stride == 1) return segments_of_stride<1>::of(blocks, pixels);
  if (stride == 2) return segments_of_stride<2>::of(blocks, pixels);
  return segments_of_stride<4>::of(blocks, pixels);
}

class few_channels_kernel final : public blocked_conv_kernel {
 public:
  // `lazily`: the filter is packed at the first run (packed_once).
  few_channels_kernel(const conv_shape& s, const float* filter, std::vector<float> bias,
                      std::vector<conv_step> steps, std::size_t input_count, kernel_ptr fallback, bool lazily)
      : blocked_conv_kernel(s, std::move(bias), std::move(steps), input_count, std::move(fallback)),
        most_blocks_(has_avx512() ? most_set_blocks : 1),
        filter_(filter) {
    if (!lazily) pack();
  }

  // The data is read in the plain layout (of few channels, a block of 8 would be mostly padding).
  std::string native_input_layout(std::size_t index) const override {
    if (index == 0) return {};
    return blocked_conv_kernel::native_input_layout(index);
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    pack();
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const float* added = added_tensor(inputs);
    const std::int64_t sets = set_count(), items = s_.batch * out_height_ * sets;
    const auto bytes = static_cast<std::size_t>(s_.in_channels * s_.window * table_width()) * 4;
    parallel_parts(items, 1, [&](std::int64_t begin, std::int64_t end) {
      auto* rows = static_cast<float*>(thread_buffer(buffer_slot::source, bytes));
      std::int64_t held = -1;  // the output row (of all images) whose windows' rows `rows` holds
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t line = item / sets, n = line / out_height_, oy = line % out_height_;
        if (line != held) {
          window_rows(x, n, oy, rows);
          held = line;
        }
        output_row(rows, n, item % sets, oy, added, y);
      }
    });
  }

 private:
  // The columns of the data that the windows of a row read, with the padding's.
  std::int64_t table_width() const { return (out_width_ - 1) * s_.stride + s_.window; }
  // Blocks of 16 output channels, the last one half a block where the channels end there.
  std::int64_t block_count() const { return (s_.out_channels + block_out - 1) / block_out; }
  std::int64_t set_count() const { return (block_count() + most_blocks_ - 1) / most_blocks_; }
  int set_blocks(std::int64_t set) const {
    return static_cast<int>(std::min(most_blocks_, block_count() - set * most_blocks_));
  }
  // Whether set `set` ends in half a block (at AVX2's width, a set of one block).
  bool half_set(std::int64_t set) const { return s_.out_channels % block_out != 0 && set == set_count() - 1; }

  // The rows of the data that the windows of output row oy of image n read, into `to`
  // ([channel][row of the window][column]), zeros where they read the padding.
  void window_rows(const float* x, std::int64_t n, std::int64_t oy, float* to) const {
    const std::int64_t width = table_width(), inside = std::min(s_.width, width - s_.padding);
    for (std::int64_t c = 0; c < s_.in_channels; ++c)
      for (std::int64_t ky = 0; ky < s_.window; ++ky, to += width) {
        const std::int64_t iy = oy * s_.stride - s_.padding + ky;
        if (iy < 0 || iy >= s_.height) {
          std::fill(to, to + width, 0.0f);
          continue;
        }
        const float* from = x + ((n * s_.in_channels + c) * s_.height + iy) * s_.width;
        std::fill(to, to + s_.padding, 0.0f);
        std::copy(from, from + inside, to + s_.padding);
        std::fill(to + s_.padding + inside, to + width, 0.0f);
      }
  }

  // Output row oy of image n for set `set` of blocks of 16 channels, in segments as nearly alike as
  // they go.
  void output_row(const float* rows, std::int64_t n, std::int64_t set, std::int64_t oy, const float* added,
                  float* y) const {
    const int blocks = set_blocks(set), most = has_avx512() ? segment_pixels(blocks) : avx2_segment_pixels;
    const std::int64_t width = table_width(), plane = s_.window * width;
    const std::int64_t count = (out_width_ + most - 1) / most;
    const std::int64_t base = out_width_ / count, extra = out_width_ % count;
    const float* w = packed_.get() + set * most_blocks_ * block_out * s_.in_channels * s_.window * s_.window;
    alignas(64) float m[segment_sums * block_out];
    // Sums into the blocked layout of steps finish_wide takes but an added tensor are finished in
    // the registers.
    const bool in_registers = finishes_wide() && !adds_tensor_;
    // At AVX2's width a tail of relus and clamps into the blocked layout straight from the sums.
    const bool light = !has_avx512() && finishes_light();
    segment_finish finish;
    finish.bias = bias_.data() + set * most_blocks_ * block_out;
    finish.steps = &steps_;
    finish.block_stride = out_height_ * out_width_ * 8;
    float* out = y + (n * s_.out_channels + set * most_blocks_ * block_out) * out_height_ * out_width_ +
                 oy * out_width_ * 8;
    for (std::int64_t k = 0, x0 = 0; k < count; ++k) {
      const int pixels = static_cast<int>(base + (k < extra ? 1 : 0));
      finish.out = out + x0 * 8;
      segment_for(s_.stride, blocks, pixels)(rows + x0 * s_.stride, width, plane, s_.in_channels, s_.window,
                                             w, in_registers ? &finish : nullptr, m);
      if (light)
        finish_light(m, pixels, n, set, oy * out_width_ + x0, y);
      else if (!in_registers)
        finish_segment(m, blocks, pixels, n, set, oy * out_width_ + x0, added, y);
      x0 += pixels;
    }
  }

  // A segment's sums m ([pixel][16]) of the one block of 16 channels of set `set` and `pixels`
  // pixels from position `first` of image n, with the bias and the relus and clamps, written into
  // the blocked output where they lie (MobileNet v2's 3x3 of stride 2 into 32 channels with its
  // relu6 took 0.52 ms on one thread through finish_rows, 0.33 so; oneDNN's primitive 0.29).
  __attribute__((target("avx2,fma"))) void finish_light(float* m, int pixels, std::int64_t n,
                                                        std::int64_t set, std::int64_t first,
                                                        float* y) const {
    const std::int64_t plane = out_height_ * out_width_, channel = set * most_blocks_ * block_out;
    float* out = y + (n * s_.out_channels + channel) * plane + first * 8;
    // Of half a block, the lower half alone: the upper one is past the channels and the bias.
    const bool half = half_set(set);
    const __m256 low = _mm256_loadu_ps(bias_.data() + channel),
                 high = half ? _mm256_setzero_ps() : _mm256_loadu_ps(bias_.data() + channel + 8);
    auto* values = reinterpret_cast<__m256*>(m);  // [pixel][2]
    for (int p = 0; p < pixels; ++p) {
      values[2 * p] = _mm256_add_ps(values[2 * p], low);
      values[2 * p + 1] = _mm256_add_ps(values[2 * p + 1], high);
    }
    apply_steps(values, 2 * pixels, values);  // relus and clamps read no added tensor
    for (int p = 0; p < pixels; ++p) {
      _mm256_storeu_ps(out + p * 8, values[2 * p]);
      if (!half) _mm256_storeu_ps(out + plane * 8 + p * 8, values[2 * p + 1]);
    }
  }

  // A segment's sums m ([block][pixel][16]) of `blocks` blocks of 16 channels of set `set` and
  // `pixels` pixels from position `first` of image n, finished and written: by finish_wide where it
  // takes them (an added tensor, blocked), else by finish_rows.
  void finish_segment(const float* m, int blocks, int pixels, std::int64_t n, std::int64_t set,
                      std::int64_t first, const float* added, float* y) const {
    const bool wide = finishes_wide();
    const int step = wide ? wide_values : static_cast<int>(group_tiles);
    for (int b = 0; b < blocks; ++b)
      for (int r0 = 0; r0 < pixels; r0 += step) {
        const float* sums = m + (b * pixels + r0) * block_out;
        const int count = std::min(step, pixels - r0);
        if (wide) {
          finish_wide(sums, 1, count, 0, n, set * most_blocks_ + b, first + r0, added, y);
        } else if (b + 1 == blocks && half_set(set)) {
          // Half a block: each pixel's lower 8 sums, one block of 8 a pixel.
          alignas(32) float lower[group_tiles * 8];
          for (int r = 0; r < count; ++r) std::copy_n(sums + r * block_out, 8, lower + r * 8);
          finish_rows(n, set * most_blocks_ + b, first + r0, count, 1, lower, added, y);
        } else {
          finish_rows(n, set * most_blocks_ + b, first + r0, count, 2, sums, added, y);
        }
      }
  }

  // The filter [out][in][window][window] as [set][channel][row][column][block of the set][16];
  // shared with the kernels of the same filter.
  std::shared_ptr<float> packed_filter(const float* filter) const {
    const std::int64_t ic = s_.in_channels, oc = s_.out_channels, k = s_.window, taps = ic * k * k;
    const dnnl::memory::desc plain = dense_f32({oc, ic, k, k});
    // No oneDNN layout: a key of its own.
    const std::int64_t sets = set_count(), most = most_blocks_, all_blocks = block_count();
    const dnnl::memory::desc wanted = dense_f32({sets, ic, k, k, most * block_out});
    return std::static_pointer_cast<float>(own_packing(filter, plain, wanted, [=](float* u) {
      std::fill(u, u + sets * taps * most * block_out, 0.0f);
      for (std::int64_t o = 0; o < oc; ++o) {
        const std::int64_t set = o / block_out / most;
        const std::int64_t blocks = std::min(most, all_blocks - set * most);
        float* to = u + set * taps * most * block_out + (o / block_out % most) * block_out + o % block_out;
        for (std::int64_t t = 0; t < taps; ++t) to[t * blocks * block_out] = filter[o * taps + t];
      }
    }));
  }

  std::int64_t most_blocks_;  // blocks of 16 output channels a set: 4 at AVX-512's width, 1 at AVX2's
  void pack() const {
    packed_.ensure([this] { return packed_filter(filter_); });
  }

  const float* filter_;
  packed_once<float> packed_;
};

}  // namespace

bool few_channels_takes(const conv_shape& s) {
  if (!has_avx2_fma()) return false;
  if (s.batch < 1 || video_frames(s) || s.in_channels < 1 || s.in_channels > 4 || s.window < 3 ||
      s.window > 11 || (s.stride != 1 && s.stride != 2 && s.stride != 4) || s.stride > s.window ||
      s.stride == s.window || s.padding < 0 || s.padding >= s.window || s.dilation != 1 ||
      s.out_channels < block_out || s.height + 2 * s.padding < s.window || s.width + 2 * s.padding < s.window)
    return false;
  // Whole blocks of 16 output channels; at AVX2's width (sets of one block) the last may be half a
  // block: ShuffleNet v2's stem into 24 channels took 264 us a run within the model on the
  // primitive on eight threads beside a spinning process a processor (68 quiet), and the model
  // 5.8 ms a run with it here against 6.3 (both devices).
  if (s.out_channels % block_out != 0 && (has_avx512() || s.out_channels % 8 != 0)) return false;
  // Windows side by side (a transformer's patches, stride 4 of 4x4: ConvNeXt's, Swin's) are left
  // to the primitive: their output goes to a normalisation over channels in the plain layout, which
  // the segments' sums reach only value by value (0.51 ms here against 0.44 for ConvNeXt-T's on
  // one thread).
  // A row's windows' rows within a gigabyte.
  return s.in_channels * s.window * ((s.out_width() - 1) * s.stride + s.window) <= (std::int64_t{1} << 28);
}

// At AVX2's width for crowded runs alone, but for windows of 7 and more where the primitive falls
// behind: oneDNN's primitive runs the 3x3 windows on AVX2 too, as fast on a quiet machine, but its
// team waits at the end for a thread held back (MobileNet v2's 3x3 of stride 2 into 32 channels,
// beside a spinning process a core, 0.63 ms a run on eight threads). AlexNet's 11x11 of stride 4
// into 64 channels took 1.54 ms here within the model on one thread against 6.8 on the primitive,
// 0.23 against 1.0 on eight; the 7x7 stems of stride 2 into 64 (ResNet's, DenseNet's, GoogLeNet's)
// 0.36-0.37 ms against 0.39-0.44 on eight threads, but 2.6 against 2.4 on one.
bool few_channels_fits(const conv_shape& s) {
  if (!few_channels_takes(s)) return false;
  return has_avx512() || (s.window >= 7 && (s.stride == 4 || host::parallel_thread_count() > 1));
}

kernel_ptr make_few_channels_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                    std::vector<conv_step> steps, std::size_t input_count,
                                    kernel_ptr fallback) {
  return made_if<few_channels_kernel>(few_channels_fits(shape), shape, filter, std::move(bias),
                                      std::move(steps), input_count, std::move(fallback), false);
}

kernel_ptr make_crowded_few_channels_kernel(const conv_shape& shape, const float* filter,
                                            std::vector<float> bias, std::vector<conv_step> steps,
                                            std::size_t input_count, kernel_ptr fallback) {
  return made_if<few_channels_kernel>(few_channels_takes(shape), shape, filter, std::move(bias),
                                      std::move(steps), input_count, std::move(fallback), true);
}

}  // namespace inferium::compute::dnnl_conv
