// The grouped 3x3 convolutions of padding 1 and stride 1 or 2 of small groups, directly over the
// blocked layout (blocked_conv_kernels.hpp): the kernel of groups of 2, 4 or 8 channels (below),
// and the kernel of groups of whole blocks, which takes those of 16 (ResNeXt-50's third stage): a
// group's inputs are whole blocks of 8 channels of the data and its outputs whole blocks of the
// output. oneDNN on AVX2 runs these at about half the processor's rate; of groups of 24 channels and
// more its direct convolution runs near the rate, and takes them but on eight threads and more. On one
// thread, ResNeXt-50's 512 channels in groups of 16 over 14x14 with bias and relu 0.38 ms against the
// primitive's 0.43 (bench_grouped_conv). Of stride 1, groups of 8, 16 and 24 channels go by Winograd's
// patches instead (grouped_winograd3x3_kernel, at the end).
//
// Of the kernel of whole blocks an item is one output row of one tile of output channels (16 when the group
// holds 16 and the row 8 pixels or more, else 8) of one image. Its row goes in segments of up to 6 (16
// channels) or 12 pixels (8 channels), each segment's sums in registers: for every block of the group's
// inputs, every tap and every input channel, one load of the tap's weights for the tile's channels and, for
// each pixel, a broadcast of the pixel's input and a multiply-add. The first pixel of a row skips the left
// taps that read the padding, the last one the right taps, and the rows of taps that read the padding are
// skipped for all. Each output is so the direct sum of its window: an infinity or a NaN of the data reaches
// only the outputs whose windows read it.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/conv/blocked_conv_base.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/conv/winograd_forms.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// The most pixels of a segment for tiles of 1, 2 and 3 blocks of 8 output channels: their sums
// take 12 registers, the weights and the broadcast the others.
constexpr int most_pixels[4] = {0, 12, 6, 4};
// Of a tile of 16 output channels at AVX-512's width, a pixel's sums in one register.
constexpr int most_pixels512 = 12;

// Whether a run's items go tile by tile, each tile's rows one after the other, so that a thread's
// part is a run of channel tiles over all the rows, rather than row by row over all the tiles: on
// several threads, over input images of up to 28x28 pixels. A part then reads its own share of
// the filter, once, and keeps a tile's weights in the core's cache for all its rows, where a band
// of rows read the whole filter again for each row. Within the models on eight threads ResNeXt-50's
// 512 channels in groups of 16 over 14x14 took 112-116 us so against 166-183 (ONNX Runtime's
// 110-130), its 256 in groups of 8 over 28x28 142-194 against 167-207, RegNet-Y's groups of 8 over
// 14x14 38-46 against 50-61 and over 7x7 29-34 against 42-51; over 56x56 the bands of rows were as
// fast or faster, and of stride 2 from 56x56 into 28x28 faster, each band's rows read where the
// step before most likely wrote them: RegNet-X-1.6GF's 168 channels in groups of 24 took 137-138 us
// so against 167-174, RegNet-X-400MF's 64 in groups of 16 37 against 40, ResNeXt-50's 256 in groups
// of 8 111-114 against 114.
bool items_by_tile(std::int64_t in_pixels) {
  return in_pixels <= 28 * 28 && host::parallel_thread_count() > 1;
}

// Where the data of a tile's segment lies: its group's first input block, and the offset there of
// the first pixel's window's top left tap (negative where it lies in the padding: the taps that
// read the padding are skipped, and only the offsets of those that do not become addresses); the
// floats between two blocks of 8 channels, two channels of a block, two adjacent pixels of a row
// and two rows.
struct segment_data {
  const float* group;
  std::int64_t start;
  std::int64_t block_floats, channel_floats, pixel_floats, row_floats;
};

// Which of a segment's taps read the data: its rows of taps [ky_begin, ky_end), whether its first
// pixel's left taps and its last pixel's right taps read the padding.
struct segment_taps {
  std::int64_t ky_begin, ky_end;
  bool first_left_out, last_right_out;
};

// One tap's products for the segment's pixels [Lo, Hi) (the tile's V blocks of 8 output
// channels): the pixels' 8 channels of the input block at `data`, from offset `line` (pixel r's at
// r S pixels on), times the tap's weights u ([input channel][8 V]). Of the blocked layout (B) the
// distances between channels and pixels are constants, which the loads take as displacements.
template <int R, int V, int S, bool B, int Lo, int Hi>
__attribute__((target("avx2,fma"), always_inline)) inline void tap(__m256 (&acc)[R][V], const float* data,
                                                                   std::int64_t line, const segment_data& d,
                                                                   const float* u) {
  if constexpr (Lo < Hi) {
    const std::int64_t channel_floats = B ? 1 : d.channel_floats, pixel_floats = B ? 8 : d.pixel_floats;
    // Pixel Lo's input, which its tap reads; the others lie at constant distances from it in the
    // blocked layout. The compiler is not to see that two taps load the same values (of stride 1,
    // a pixel's right tap is its neighbour's middle one): it would keep them for the next tap, more
    // than the registers hold, and move them through the stack.
    const float* first = data + (line + Lo * S * pixel_floats);
    asm("" : "+r"(first));
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k, u += 8 * V) {
      __m256 w[V];
      // The loops over the tile's blocks unrolled by name too: of 3 blocks the compiler left the
      // sums in memory, loaded and stored at every tap.
#pragma GCC unroll 4
      for (int h = 0; h < V; ++h) w[h] = _mm256_loadu_ps(u + 8 * h);
      const float* channel = first + k * channel_floats;
#pragma GCC unroll 12
      for (int r = Lo; r < Hi; ++r) {
        const __m256 b = _mm256_broadcast_ss(channel + (r - Lo) * S * pixel_floats);
#pragma GCC unroll 4
        for (int h = 0; h < V; ++h) acc[r][h] = _mm256_fmadd_ps(b, w[h], acc[r][h]);
      }
    }
  }
}

// The sums of a segment of R output pixels of stride S by a tile of V blocks of 8 output channels
// over the group's `blocks` blocks of 8 input channels into m ([pixel][8 V]); u is the tile's
// weights, [input block][tap][input channel][8 V].
template <int R, int V, int S, bool B>
__attribute__((target("avx2,fma"))) void segment(const segment_data& d, const float* u, std::int64_t blocks,
                                                 const segment_taps& taps, float* m) {
  __m256 acc[R][V];
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int h = 0; h < V; ++h) acc[r][h] = _mm256_setzero_ps();
  const float* data = d.group;
  const std::int64_t pixel_floats = B ? 8 : d.pixel_floats;
  for (std::int64_t block = 0; block < blocks; ++block, data += d.block_floats, u += 9 * 8 * 8 * V) {
    for (std::int64_t ky = taps.ky_begin; ky < taps.ky_end; ++ky) {
      const std::int64_t line = d.start + ky * d.row_floats;
      const float* w = u + ky * 3 * 8 * 8 * V;
      if (taps.first_left_out)
        tap<R, V, S, B, 1, R>(acc, data, line, d, w);
      else
        tap<R, V, S, B, 0, R>(acc, data, line, d, w);
      tap<R, V, S, B, 0, R>(acc, data, line + pixel_floats, d, w + 8 * 8 * V);
      if (taps.last_right_out)
        tap<R, V, S, B, 0, R - 1>(acc, data, line + 2 * pixel_floats, d, w + 2 * 8 * 8 * V);
      else
        tap<R, V, S, B, 0, R>(acc, data, line + 2 * pixel_floats, d, w + 2 * 8 * 8 * V);
    }
  }
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int h = 0; h < V; ++h) _mm256_storeu_ps(m + (r * V + h) * 8, acc[r][h]);
}

