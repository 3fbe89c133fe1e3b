// The convolution of a window over a video's frames alone (frame_taps_shape): the temporal halves
// of the separable 3D convolutions of R(2+1)D and S3D, a window of 3 or 7 frames by one pixel.
// oneDNN's 3D primitive ran them at about 100 GFLOP/s on one thread (R(2+1)D's 144 to 64 channels
// over 16 frames of 56x56: 33-38 ms each), where a 1x1 product of the blocked layout runs at twice
// that.
//
// Each output frame is the sum over the window's taps of the 1x1 products of the input frames they
// read; the taps that read a frame before the first or past the last read only padding and are
// skipped. The output is written as one image of the frames' rows one after the other (a frame's
// positions, then the next frame's), which is how both layouts hold a video's channel: the base's
// finish writes it so.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/conv/blocked_conv_base.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// Pixel groups of a frame that a part's item takes together, each group of 6 going through the
// item's output blocks while the groups' data (48 pixels by the window's input channels) stays in
// the core's cache.
constexpr std::int64_t tile_groups = 8;

class frame_taps_kernel final : public blocked_conv_kernel {
 public:
  frame_taps_kernel(const frame_taps_shape& f, const float* filter, std::vector<float> bias,
                    std::vector<conv_step> steps, std::size_t input_count, kernel_ptr fallback)
      : blocked_conv_kernel(output_image(f), std::move(bias), std::move(steps), input_count,
                            std::move(fallback)),
        f_(f),
        depth_((f.in_channels + 7) / 8 * 8) {
    // Data of a whole number of blocks of 8 channels is read in the blocked layout where it is;
    // other data comes in the plain one and is copied into blocks, the channels past it zero.
    in_layout_ = f.in_channels % 8 == 0
                     ? blocked_layout_of({f.batch, f.in_channels, f.in_frames, f.height, f.width})
                     : std::string();
    // The filter as [tap][16-channel block][input channel (of depth_)][16]: each tap's 1x1 filter.
    const std::int64_t oc = f.out_channels, ic = f.in_channels, taps = f.taps, depth = depth_;
    const dnnl::memory::desc plain = dense_f32({oc, ic, taps, 1, 1});
    const dnnl::memory::desc wanted = dense_f32({taps, oc, depth});  // no oneDNN layout: a key of its own
    packed_ = own_packing(filter, plain, wanted, [=](float* u) {
      for (std::int64_t k = 0; k < taps; ++k)
        pack_pointwise(filter + k, oc, ic, depth, ic * taps, taps, u + k * oc * depth);
    });
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const float* added = added_tensor(inputs);
    const std::int64_t plane = f_.height * f_.width, video = f_.in_frames * plane;
    if (!native_input_) x = blocked_copy(x, f_.batch, f_.in_channels, video);  // plain data into blocks first
    const std::int64_t groups = (plane + group_tiles - 1) / group_tiles;
    const std::int64_t tiles = (groups + tile_groups - 1) / tile_groups;
    const std::int64_t out_blocks = f_.out_channels / block_out, block_pairs = (out_blocks + 1) / 2;
    // Items of a tile of an output frame by a share of the output blocks (the shares only where the
    // tiles leave threads without items), a tile's frames one after the other: the frames a tile's
    // window reads stay in the core's cache from one output frame to the next. Frame by frame,
    // S3D's window of 7 frames over 112x112 read its 22 MB a frame from memory (53.6 ms on one
    // thread).
    const std::int64_t items = f_.batch * tiles * f_.out_frames, threads = host::parallel_thread_count();
    const std::int64_t shares = std::clamp<std::int64_t>((4 * threads + items - 1) / items, 1, block_pairs);
    const std::int64_t pairs_a_share = (block_pairs + shares - 1) / shares;
    parallel_parts(items * shares, 1, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t share = item % shares, t = item / shares % f_.out_frames;
        const std::int64_t tile = item / shares / f_.out_frames % tiles,
                           n = item / shares / f_.out_frames / tiles;
        const std::int64_t first_block = share * pairs_a_share * 2;
        const std::int64_t last_block = std::min(out_blocks, first_block + pairs_a_share * 2);
        const std::int64_t first_group = tile * tile_groups;
        run_tile(x, n, t, first_group, std::min(groups, first_group + tile_groups), first_block, last_block,
                 added, y);
      }
    });
  }

 private:
  static conv_shape output_image(const frame_taps_shape& f) {
    conv_shape s;
    s.batch = f.batch;
    s.in_channels = f.in_channels;
    s.out_channels = f.out_channels;
    s.height = f.out_frames * f.height;
    s.width = f.width;
    s.frame_rows = f.height;
    return s;
  }

  // Tap k's filter of output block j.
  const float* filter_at(std::int64_t k, std::int64_t j) const {
    return static_cast<const float*>(packed_.get()) + (k * f_.out_channels + j * block_out) * depth_;
  }

  // Groups [first_group, last_group) of output frame t of video n by output blocks [first_block,
  // last_block), from the blocked data x.
  __attribute__((target("avx512f,avx512dq,avx2,fma"))) void run_tile(
      const float* x, std::int64_t n, std::int64_t t, std::int64_t first_group, std::int64_t last_group,
      std::int64_t first_block, std::int64_t last_block, const float* added, float* y) const {
    const std::int64_t plane = f_.height * f_.width, video = f_.in_frames * plane;
    const std::int64_t blocks = depth_ / 8, block_step = video * 8;
    // The taps that read a frame of the video, and where each reads its frame.
    std::int64_t taps[16], frame_at[16];
    int count = 0;
    for (std::int64_t k = 0; k < f_.taps && count < 16; ++k) {
      const std::int64_t from = t * f_.stride + k - f_.padding;
      if (from < 0 || from >= f_.in_frames) continue;
      taps[count] = k;
      frame_at[count++] = n * depth_ * video + from * plane * 8;
    }
    const std::int64_t whole = plane / group_tiles;  // the frame's groups of 6 pixels
    const bool wide = finishes_wide();
    // Each pair of groups goes through the item's output blocks with its data in the core's
    // nearest cache, the blocks' filters streaming past it.
    for (std::int64_t g = first_group; g < last_group;) {
      const std::int64_t first0 = g * group_tiles, first1 = first0 + group_tiles;
      // The output's positions: the frame's, after the frames before it.
      const std::int64_t out0 = t * plane + first0, out1 = t * plane + first1;
      if (g + 1 < last_group && g + 1 < whole) {
        // The next pair's data into the cache: a frame's positions lie a plane of the video apart
        // from block to block, where the processor's own read-ahead does not follow them.
        if (g + 3 < last_group && g + 3 < whole)
          for (int i = 0; i < count; ++i)
            for (std::int64_t b = 0; b < blocks; ++b)
              for (int l = 0; l < 6; ++l)
                _mm_prefetch(reinterpret_cast<const char*>(x + frame_at[i] + b * block_step + first1 * 8 +
                                                           (6 + l * 2) * 8),
                             _MM_HINT_T0);
        for (std::int64_t j = first_block; j < last_block; j += 2) {
          if (j + 1 < last_block) {
            __m512 s[4][group_tiles];
            for (auto& q : s)
              for (auto& r : q) r = _mm512_setzero_ps();
            for (int i = 0; i < count; ++i)
              quad_add_avx512(s, x + frame_at[i] + first0 * 8, x + frame_at[i] + first1 * 8, 8, block_step,
                              filter_at(taps[i], j), filter_at(taps[i], j + 1), blocks, nullptr);
            finish_sums(s[0], n, j, out0, wide, added, y);
            finish_sums(s[1], n, j, out1, wide, added, y);
            finish_sums(s[2], n, j + 1, out0, wide, added, y);
            finish_sums(s[3], n, j + 1, out1, wide, added, y);
          } else {
            __m512 a[group_tiles], b[group_tiles];
            for (int r = 0; r < group_tiles; ++r) a[r] = b[r] = _mm512_setzero_ps();
            for (int i = 0; i < count; ++i)
              pair_add_avx512(a, b, x + frame_at[i] + first0 * 8, x + frame_at[i] + first1 * 8, 8, block_step,
                              filter_at(taps[i], j), blocks, nullptr, nullptr);
            finish_sums(a, n, j, out0, wide, added, y);
            finish_sums(b, n, j, out1, wide, added, y);
          }
        }
        g += 2;
        continue;
      }
      // A group alone (the tile's last of an odd count, or the frame's last, of fewer pixels).
      const std::int64_t rows = std::min(group_tiles, plane - first0);
      for (std::int64_t j = first_block; j < last_block; ++j) {
        alignas(64) float m[group_tiles * block_out] = {};
        for (int i = 0; i < count; ++i)
          products<2, true>[rows](x + frame_at[i] + first0 * 8, 8, block_step, filter_at(taps[i], j), blocks,
                                  m, nullptr);
        if (wide)
          finish_wide(m, 1, static_cast<int>(rows), 0, n, j, out0, added, y);
        else
          finish_rows(n, j, out0, static_cast<int>(rows), 2, m, added, y);
      }
      ++g;
    }
  }

  // A whole group's sums in registers finished and written: at AVX-512's width where the output
  // takes it (finishes_wide), else through the finish of each 8 channels.
  __attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) void finish_sums(
      __m512 (&v)[group_tiles], std::int64_t n, std::int64_t j, std::int64_t first, bool wide,
      const float* added, float* y) const {
    if (wide) {
      finish_group(v, n, j, first, added, y);
      return;
    }
    alignas(64) float m[group_tiles * block_out];
    for (int r = 0; r < group_tiles; ++r) _mm512_store_ps(m + r * block_out, v[r]);
    finish_rows(n, j, first, group_tiles, 2, m, added, y);
  }

  frame_taps_shape f_;
  std::int64_t depth_;  // the input channels in whole blocks of 8
  std::shared_ptr<void> packed_;
};

}  // namespace