// tap and segment of a tile of 16 output channels (V = 2) at AVX-512's width: a pixel's 16 sums in
// one register, each output's terms added in the same order.
template <int R, int S, bool B, int Lo, int Hi>
__attribute__((target("avx512f"), always_inline)) inline void tap512(__m512 (&acc)[R], const float* data,
                                                                     std::int64_t line, const segment_data& d,
                                                                     const float* u) {
  if constexpr (Lo < Hi) {
    const std::int64_t channel_floats = B ? 1 : d.channel_floats, pixel_floats = B ? 8 : d.pixel_floats;
    const float* first = data + (line + Lo * S * pixel_floats);
    asm("" : "+r"(first));
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k, u += 16) {
      const __m512 w = _mm512_loadu_ps(u);
      const float* channel = first + k * channel_floats;
#pragma GCC unroll 12
      for (int r = Lo; r < Hi; ++r)
        acc[r] = _mm512_fmadd_ps(_mm512_set1_ps(channel[(r - Lo) * S * pixel_floats]), w, acc[r]);
    }
  }
}

template <int R, int S, bool B>
__attribute__((target("avx512f"))) void segment512(const segment_data& d, const float* u, std::int64_t blocks,
                                                   const segment_taps& taps, float* m) {
  __m512 acc[R];
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) acc[r] = _mm512_setzero_ps();
  const float* data = d.group;
  const std::int64_t pixel_floats = B ? 8 : d.pixel_floats;
  for (std::int64_t block = 0; block < blocks; ++block, data += d.block_floats, u += 9 * 8 * 16) {
    for (std::int64_t ky = taps.ky_begin; ky < taps.ky_end; ++ky) {
      const std::int64_t line = d.start + ky * d.row_floats;
      const float* w = u + ky * 3 * 8 * 16;
      if (taps.first_left_out)
        tap512<R, S, B, 1, R>(acc, data, line, d, w);
      else
        tap512<R, S, B, 0, R>(acc, data, line, d, w);
      tap512<R, S, B, 0, R>(acc, data, line + pixel_floats, d, w + 8 * 16);
      if (taps.last_right_out)
        tap512<R, S, B, 0, R - 1>(acc, data, line + 2 * pixel_floats, d, w + 2 * 8 * 16);
      else
        tap512<R, S, B, 0, R>(acc, data, line + 2 * pixel_floats, d, w + 2 * 8 * 16);
    }
  }
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) _mm512_storeu_ps(m + r * 16, acc[r]);
}

using segment_function = void (*)(const segment_data&, const float*, std::int64_t, const segment_taps&,
                                  float*);

template <int V, int S, bool B, int... R>
constexpr std::array<segment_function, sizeof...(R) + 1> segments_of(std::integer_sequence<int, R...>) {
  return {nullptr, segment<R + 1, V, S, B>...};
}
// By the tile's blocks V, the stride S and the layout B, the segment of each length.
template <int V, int S, bool B>
constexpr auto segments = segments_of<V, S, B>(std::make_integer_sequence<int, most_pixels[V]>{});

template <int S, bool B, int... R>
constexpr std::array<segment_function, sizeof...(R) + 1> segments512_of(std::integer_sequence<int, R...>) {
  return {nullptr, segment512<R + 1, S, B>...};
}
template <int S, bool B>
constexpr auto segments512 = segments512_of<S, B>(std::make_integer_sequence<int, most_pixels512>{});

class grouped_blocks3x3_kernel final : public blocked_conv_kernel {
 public:
  grouped_blocks3x3_kernel(const conv_shape& s, std::int64_t group_channels, const float* filter,
                           std::vector<float> bias, std::vector<conv_step> steps, std::size_t input_count,
                           kernel_ptr fallback)
      : blocked_conv_kernel(s, std::move(bias), std::move(steps), input_count, std::move(fallback)),
        group_channels_(group_channels),
        tile_blocks_(tile_blocks_of(s, group_channels)) {
    packed_ = packed_filter(filter);
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const float* added = added_tensor(inputs);
    const std::int64_t tiles = s_.out_channels / (8 * tile_blocks_), rows = out_height_;
    // Items: one output row of one tile of one image, the tiles of a row one after the other, so
    // that a thread's part is a band of rows over all channels, as the products around this step
    // leave and take the data, or the rows of a tile one after the other (items_by_tile); parts of
    // about 64 thousand multiply-adds.
    const std::int64_t least = std::max<std::int64_t>(
        1, 65536 / std::max<std::int64_t>(1, out_width_ * 9 * group_channels_ * 8 * tile_blocks_));
    const bool by_tile = items_by_tile(s_.height * s_.width);
    parallel_parts(s_.batch * rows * tiles, least, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t n = item / (rows * tiles), k = item % (rows * tiles);
        const std::int64_t oy = by_tile ? k % rows : k / tiles, t = by_tile ? k / rows : k % tiles;
        output_row(x, n, t, oy, added, y);
      }
    });
  }

 private:
  // The sums of output row oy of tile t of image n, segment by segment, finished and written.
  void output_row(const float* x, std::int64_t n, std::int64_t t, std::int64_t oy, const float* added,
                  float* y) const {
    const std::int64_t v = tile_blocks_, st = s_.stride, plane = s_.height * s_.width;
    const channel_access in = access(native_input_);
    // The tile's group and its first input block.
    const std::int64_t group = t * 8 * v / group_channels_, first_block = group * group_channels_ / 8;
    segment_data d;
    d.block_floats = 8 * plane;
    d.channel_floats = in.blocked ? 1 : plane;
    d.pixel_floats = in.blocked ? 8 : 1;
    d.row_floats = s_.width * d.pixel_floats;
    d.group = x + in.image_start(n, s_.in_channels) + first_block * d.block_floats;
    // The tile's weights.
    const float* u = packed_.get() + t * (group_channels_ / 8) * 9 * 8 * 8 * v;
    const std::int64_t longest = v == 2 && has_avx512() ? most_pixels512 : most_pixels[v];
    const std::int64_t count = (out_width_ + longest - 1) / longest;
    const std::int64_t base = out_width_ / count, extra = out_width_ % count;
    const std::int64_t iy = oy * st - 1;
    alignas(64) float sums[most_pixels512 * 16];
    for (std::int64_t k = 0, x0 = 0; k < count; ++k) {
      const int pixels = static_cast<int>(base + (k < extra ? 1 : 0));
      const segment_taps taps{iy < 0 ? 1 : 0, iy + 2 >= s_.height ? s_.height - iy : 3, x0 == 0,
                              (x0 + pixels - 1) * st + 1 >= s_.width};
      d.start = (iy * s_.width + x0 * st - 1) * d.pixel_floats;
      const segment_function f = segment_of(v, st, in.blocked, pixels);
      f(d, u, group_channels_ / 8, taps, sums);
      if (v == 1)
        finish_segment<1>(n, t, oy * out_width_ + x0, pixels, sums, added, y);
      else if (v == 2)
        finish_segment<2>(n, t, oy * out_width_ + x0, pixels, sums, added, y);
      else
        finish_segment<3>(n, t, oy * out_width_ + x0, pixels, sums, added, y);
      x0 += pixels;
    }
  }

  // Blocks of 8 output channels a tile: two of groups of whole blocks of 16, at AVX2's width over
  // rows of 8 output pixels and more (a row of 7 took two segments of 12 sums a tile of 16), at
  // AVX-512's over any (a pixel's 16 sums in one register: RegNet-X 400MF's 400 channels over 7x7
  // in groups of 16 took 3% less of its time on one thread).
  static std::int64_t tile_blocks_of(const conv_shape& s, std::int64_t group_channels) {
    if (group_channels % 16 == 0 && (s.out_width() >= 8 || has_avx512())) return 2;
    // A group of 24 a tile: each broadcast value serves 3 multiply-adds, where a tile of one block
    // loaded a value for every multiply-add. RegNet-X-1.6GF's 408 channels over 14x14 took 385 us
    // so on one thread against 440-450 (oneDNN's primitive 388), on eight 51 against 60 (56).
    // (bench_grouped_conv)
    return group_channels % 24 == 0 ? 3 : 1;
  }

  static segment_function segment_of(std::int64_t v, std::int64_t st, bool blocked, int pixels) {
    if (v == 2 && has_avx512()) {
      if (blocked) return (st == 1 ? segments512<1, true> : segments512<2, true>)[pixels];
      return (st == 1 ? segments512<1, false> : segments512<2, false>)[pixels];
    }
    if (blocked) {
      if (v == 1) return (st == 1 ? segments<1, 1, true> : segments<1, 2, true>)[pixels];
      if (v == 2) return (st == 1 ? segments<2, 1, true> : segments<2, 2, true>)[pixels];
      return (st == 1 ? segments<3, 1, true> : segments<3, 2, true>)[pixels];
    }
    if (v == 1) return (st == 1 ? segments<1, 1, false> : segments<1, 2, false>)[pixels];
    if (v == 2) return (st == 1 ? segments<2, 1, false> : segments<2, 2, false>)[pixels];
    return (st == 1 ? segments<3, 1, false> : segments<3, 2, false>)[pixels];
  }

  // A segment's sums (`pixels` pixels from position `first`, [pixel][8 V]) with the bias and the
  // steps, written; they are finished where they lie.
  template <int V>
  __attribute__((target("avx2,fma"))) void finish_segment(std::int64_t n, std::int64_t t, std::int64_t first,
                                                          int pixels, float* sums, const float* added,
                                                          float* y) const {
    if (V == 2 && finishes_wide()) {
      finish_wide(sums, 1, pixels, 0, n, t, first, added, y);
      return;
    }
    if (finishes_light()) {
      // Each value's bias and steps, and its store, with no table of places: ResNeXt-50's 512
      // channels in groups of 16 over 14x14 took 390 us on one thread through finish, 340 so
      // (bench_grouped_conv).
      const std::int64_t plane = out_height_ * out_width_;
      float* out = y + (n * s_.out_channels + t * V * 8) * plane + first * 8;
      __m256 bias[V];
      for (int h = 0; h < V; ++h) bias[h] = _mm256_loadu_ps(bias_.data() + (t * V + h) * 8);
      auto* values = reinterpret_cast<__m256*>(sums);  // [pixel][V]
      for (int i = 0; i < pixels * V; ++i) values[i] = _mm256_add_ps(values[i], bias[i % V]);
      apply_steps(values, pixels * V, values);  // relus and clamps read no added tensor
      for (int p = 0; p < pixels; ++p)
        for (int h = 0; h < V; ++h) _mm256_storeu_ps(out + h * plane * 8 + p * 8, values[p * V + h]);
      return;
    }
    // At most 12 values at once: a segment at AVX-512's width holds up to twice as many.
    std::int64_t blocks[12], positions[12];
    for (int p = 0; p < pixels; p += 12 / V) {
      const int count = std::min(pixels - p, 12 / V);
      for (int i = 0; i < count * V; ++i) {
        blocks[i] = t * V + i % V;
        positions[i] = first + p + i / V;
      }
      finish(reinterpret_cast<__m256*>(sums + p * 8 * V), count * V, n, blocks, positions, added, y);
    }
  }

  // The filter [out][group_channels][3][3] as [tile][input block of the group][tap][input
  // channel][8 V]; shared with the kernels of the same filter.
  std::shared_ptr<float> packed_filter(const float* filter) const {
    const std::int64_t c = s_.out_channels, g = group_channels_, v = tile_blocks_;
    const dnnl::memory::desc plain = dense_f32({c, g, 3, 3});
    // No oneDNN layout: a key of its own.
    const dnnl::memory::desc wanted = dense_f32({c / (8 * v), g / 8, 9, 8, 8 * v});
    return std::static_pointer_cast<float>(own_packing(filter, plain, wanted, [=](float* u) {
      for (std::int64_t o = 0; o < c; ++o)
        for (std::int64_t i = 0; i < g; ++i)
          for (std::int64_t tp = 0; tp < 9; ++tp)
            u[((((o / (8 * v)) * (g / 8) + i / 8) * 9 + tp) * 8 + i % 8) * 8 * v + o % (8 * v)] =
                filter[(o * g + i) * 9 + tp];
    }));
  }

  std::int64_t group_channels_;
  std::int64_t tile_blocks_;  // blocks of 8 output channels a tile
  std::shared_ptr<float> packed_;
};

// The grouped 3x3 convolution of padding 1 and stride 1 or 2 whose groups hold 2, 4 or 8 channels
// (ResNeXt-50's first stage: 128 channels in 32 groups of 4; RegNet's groups of 8 and
// ResNeXt-50's second stage), directly. Groups of G = 2 or 4 lie within an 8-channel block, so
// each output lane takes its group's inputs from the same block of the data: for input j of the
// groups, an in-lane permutation of a pixel's 8 channels gives every lane its own group's channel
// j. A group of 8 (G 8 below) is a whole block, and input j is the pixel's channel j broadcast.
// That one permutation or broadcast serves all the taps of a row of the window that read the
// pixel (3 multiply-adds of stride 1, 1 or 2 of stride 2), each into the sums of its own output
// pixel. An item is one output row of one block of 8 output channels of one image; its row goes
// in segments of up to 12 pixels whose sums stay in registers, with the three weights of the tap
// row and input j and the permuted pixel. On one thread with bias and relu (bench_grouped_conv,
// the shortest of several runs on the shared machine): ResNeXt-50's 128 channels in groups of 4
// over 56x56 0.64 ms against 1.09 of a permutation a tap (oneDNN's primitive: 4.7); of groups of
// 8, RegNet-Y 400MF's 48 channels of stride 2 from 112x112 0.39 against the kernel of whole
// blocks' 0.41 (the primitive's 0.52), its 104 over 28x28 0.19 against 0.21 (0.29), ResNeXt-50's
// 256 over 28x28 0.48 against 0.53 (0.71); its 512 in groups of 16 over 14x14 0.43 against 0.39,
// which the kernel of whole blocks keeps. The pixels of a segment's span and the
// rows of taps that lie in the padding are skipped (only the offsets of those that do not become
// addresses): each output is the direct sum of its window, and an infinity or a NaN of the data
// reaches only the outputs whose windows read it.
constexpr int lane_pixels = 12;