bool frame_taps_fits(const frame_taps_shape& s) {
  if (!has_avx512()) return false;
  if (s.batch < 1 || s.in_channels < 16 || s.out_channels < block_out || s.out_channels % block_out != 0 ||
      s.in_frames < 1 || s.out_frames < 1 || s.height < 1 || s.width < 1 || s.taps < 1 || s.taps > 16 ||
      s.stride < 1 || s.padding < 0 || s.padding >= s.taps)
    return false;
  // The plain data copied into blocks, and the positions of a video, stay well within 64 bits.
  const std::int64_t limit = std::int64_t{1} << 40;
  const std::int64_t channels = std::max((s.in_channels + 7) / 8 * 8, s.out_channels);
  const std::int64_t frame = s.height * s.width;
  return frame < limit / std::max(s.in_frames, s.out_frames) &&
         s.batch * channels < limit / (std::max(s.in_frames, s.out_frames) * frame);
}

kernel_ptr make_frame_taps_kernel(const frame_taps_shape& shape, const float* filter, std::vector<float> bias,
                                  std::vector<conv_step> steps, std::size_t input_count,
                                  kernel_ptr fallback) {
  return made_if<frame_taps_kernel>(frame_taps_fits(shape), shape, filter, std::move(bias), std::move(steps),
                                    input_count, std::move(fallback));
}

}  // namespace inferium::compute::dnnl_conv