// Where a segment's data lies: the group's first input block, and the offset there of the first
// output pixel's window's top left tap (negative where it lies in the padding); the floats between
// two blocks, two channels of a block, two pixels of a row and two rows, and the rows of taps that
// read the data.
struct lane_segment {
  const float* block;
  std::int64_t start;
  std::int64_t blocks;  // the group's input blocks (of groups of whole blocks, G 8)
  std::int64_t block_floats, channel_floats, pixel_floats, row_floats;
  std::int64_t ky_begin, ky_end;
  bool first_out, last_out;  // the span's first pixel (the left padding), its last (the right one)
};

// The permutation of each half's lanes that gives lane p element (p / G) G + j of its half.
template <int G, int j>
constexpr int lane_selector() {
  int imm = 0;
  for (int p = 0; p < 4; ++p) imm |= (p / G * G + j) << (2 * p);
  return imm;
}

// Input j of a pixel's groups (of the blocked layout B, or of channels side by side, one load;
// else eight reads a plane apart).
template <int G, int j, bool B>
__attribute__((target("avx2,fma"), always_inline)) inline __m256 lane_input(const float* at,
                                                                            std::int64_t channel_floats) {
  if constexpr (G == 8) {
    return _mm256_broadcast_ss(at + j * (B ? 1 : channel_floats));
  } else if (B || channel_floats == 1) {
    return _mm256_permute_ps(_mm256_loadu_ps(at), (lane_selector<G, j>()));
  } else {
    return _mm256_permute_ps(load_strided8(at, channel_floats), (lane_selector<G, j>()));
  }
}

// Input j's products of one row of taps (weights w: [tap][8 lanes]) for the R output pixels of
// stride S: span pixel p reaches output pixel r by tap kx where r S + kx = p.
template <int R, int S, int G, int j, bool B>
__attribute__((target("avx2,fma"), always_inline)) inline void lane_row(__m256 (&acc)[R], std::int64_t line,
                                                                        const lane_segment& d,
                                                                        const float* w) {
  if constexpr (j < G) {
    const __m256 w0 = _mm256_loadu_ps(w + (j * 3 + 0) * 8), w1 = _mm256_loadu_ps(w + (j * 3 + 1) * 8),
                 w2 = _mm256_loadu_ps(w + (j * 3 + 2) * 8);
    constexpr int span = (R - 1) * S + 3;
    const std::int64_t pixel_floats = B ? 8 : d.pixel_floats;
#pragma GCC unroll 32
    for (int p = 0; p < span; ++p) {
      if ((p == 0 && d.first_out) || (p == span - 1 && d.last_out)) continue;
      const __m256 v = lane_input<G, j, B>(d.block + (line + p * pixel_floats), d.channel_floats);
      if (p % S == 0 && p / S < R) acc[p / S] = _mm256_fmadd_ps(v, w0, acc[p / S]);
      if (p >= 1 && (p - 1) % S == 0 && (p - 1) / S < R)
        acc[(p - 1) / S] = _mm256_fmadd_ps(v, w1, acc[(p - 1) / S]);
      if (p >= 2 && (p - 2) % S == 0 && (p - 2) / S < R)
        acc[(p - 2) / S] = _mm256_fmadd_ps(v, w2, acc[(p - 2) / S]);
    }
    lane_row<R, S, G, j + 1, B>(acc, line, d, w);
  }
}

// The sums of a segment of R output pixels into m ([pixel][8]); u is the output block's weights,
// [input block][tap row][input j][tap][8 lanes].
template <int R, int S, int G, bool B>
__attribute__((target("avx2,fma"))) void lane_segment_sums(const lane_segment& d, const float* u, float* m) {
  __m256 acc[R];
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) acc[r] = _mm256_setzero_ps();
  for (std::int64_t block = 0; block < d.blocks; ++block, u += 3 * G * 3 * 8)
    for (std::int64_t ky = d.ky_begin; ky < d.ky_end; ++ky)
      lane_row<R, S, G, 0, B>(acc, d.start + block * d.block_floats + ky * d.row_floats, d,
                              u + ky * G * 3 * 8);
#pragma GCC unroll 12
  for (int r = 0; r < R; ++r) _mm256_storeu_ps(m + r * 8, acc[r]);
}

using lane_segment_function = void (*)(const lane_segment&, const float*, float*);

template <int S, int G, bool B, int... R>
constexpr std::array<lane_segment_function, sizeof...(R) + 1> lane_segments_of(
    std::integer_sequence<int, R...>) {
  return {nullptr, lane_segment_sums<R + 1, S, G, B>...};
}
// By the stride S, the group's channels G and the layout B, the segment of each length.
template <int S, int G, bool B>
constexpr auto lane_segments = lane_segments_of<S, G, B>(std::make_integer_sequence<int, lane_pixels>{});

class grouped_lanes3x3_kernel final : public blocked_conv_kernel {
 public:
  grouped_lanes3x3_kernel(const conv_shape& s, std::int64_t group_channels, const float* filter,
                          std::vector<float> bias, std::vector<conv_step> steps, std::size_t input_count,
                          kernel_ptr fallback)
      : blocked_conv_kernel(s, std::move(bias), std::move(steps), input_count, std::move(fallback)),
        group_channels_(group_channels) {
    // [block][input block of the group][tap row][input j][tap][8 lanes]: output channel o = 8 b + l
    // reads, at input j of the group's input block k, the filter's [o][8 k + j][tap] (of groups of 2
    // or 4 channels, one block and j < G).
    const std::int64_t g = group_channels_, per_block = std::min<std::int64_t>(g, 8);
    weights_.assign(static_cast<std::size_t>(s_.out_channels * 9 * g), 0.0f);
    for (std::int64_t o = 0; o < s_.out_channels; ++o)
      for (std::int64_t i = 0; i < g; ++i)
        for (std::int64_t ky = 0; ky < 3; ++ky)
          for (std::int64_t kx = 0; kx < 3; ++kx)
            weights_[static_cast<std::size_t>(
                (((((o / 8) * (g / per_block) + i / per_block) * 3 + ky) * per_block + i % per_block) * 3 +
                 kx) *
                    8 +
                o % 8)] = filter[(o * g + i) * 9 + ky * 3 + kx];
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const float* added = added_tensor(inputs);
    const std::int64_t blocks = s_.out_channels / 8, rows = out_height_;
    // Items: one output row of one block of one image, the blocks of a row one after the other, so
    // that a thread's part is a band of rows over all channels, as the products around this step
    // leave and take the data, or the rows of a block one after the other (items_by_tile); parts
    // of about 64 thousand multiply-adds.
    const std::int64_t least =
        std::max<std::int64_t>(1, 65536 / std::max<std::int64_t>(1, out_width_ * 9 * group_channels_ * 8));
    const bool by_tile = items_by_tile(s_.height * s_.width);
    parallel_parts(s_.batch * blocks * rows, least, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t n = item / (blocks * rows), k = item % (blocks * rows);
        const std::int64_t oy = by_tile ? k % rows : k / blocks, b = by_tile ? k / rows : k % blocks;
        output_row(x, n, b, oy, added, y);
      }
    });
  }

 private:
  // The sums of output row oy of block b of image n, segment by segment, finished and written.
  __attribute__((target("avx2,fma"))) void output_row(const float* x, std::int64_t n, std::int64_t b,
                                                      std::int64_t oy, const float* added, float* y) const {
    const std::int64_t st = s_.stride;
    const channel_access in = access(native_input_);
    lane_segment d;
    d.channel_floats = in.blocked || in.row > 0 ? 1 : in.plane * in.frames;
    d.pixel_floats = in.offset(0, 1) - in.offset(0, 0);
    d.row_floats = s_.width * d.pixel_floats;
    const std::int64_t first_block = group_channels_ < 8 ? b : b * 8 / group_channels_ * group_channels_ / 8;
    d.blocks = group_channels_ < 8 ? 1 : group_channels_ / 8;
    d.block_floats = in.offset(1, 0) - in.offset(0, 0);
    d.block = x + in.image_start(n, s_.in_channels) + in.offset(first_block, 0);
    const std::int64_t iy = oy * st - 1;
    d.ky_begin = iy < 0 ? 1 : 0;
    d.ky_end = iy + 2 >= s_.height ? s_.height - iy : 3;
    const float* u = weights_.data() + b * 9 * group_channels_ * 8;
    const std::int64_t count = (out_width_ + lane_pixels - 1) / lane_pixels;
    const std::int64_t base = out_width_ / count, extra = out_width_ % count;
    const bool blocked = d.pixel_floats == 8 && d.channel_floats == 1;
    alignas(32) float sums[lane_pixels * 8];
    for (std::int64_t k = 0, x0 = 0; k < count; ++k) {
      const int pixels = static_cast<int>(base + (k < extra ? 1 : 0));
      d.first_out = x0 == 0;
      d.last_out = (x0 + pixels - 1) * st + 1 >= s_.width;
      d.start = (iy * s_.width + x0 * st - 1) * d.pixel_floats;
      segment_of(st, blocked, pixels)(d, u, sums);
      __m256 values[lane_pixels];
      std::int64_t blocks[lane_pixels], positions[lane_pixels];
      for (int i = 0; i < pixels; ++i) {
        values[i] = _mm256_load_ps(sums + i * 8);
        blocks[i] = b;
        positions[i] = oy * out_width_ + x0 + i;
      }
      finish(values, pixels, n, blocks, positions, added, y);
      x0 += pixels;
    }
  }

  lane_segment_function segment_of(std::int64_t st, bool blocked, int pixels) const {
    if (group_channels_ >= 8) {
      if (blocked) return (st == 1 ? lane_segments<1, 8, true> : lane_segments<2, 8, true>)[pixels];
      return (st == 1 ? lane_segments<1, 8, false> : lane_segments<2, 8, false>)[pixels];
    }
    if (group_channels_ == 4) {
      if (blocked) return (st == 1 ? lane_segments<1, 4, true> : lane_segments<2, 4, true>)[pixels];
      return (st == 1 ? lane_segments<1, 4, false> : lane_segments<2, 4, false>)[pixels];
    }
    if (blocked) return (st == 1 ? lane_segments<1, 2, true> : lane_segments<2, 2, true>)[pixels];
    return (st == 1 ? lane_segments<1, 2, false> : lane_segments<2, 2, false>)[pixels];
  }

  std::int64_t group_channels_;
  std::vector<float> weights_;
};

// The grouped 3x3 convolution of stride 1 and padding 1 of groups of 8, 16 or 24 channels by
// Winograd's patches (winograd_forms.hpp): of 4x4 for output tiles of 2x2 (small_tiles), four
// multiply-adds an output against the direct sums' nine, or of 6x6 for tiles of 4x4 (large_tiles),
// 2.25 (grouped_large_tiles). An item is one row of tiles of one group of one image; it goes in
// runs of R tiles (12 / V, V the group's blocks of 8): each patch's V blocks of input channels
// transformed into v ([point][tile][input channel]), then for each point the R tiles' products
// with the point's transformed filter of the group (U, [point][input channel][output channel]),
// R V sums in registers, into m, then each tile's output transform, its bias and steps. All of an
// item's tables lie in the core's nearest cache, and a group's U (36 KiB of 24 channels and 16
// points) in the next. A tile's block of outputs whose sums are not all finite is summed again
// directly, as the Winograd kernel does (direct_tile there).
template <int V>
inline constexpr int winograd_run_tiles = 12 / V;

template <class Tiles>
class grouped_winograd3x3_kernel final : public blocked_conv_kernel {
 public:
  static constexpr int size = Tiles::size, step = Tiles::step, points = size * size;
  // The tiles of a chunk, as many as a run of V (patches of 6x6: their tables of 36 points take
  // the core's nearest cache), or two runs (4x4).
  template <int V>
  static constexpr int chunk_tiles = size == 6 ? winograd_run_tiles<V> : 2 * winograd_run_tiles<V>;

  grouped_winograd3x3_kernel(const conv_shape& s, std::int64_t group_channels, const float* filter,
                             std::vector<float> bias, std::vector<conv_step> steps, std::size_t input_count,
                             kernel_ptr fallback)
      : blocked_conv_kernel(s, std::move(bias), std::move(steps), input_count, std::move(fallback)),
        group_channels_(group_channels),
        tiles_y_((s.height + step - 1) / step),
        tiles_x_((s.width + step - 1) / step),
        filter_(filter) {
    transformed_ = transformed_filter(filter);
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const float* added = added_tensor(inputs);
    const std::int64_t groups = s_.in_channels / group_channels_, rows = tiles_y_;
    // Parts of about 64 thousand multiply-adds; a part's items are of few groups, whose U it reads.
    const std::int64_t least = std::max<std::int64_t>(
        1, 65536 / std::max<std::int64_t>(1, tiles_x_ * points * group_channels_ * group_channels_));
    // On several threads each item first reads its rows of the data through (read_lines), which
    // the step before's threads wrote on other cores: RegNet-X-1.6GF's stride-1 grouped layers took
    // 1.30-1.31 ms a run in all on eight threads so against 1.33-1.35; on one thread, where the
    // data lies in the core's own caches, 7.36-7.41 against 7.21-7.26.
    const bool reads_ahead = host::parallel_thread_count() > 1;
    parallel_parts(s_.batch * groups * rows, least, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t n = item / (groups * rows), g = item / rows % groups, ty = item % rows;
        if (group_channels_ == 8)
          tile_row<1>(x, n, g, ty, reads_ahead, added, y);
        else if (group_channels_ == 16)
          tile_row<2>(x, n, g, ty, reads_ahead, added, y);
        else
          tile_row<3>(x, n, g, ty, reads_ahead, added, y);
      }
    });
  }

 private:
  // Row ty of tiles of group g of image n, in chunks of up to chunk_tiles tiles: each chunk's patches
  // transformed, then point by point the products of its runs of R tiles (the point's U read from
  // the core's nearest cache by each run), then the tiles' outputs; the row's data read through
  // first where `reads_ahead`.
  template <int V>
  __attribute__((target("avx2,fma"))) void tile_row(const float* x, std::int64_t n, std::int64_t g,
                                                    std::int64_t ty, bool reads_ahead, const float* added,
                                                    float* y) const {
    constexpr int R = winograd_run_tiles<V>, C = chunk_tiles<V>, G = 8 * V;
    alignas(32) float v[points * C * G];  // [point][tile][input channel]
    alignas(32) float m[points * C * G];  // [point][tile][output channel]
    const channel_access in = access(native_input_);
    const float* base = x + in.image_start(n, s_.in_channels);
    const float* u = static_cast<const float*>(transformed_.get()) + g * points * G * G;
    if (in.blocked && reads_ahead) {
      const std::int64_t first_row = std::max<std::int64_t>(0, ty * step - 1);
      const std::int64_t last_row = std::min<std::int64_t>(s_.height, ty * step + size - 1);
      for (int b = 0; b < V; ++b)
        read_lines(base + in.offset(g * V + b, first_row * s_.width), (last_row - first_row) * s_.width * 8);
    }
    for (std::int64_t tx0 = 0; tx0 < tiles_x_; tx0 += C) {
      const int count = static_cast<int>(std::min<std::int64_t>(C, tiles_x_ - tx0));
      const int runs = (count + R - 1) / R;  // the last one of count % R tiles where not 0
      for (int b = 0; b < V; ++b)
        transform_patches<C>(in, base, g * V + b, ty, tx0, count, v + b * 8, G, C * G);
      for (int p = 0; p < points; ++p)
        for (int k = 0; k < runs; ++k)
          point_products_of<V>[std::min(R, count - k * R)](v + (p * C + k * R) * G, u + p * G * G,
                                                           m + (p * C + k * R) * G);
      // The chunk's outputs, [block][line][column][8], then finished line by line, runs of
      // consecutive positions of one block at a time: written tile by tile, each tile's six lines
      // of the output took two stores each, and the stores waited for the lines.
      alignas(32) float out[V * step * step * C * 8];
      for (int r = 0; r < count; ++r)
        output_tile<V>(x, n, g * V, ty, tx0 + r, m + r * G, C * G, out + r * step * 8);
      const int lines = static_cast<int>(std::min<std::int64_t>(step, out_height_ - ty * step));
      const int columns = static_cast<int>(std::min<std::int64_t>(step * count, out_width_ - tx0 * step));
      if (finishes_light()) {
        // Relus and clamps into the blocked output: each line's run of positions in registers.
        for (int h = 0; h < V; ++h) {
          const __m256 bias = _mm256_loadu_ps(bias_.data() + (g * V + h) * 8);
          for (int i = 0; i < lines; ++i) {
            auto* values = reinterpret_cast<__m256*>(out + (h * step + i) * step * C * 8);
            float* to = y + (n * s_.out_channels + (g * V + h) * 8) * out_height_ * out_width_ +
                        ((ty * step + i) * out_width_ + tx0 * step) * 8;
            for (int k = 0; k < columns; ++k) values[k] = _mm256_add_ps(values[k], bias);
            apply_steps(values, columns, values);
            for (int k = 0; k < columns; ++k) _mm256_storeu_ps(to + k * 8, values[k]);
          }
        }
        continue;
      }
      for (int h = 0; h < V; ++h)
        for (int i = 0; i < lines; ++i)
          for (int c0 = 0; c0 < columns; c0 += 12) {
            const int run = std::min(12, columns - c0);
            std::int64_t blocks[12], positions[12];
            for (int k = 0; k < run; ++k) {
              blocks[k] = g * V + h;
              positions[k] = (ty * step + i) * out_width_ + tx0 * step + c0 + k;
            }
            finish(reinterpret_cast<__m256*>(out + ((h * step + i) * step * C + c0) * 8), run, n, blocks,
                   positions, added, y);
          }
    }
  }

  // B' d B of the patches of `count` tiles from (ty, tx0) of 8-channel input block `block` of an
  // image's data (`base`), each patch's top left one row and column before its tile's first output
  // (the padding); tile r's point p's 8 values to v + r tile_step + p stride. Neighbouring patches
  // share two columns: each column's B' d is worked out once.
  template <int C>
  __attribute__((target("avx2,fma"))) void transform_patches(const channel_access& in, const float* base,
                                                             std::int64_t block, std::int64_t ty,
                                                             std::int64_t tx0, int count, float* v,
                                                             std::int64_t tile_step,
                                                             std::int64_t stride) const {
    const std::int64_t y0 = ty * step - 1, x0 = tx0 * step - 1, height = s_.height, width = s_.width;
    bool row_in[size];
    for (int i = 0; i < size; ++i) row_in[i] = y0 + i >= 0 && y0 + i < height;
    const bool rows_in = row_in[0] && row_in[size - 1];
    __m256 t[step * C + size - step][size];  // each column's B' d
    const int columns = step * count + size - step;
    // Of the blocked layout, the pixels of a column lie at fixed distances from the patches' first
    // (an offset, which may lie in the padding: only those of pixels inside become addresses).
    const std::int64_t first = in.offset(block, 0) + (y0 * width + x0) * 8;
    for (int j = 0; j < columns; ++j) {
      __m256 column[size];
      const bool inside = x0 + j >= 0 && x0 + j < width;
      if (in.blocked && rows_in && inside) {
#pragma GCC unroll 6
        for (int i = 0; i < size; ++i) column[i] = _mm256_loadu_ps(base + (first + (i * width + j) * 8));
      } else {
        for (int i = 0; i < size; ++i)
          column[i] = inside && row_in[i] ? in.load(base + in.offset(block, y0 + i, x0 + j, width))
                                          : _mm256_setzero_ps();
      }
      Tiles::data_transform(column, t[j]);
    }
    for (int r = 0; r < count; ++r) {
      float* to = v + r * tile_step;
#pragma GCC unroll 6
      for (int i = 0; i < size; ++i) {  // (B' d) B: each row
        __m256 row[size], line[size];
#pragma GCC unroll 6
        for (int j = 0; j < size; ++j) row[j] = t[step * r + j][i];
        Tiles::data_transform(row, line);
#pragma GCC unroll 6
        for (int j = 0; j < size; ++j) _mm256_store_ps(to + (i * size + j) * stride, line[j]);
      }
    }
  }

  // One point's products of a run's R tiles, m[tile][output] = sum over the inputs of
  // v[tile][input] u[input][output], the R V sums in registers.
  template <int V, int R>
  __attribute__((target("avx2,fma"))) static void point_products(const float* v, const float* u, float* m) {
    constexpr int G = 8 * V;
    __m256 acc[R][V];
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
      for (int h = 0; h < V; ++h) acc[r][h] = _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int i = 0; i < G; ++i) {
      __m256 w[V];
#pragma GCC unroll 3
      for (int h = 0; h < V; ++h) w[h] = _mm256_load_ps(u + i * G + h * 8);
#pragma GCC unroll 12
      for (int r = 0; r < R; ++r) {
        const __m256 b = _mm256_broadcast_ss(v + r * G + i);
#pragma GCC unroll 3
        for (int h = 0; h < V; ++h) acc[r][h] = _mm256_fmadd_ps(b, w[h], acc[r][h]);
      }
    }
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 3
      for (int h = 0; h < V; ++h) _mm256_store_ps(m + r * G + h * 8, acc[r][h]);
  }

  using point_products_function = void (*)(const float*, const float*, float*);
  template <int V, int... R>
  static constexpr std::array<point_products_function, sizeof...(R) + 1> point_products_table(
      std::integer_sequence<int, R...>) {
    return {nullptr, point_products<V, R + 1>...};
  }
  // By the group's blocks V, the products of runs of each length up to R.
  template <int V>
  static constexpr auto point_products_of =
      point_products_table<V>(std::make_integer_sequence<int, winograd_run_tiles<V>>{});

  // A' M A of tile (ty, tx) of the V 8-channel output blocks from `block` of image n from its
  // point sums (point p's 8 V at m + p stride), into out: block h's line i, column j at
  // out + ((h step + i) step C + j) 8 (C the chunk's tiles).
  template <int V>
  __attribute__((target("avx2,fma"))) void output_tile(const float* x, std::int64_t n, std::int64_t block,
                                                       std::int64_t ty, std::int64_t tx, const float* m,
                                                       std::int64_t stride, float* out) const {
    constexpr int C = chunk_tiles<V>;
    const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 3
    for (int h = 0; h < V; ++h) {
      __m256 t2[step][size], column[size], line[step], values[step * step];
#pragma GCC unroll 6
      for (int j = 0; j < size; ++j) {  // A' M: each column
#pragma GCC unroll 6
        for (int i = 0; i < size; ++i) column[i] = _mm256_load_ps(m + (i * size + j) * stride + h * 8);
        Tiles::output_transform(column, line);
#pragma GCC unroll 4
        for (int i = 0; i < step; ++i) t2[i][j] = line[i];
      }
      __m256 all = zero;
#pragma GCC unroll 4
      for (int i = 0; i < step; ++i) {  // (A' M) A: each row
        Tiles::output_transform(t2[i], line);
#pragma GCC unroll 4
        for (int j = 0; j < step; ++j) {
          values[i * step + j] = line[j];
          all = _mm256_add_ps(all, line[j]);
        }
      }
      // Every point's sum reaches some output with a weight other than 0, so the outputs are all
      // finite where the sums are (but where their sum overflows, which the direct sums then run
      // for).
      if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(all, zero), zero, _CMP_NEQ_UQ)) != 0)
        direct_tile(x, n, block + h, ty, tx, values);
#pragma GCC unroll 4
      for (int i = 0; i < step; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < step; ++j)
          _mm256_store_ps(out + ((h * step + i) * step * C + j) * 8, values[i * step + j]);
    }
  }

  // The sums of tile (ty, tx) of 8-channel output block `block` of image n computed directly from
  // the data and the filter, each over the group's input channels and the taps in that order, into
  // values[line step + column] (those past the output too, which are not read): the direct sums keep
  // an infinity or a NaN of the data within the windows that read it, where the transforms take it
  // into every output of each patch that reads it.
  __attribute__((target("avx2,fma"), noinline, cold)) void direct_tile(const float* x, std::int64_t n,
                                                                       std::int64_t block, std::int64_t ty,
                                                                       std::int64_t tx,
                                                                       __m256* values) const {
    const channel_access in = access(native_input_);
    const std::int64_t g = group_channels_, first = block * 8 / g * g;
    const std::int64_t position_step = in.blocked ? 8 : 1, lane_step = in.blocked ? 1 : in.plane;
    // Output channel o's weight of input channel c of its group and tap k: filter_[(o g + c) 9 + k].
    const __m256i lanes = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                             _mm256_set1_epi32(static_cast<int>(g * 9)));
    const float* weights = filter_ + block * 8 * g * 9;
    const float* base = x + in.image_start(n, s_.in_channels);
    for (int k = 0; k < step * step; ++k) values[k] = _mm256_setzero_ps();
    for (std::int64_t c = 0; c < g; ++c) {
      const std::int64_t channel = first + c;
      const float* plane = base + in.offset(channel / 8, 0) + channel % 8 * lane_step;
      for (int k = 0; k < 9; ++k) {
        const __m256 w = _mm256_i32gather_ps(weights + c * 9 + k, lanes, 4);
        for (int i = 0; i < step; ++i) {
          const std::int64_t yy = ty * step + i + k / 3 - 1;
          if (yy < 0 || yy >= s_.height) continue;
          for (int j = 0; j < step; ++j) {
            const std::int64_t xx = tx * step + j + k % 3 - 1;
            if (xx < 0 || xx >= s_.width) continue;
            values[i * step + j] = _mm256_fmadd_ps(
                _mm256_broadcast_ss(plane + (yy * s_.width + xx) * position_step), w, values[i * step + j]);
          }
        }
      }
    }
  }

  // U = G g G' of each group's filters, in double, as [group][point][input channel][output
  // channel]; shared with the kernels of the same filter.
  std::shared_ptr<void> transformed_filter(const float* filter) const {
    const std::int64_t c = s_.out_channels, g = group_channels_, groups = c / g;
    const dnnl::memory::desc plain = dense_f32({c, g, 3, 3});
    // No oneDNN layout: a key of its own.
    const dnnl::memory::desc wanted = dense_f32({groups, size, size, g, g});
    return own_packing(
        filter, plain, wanted,
        [=](float* u) {
          const auto& t = Tiles::filter_transform;
          for (std::int64_t o = 0; o < c; ++o)
            for (std::int64_t i = 0; i < g; ++i) {
              const float* taps = filter + (o * g + i) * 9;
              double gg[size][3];  // G g
              for (int a = 0; a < size; ++a)
                for (int l = 0; l < 3; ++l)
                  gg[a][l] = t[a][0] * taps[l] + t[a][1] * taps[3 + l] + t[a][2] * taps[6 + l];
              for (int a = 0; a < size; ++a)
                for (int b = 0; b < size; ++b)
                  u[(((o / g) * points + a * size + b) * g + i) * g + o % g] =
                      static_cast<float>(gg[a][0] * t[b][0] + gg[a][1] * t[b][1] + gg[a][2] * t[b][2]);
            }
        },
        true);
  }

  std::int64_t group_channels_;
  std::int64_t tiles_y_, tiles_x_;
  std::shared_ptr<void> transformed_;
  // The filter as the node holds it, [out][group_channels][3][3], which the plan's model keeps: the
  // direct sums of non-finite tiles read it.
  const float* filter_;
};
}  // namespace

bool grouped_blocks3x3_fits(const conv_shape& s, std::int64_t group_channels) {
  if (!has_avx2_fma()) return false;
  // Groups of 24 on any thread count, a group a tile (tile_blocks_of): within RegNet-X-1.6GF on
  // one thread its 3x3 layers took 9.4 ms a run here against 9.6 on oneDNN's direct convolution
  // (its 912 channels of stride 2 into 7x7 0.28 ms against 0.33, its 408 over 14x14 0.40 against
  // 0.41), the model on two and four threads 2-3 % less time. Of more channels a group oneDNN's
  // runs near the processor's rate.
  const bool whole_blocks = group_channels == 8 || group_channels == 16 || group_channels == 24;
  return whole_blocks && s.dilation == 1 && s.batch >= 1 && !video_frames(s) &&
         s.in_channels == s.out_channels && s.in_channels % group_channels == 0 && s.stride >= 1 &&
         s.stride <= 2 && s.height >= 1 && s.width >= 1 && s.window == 1 && s.padding == 0;
}

kernel_ptr make_grouped_blocks3x3_kernel(const conv_shape& shape, std::int64_t group_channels,
                                         const float* filter, std::vector<float> bias,
                                         std::vector<conv_step> steps, std::size_t input_count,
                                         kernel_ptr fallback) {
  if (group_channels == 8)
    return made_if<grouped_lanes3x3_kernel>(grouped_blocks3x3_fits(shape, group_channels), shape,
                                            group_channels, filter, std::move(bias), std::move(steps),
                                            input_count, std::move(fallback));
  return made_if<grouped_blocks3x3_kernel>(grouped_blocks3x3_fits(shape, group_channels), shape,
                                           group_channels, filter, std::move(bias), std::move(steps),
                                           input_count, std::move(fallback));
}

// Whether the grouped Winograd kernel of a shape takes patches of 6x6 for tiles of 4x4 rather than
// of 4x4 for 2x2: over images of more than 7x7 whose tiles take fewer products so (36 points a
// tile of 16 outputs against 16 a tile of 4, the last row and column of tiles past the image
// too). On one thread (bench_grouped_conv, us, 4x4 -> 6x6): RegNet-X-1.6GF's 408 channels in groups
// of 24 over 14x14 256 -> 224, ResNeXt-50's 512 in groups of 16 over 14x14 265 -> 222 and its 256
// in groups of 8 over 28x28 366 -> 269, RegNet-Y-400MF's 104 in groups of 8 over 28x28 148 ->
// 109; on eight 39.3 -> 36.2, 39.9 -> 34.1, 53.4 -> 40.3 and 24.8 -> 19.7. Within the models the
// stride-1 grouped layers took on one thread 6.47-6.48 ms a run in all against 7.16-7.20
// (RegNet-X-1.6GF), 6.85-6.86 against 7.50-7.54 (RegNet-Y-1.6GF), 6.00-6.04 against 6.31-6.32
// (ResNeXt-50); on eight 1.19-1.20 against 1.25-1.26 (RegNet-X-1.6GF). Over 7x7 the 6x6 patches
// were faster on one thread (RegNet-Y-400MF's 440 channels 59.2 -> 54.7 us) but slower on eight
// (13.5 -> 15.3), where their fewer items keep fewer threads busy.
bool grouped_large_tiles(const conv_shape& s) {
  const auto tiles = [&](std::int64_t step) {
    return ((s.height + step - 1) / step) * ((s.width + step - 1) / step);
  };
  return s.height * s.width > 49 && 36 * tiles(4) < 16 * tiles(2);
}

bool grouped_winograd3x3_fits(const conv_shape& s, std::int64_t group_channels) {
  // Of stride 1 over images of 4x4 and more. On one thread (bench_grouped_conv, with bias and relu,
  // us, direct kernel -> patches of 4x4 alone), on a Zen 3 core at AVX2's width: RegNet-X-1.6GF's 408
  // channels in groups of 24 over 14x14 382 -> 254, ResNeXt-50's 512 in groups of 16 over 14x14 348
  // -> 265, its 256 in groups of 8 over 28x28 415 -> 370, RegNet-Y-400MF's 208 in groups of 8 over
  // 14x14 108 -> 76 and its 440 over 7x7 57.5 -> 58.7; on eight 51.8 -> 37.9, 45.3 -> 36.8, 56.0 ->
  // 48.7, 19.1 -> 15.0 and 13.4 -> 12.7. Within RegNet-X-1.6GF on one thread its stride-1 grouped
  // layers took 6.8 ms a run against 9.2, the model 34.0 ms against 36.2; on eight threads the model
  // 6.29 against 6.47 (the 912 channels over 7x7 41 us a layer against 38 there).
  // Where the processor has AVX-512 the direct kernel runs at its width, and the patches (at AVX2's
  // width still) only pay in their large form: on a Zen 5 core, direct -> 6x6 patches, one thread,
  // the 408 in groups of 24 253 -> 131, the 512 in groups of 16 155 -> 138, the 256 in groups of 8
  // 260 -> 153, RegNet-Y-400MF's 104 in groups of 8 over 28x28 104 -> 60 and its 208 over 14x14 58
  // -> 42; eight threads 36.4 -> 23.3, 24.7 -> 23.2, 39.0 -> 25.2, 18.0 -> 13.4 and 11.9 -> 11.5. The
  // 440 over 7x7 (4x4 patches) took 31.8 -> 36.9 and 8.8 -> 10.1.
  // On several threads they take at least 6 rows of tiles of a group a thread: RegNet-X-400MF's 64
  // channels in groups of 16 over 28x28 (28 such rows) took 18.8 us against 16.1 on eight threads,
  // its 160 over 14x14 (40) 14.8 against 14.1.
  if (!grouped_blocks3x3_fits(s, group_channels) || s.stride != 1 || s.height < 4 || s.width < 4)
    return false;
  if (!has_avx512()) return true;
  const std::int64_t threads = host::parallel_thread_count();
  constexpr std::int64_t step = large_tiles::step;  // the 6x6 patches' tiles, whose rows the items are
  const std::int64_t rows = s.batch * (s.out_channels / group_channels) * ((s.height + step - 1) / step);
  return grouped_large_tiles(s) && (threads == 1 || rows >= 6 * threads);
}

kernel_ptr make_grouped_winograd3x3_kernel(const conv_shape& shape, std::int64_t group_channels,
                                           const float* filter, std::vector<float> bias,
                                           std::vector<conv_step> steps, std::size_t input_count,
                                           kernel_ptr fallback) {
  if (!grouped_winograd3x3_fits(shape, group_channels)) return nullptr;
  if (grouped_large_tiles(shape))
    return std::make_unique<grouped_winograd3x3_kernel<large_tiles>>(
        shape, group_channels, filter, std::move(bias), std::move(steps), input_count, std::move(fallback));
  return std::make_unique<grouped_winograd3x3_kernel<small_tiles>>(
      shape, group_channels, filter, std::move(bias), std::move(steps), input_count, std::move(fallback));
}

bool grouped3x3_fits(const conv_shape& s, std::int64_t group_channels) {
  if (!has_avx2_fma()) return false;
  return (group_channels == 2 || group_channels == 4) && s.dilation == 1 && s.batch >= 1 &&
         !video_frames(s) && s.in_channels == s.out_channels && s.in_channels >= 8 &&
         s.in_channels % 8 == 0 && s.stride >= 1 && s.stride <= 2 && s.height >= 1 && s.width >= 1 &&
         s.window == 1 && s.padding == 0;
}

kernel_ptr make_grouped3x3_kernel(const conv_shape& shape, std::int64_t group_channels, const float* filter,
                                  std::vector<float> bias, std::vector<conv_step> steps,
                                  std::size_t input_count, kernel_ptr fallback) {
  return made_if<grouped_lanes3x3_kernel>(grouped3x3_fits(shape, group_channels), shape, group_channels,
                                          filter, std::move(bias), std::move(steps), input_count,
                                          std::move(fallback));
}

}  // namespace inferium::compute::dnnl_conv
