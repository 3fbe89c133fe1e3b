// The Winograd 3x3 convolution of the blocked layout (blocked_conv_kernels.hpp).
//
// A Winograd run has two passes over the run's threads:
//  1. every 6x6 patch of the data (patches step by 4, starting one row and column before the
//     data: the padding) and every block of 8 input channels is transformed, V = B' d B, into the
//     run's table of panels [point][group of 6 patches][input channel block][6 patches][8];
//  2. for each block of 16 output channels and each group of up to 6 patches, the 36 products
//     M[point] = V[point] (patches x input channels) U[point] (input channels x 16), then the
//     output transform Y = A' M A of each patch, the bias and the steps, into the output; a
//     patch's block of outputs whose sums are not all finite is summed again directly from the
//     data and the filter (direct_tile) before the bias and the steps.
// Of many groups and a small held filter (by_groups), each part takes both passes of its own
// groups, a few at a time over every block of output channels, in one.
// U, the transformed filters U = G g G' as [point][16-channel block][input channel][16], is made
// once (in double precision) and shared by the kernels of the same filter. It takes four times
// the filter's bytes: a filter of more than 16 MiB so (FCN's head of 2,048 to 512 channels, 151 MB
// transformed; the 512 channels of its backbone's dilated layers, 38 MB; R3D's 3x3x3 of 256
// channels, 28 MB), which made most of FCN ResNet-50's compiled model, is held once, as its taps,
// and transformed in each run instead: for each block of 16 output channels (two of FCN's head),
// a run of input channels at a time into the thread's scratch (about 1.2 MB a block), whose
// products over every point and group add to the sums, which then wait in a table for the
// outputs. The transform is 2.75 operations of 8 lanes a point against one multiply-add a patch
// in the products; the products read V once for each block rather than each point's U once for
// every block: on one thread the dilated layers and R3D's run about as fast as with U held, FCN's
// head (49 patches, 16 MiB of V) about 1.5 times as long.
//
// Images of fewer than 9 patches of 6x6 (8x8 and less), and filters too large to hold in that
// form over few patches, take patches of 4x4 for tiles of 2x2 in the same passes (small_tiles): 16
// points, a filter 16/9 of its bytes transformed.
//
// The 1x1 convolutions and the taps of dilated windows are in pointwise_conv_kernels.cpp, the
// direct and the grouped 3x3 convolutions in blocked_direct_kernels.cpp, what the kernels share in
// blocked_conv_base.hpp.

#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_base.hpp"
#include "inferium/compute/kernels/conv/winograd_forms.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// The points of a patch of the form, and the sums of one group of patches with one block of
// output channels, [point][patch][16].
template <class Tiles>
inline constexpr std::int64_t points_of = std::int64_t{Tiles::size} * Tiles::size;
template <class Tiles>
inline constexpr std::int64_t group_floats_of = group_tiles* block_out* points_of<Tiles>;

// A table of transformed patches, [point][group][input channel block][group_tiles patches][8], that holds
// `groups` groups from group `first` on.
struct patch_table {
  float* v;
  std::int64_t first, groups;
};

// U = G g G' of the filters of `oc` output channels (a multiple of block_out) by `ic` input channels
// by `fw` frames, in double, into u as [frame][point][16-channel block][input channel][16] (or by
// block, [16-channel block][frame][point][input channel][16]). Four output channels at a time, each
// value summed in the same order as one at a time would be, so that the result is the same to the
// bit; the 16 channels of a block together, so that each point of a filter pair fills one line of u.
template <class Tiles>
__attribute__((target("avx2"))) void transform_filters(const float* filter, std::int64_t oc, std::int64_t ic,
                                                       std::int64_t fw, float* u) {
  constexpr int n = Tiles::size;
  const std::int64_t blocks = oc / block_out;
  __m256d transform[n][3];
  for (int a = 0; a < n; ++a)
    for (int l = 0; l < 3; ++l) transform[a][l] = _mm256_set1_pd(Tiles::filter_transform[a][l]);
  for (std::int64_t ob = 0; ob < blocks; ++ob) {
    for (std::int64_t i = 0; i < ic; ++i) {
      for (std::int64_t t = 0; t < fw; ++t) {
        for (std::int64_t q = 0; q < block_out; q += 4) {
          const float* g[4];
          for (int k = 0; k < 4; ++k) g[k] = filter + (((ob * block_out + q + k) * ic + i) * fw + t) * 9;
          __m256d taps[9];
          for (int e = 0; e < 9; ++e) taps[e] = _mm256_setr_pd(g[0][e], g[1][e], g[2][e], g[3][e]);
          __m256d gg[n][3];  // G g
          for (int a = 0; a < n; ++a)
            for (int l = 0; l < 3; ++l)
              gg[a][l] = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(transform[a][0], taps[l]),
                                                     _mm256_mul_pd(transform[a][1], taps[3 + l])),
                                       _mm256_mul_pd(transform[a][2], taps[6 + l]));
          for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
              const __m256d value = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(gg[a][0], transform[b][0]),
                                                                _mm256_mul_pd(gg[a][1], transform[b][1])),
                                                  _mm256_mul_pd(gg[a][2], transform[b][2]));
              const std::int64_t point = t * points_of<Tiles> + a * n + b;
              const std::int64_t line =
                  Tiles::by_block ? ob * fw * points_of<Tiles> + point : point * blocks + ob;
              _mm_storeu_ps(u + (line * ic + i) * block_out + q, _mm256_cvtpd_ps(value));
            }
          }
        }
      }
    }
  }
}

// U = G g G' of one block of 16 output channels by `count` input channels and every frame of the
// window, in single precision, from the taps ([frame][input channel][9][16], `frame_taps` floats a
// frame) into u as [frame][point][input channel of the count][16].
template <class Tiles>
__attribute__((target("avx2,fma"))) void transform_taps(const float* taps, std::int64_t count,
                                                        std::int64_t fw, std::int64_t frame_taps, float* u) {
  constexpr int n = Tiles::size;
  for (std::int64_t t = 0; t < fw; ++t) {
    for (std::int64_t i = 0; i < count; ++i) {
      for (int half = 0; half < 2; ++half) {
        const float* g = taps + t * frame_taps + i * 9 * block_out + half * 8;
        __m256 gg[n][3], column[3], line[n];
        for (int l = 0; l < 3; ++l) {  // G g: each column
          for (int k = 0; k < 3; ++k) column[k] = _mm256_loadu_ps(g + (k * 3 + l) * block_out);
          Tiles::filter_row_transform(column, line);
          for (int a = 0; a < n; ++a) gg[a][l] = line[a];
        }
        for (int a = 0; a < n; ++a) {  // (G g) G': each row
          Tiles::filter_row_transform(gg[a], line);
          for (int b = 0; b < n; ++b)
            _mm256_storeu_ps(u + ((t * points_of<Tiles> + a * n + b) * count + i) * block_out + half * 8,
                             line[b]);
        }
      }
    }
  }
}

// Whether the kernel holds the filter as its taps and transforms it in each run (see the top).
template <class Tiles>
bool transforms_per_run(const conv_shape& s) {
  return s.in_channels * s.out_channels * s.frame_window * points_of<Tiles> * 4 > (std::int64_t{16} << 20);
}

// The filter as the model holds it and as Winograd's kernel holds it (its key in the cache of
// packed weights): transformed, or its taps as [frame][16-channel block][input channel][9][16]
// (transforms_per_run).
struct winograd_packing {
  dnnl::memory::desc plain;
  dnnl::memory::desc wanted;
};
template <class Tiles>
winograd_packing winograd_packing_of(const conv_shape& s) {
  const std::int64_t ic = s.in_channels, oc = s.out_channels, fw = s.frame_window;
  // No oneDNN layout: keys of their own.
  return {fw == 1 ? dense_f32({oc, ic, 3, 3}) : dense_f32({oc, ic, fw, 3, 3}),
          transforms_per_run<Tiles>(s) ? dense_f32({fw, oc / block_out, ic, 9, block_out})
                                       : dense_f32({fw * points_of<Tiles>, oc, ic})};
}

template <class Tiles>
class winograd3x3_kernel final : public blocked_conv_kernel {
 public:
  static constexpr int size = Tiles::size, step = Tiles::step;
  static constexpr std::int64_t points = points_of<Tiles>, group_floats = group_floats_of<Tiles>;

  winograd3x3_kernel(const conv_shape& s, const float* filter, std::vector<float> bias,
                     std::vector<conv_step> steps, std::size_t input_count, kernel_ptr fallback)
      : blocked_conv_kernel(s, std::move(bias), std::move(steps), input_count, std::move(fallback)) {
    // A dilated window is the dense one over each of the dilation's phases: the positions of one
    // row and column remainder, every dilation-th of the data, each phase in tiles of its own.
    phase_height_ = s_.height / s_.dilation;
    phase_width_ = s_.width / s_.dilation;
    // Of no padding (a window of 3 on the shape), the output is two rows and columns short of the
    // data and its patches start at the data's first row and column.
    lead_ = s_.window == 3 ? 0 : 1;
    out_phase_height_ = phase_height_ - 2 * (1 - lead_);
    out_phase_width_ = phase_width_ - 2 * (1 - lead_);
    tiles_y_ = (out_phase_height_ + step - 1) / step;
    tiles_x_ = (out_phase_width_ + step - 1) / step;
    // A window over frames adds each frame's products to those of its neighbours, group by group:
    // an image's patches then start a group of their own, the last group's empty slots zero.
    image_tiles_ = s_.dilation * s_.dilation * tiles_y_ * tiles_x_;
    image_slots_ =
        s_.frame_window > 1 ? (image_tiles_ + group_tiles - 1) / group_tiles * group_tiles : image_tiles_;
    tiles_ = s_.batch * image_slots_;
    per_run_ = transforms_per_run<Tiles>(s_);
    transformed_ = per_run_ ? filter_taps(filter) : transformed_filter(filter);
    filter_ = filter;
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const float* added = added_tensor(inputs);
    const std::int64_t in_blocks = s_.in_channels / 8, groups = group_count();
    const std::int64_t out_blocks = s_.out_channels / block_out;
    // The blocks of output channels the products of held filters take at once (held_products).
    const std::int64_t width = has_avx512() && s_.frame_window == 1 ? 2 : 1;
    if (by_groups()) {
      // Each part transforms its own groups' patches held_groups at a time, into a table of those
      // groups alone that its thread reuses, and takes their products with every block of the held
      // filter point by point: V stays in the core's cache, and no part waits for the others
      // between the passes.
      // A part's items are (group, share of the output blocks): of few groups a thread, a group's
      // shares may go to two parts, which both transform its patches, so that the parts are more
      // even. ResNet-50's 64 channels over 56x56 (33 groups, four or five a part on eight threads)
      // took 178 us a layer within the model so, 151 in shares; ResNet-18's 130-137 against 121-130.
      const std::int64_t splits = group_splits(width), share = (out_blocks + splits - 1) / splits;
      parallel_parts(groups * splits, 1, [&](std::int64_t begin, std::int64_t end) {
        auto* held = static_cast<float*>(
            thread_buffer(buffer_slot::source,
                          static_cast<std::size_t>(held_groups * group_tiles * points * s_.in_channels) * 4));
        const std::int64_t last = (end - 1) / splits + 1;
        for (std::int64_t first = begin / splits; first < last; first += held_groups) {
          const std::int64_t count = std::min(held_groups, last - first);
          const patch_table table{held, first, held_groups};
          for (std::int64_t block = 0; block < in_blocks; ++block)
            for (std::int64_t group = first; group < first + count; ++group)
              transform_group(x, group, block, table);
          for (std::int64_t k = 0; k < splits; ++k) {
            // The groups g of this run whose item g splits + k is the part's.
            const std::int64_t low = std::max(first, (begin - k + splits - 1) / splits);
            const std::int64_t high = std::min(first + count, (end - k + splits - 1) / splits);
            const std::int64_t block_end = std::min(out_blocks, (k + 1) * share);
            for (std::int64_t out_block = k * share; out_block < block_end && low < high; out_block += width)
              held_products(x, table, out_block, std::min(width, block_end - out_block), low, high - low,
                            added, y);
          }
        }
      });
      return;
    }
    auto* v = static_cast<float*>(thread_buffer(
        buffer_slot::source, static_cast<std::size_t>(groups * group_tiles * points * s_.in_channels) * 4));
    const patch_table whole{v, 0, groups};
    // A group's patches of one block of input channels together: they fill the same lines of v.
    parallel_parts(groups * in_blocks, 2, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        transform_group(x, item / in_blocks, item % in_blocks, whole);
      }
    });
    if (!per_run_) {
      // A part's items of one block of output channels go up to held_groups at a time, point by
      // point: each point's U of the block (16 KiB of 256 input channels) serves all of them from
      // the core's nearest cache. Group by group, every group read all of the block's U again (590
      // KB of 256 channels, more than the core's cache), which ResNet-50's 14x14 layers then
      // fetched three times from the shared cache. Each group's sums are the same either way.
      // An item is of `width` blocks.
      parallel_parts((out_blocks + width - 1) / width * groups, 2, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end;) {
          const std::int64_t out_block = item / groups * width, first = item % groups;
          const std::int64_t count = std::min({held_groups, end - item, groups - first});
          held_products(x, whole, out_block, std::min(width, out_blocks - out_block), first, count, added, y);
          item += count;
        }
      });
      return;
    }
    // The products of every group, [output block][group][point][group_tiles patches][16], and then the
    // outputs. By set of blocks of output channels, in runs of input channels: the run's U into
    // the thread's scratch, then its products over every point and group added to the sums, each
    // panel of V read by the set's blocks one after the other.
    auto* m = static_cast<float*>(thread_buffer(
        buffer_slot::destination, static_cast<std::size_t>(out_blocks * groups * group_floats) * 4));
    const std::int64_t set = block_set();
    parallel_parts((out_blocks + set - 1) / set, 1, [&](std::int64_t begin, std::int64_t end) {
      const std::int64_t ic = s_.in_channels, fw = s_.frame_window, run = run_channels();
      const std::int64_t block_floats = fw * points * run * block_out;
      auto* u = static_cast<float*>(
          thread_buffer(buffer_slot::weights, static_cast<std::size_t>(set * block_floats) * 4));
      const auto* taps = static_cast<const float*>(transformed_.get());
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t first_block = item * set, blocks = std::min(set, out_blocks - first_block);
        for (std::int64_t first = 0; first < ic; first += run) {
          const std::int64_t count = std::min(run, ic - first);
          for (std::int64_t k = 0; k < blocks; ++k)
            transform_taps<Tiles>(taps + ((first_block + k) * ic + first) * 9 * block_out, count, fw,
                                  out_blocks * ic * 9 * block_out, u + k * block_floats);
          for (std::int64_t p = 0; p < points; ++p)
            for (std::int64_t group = 0; group < groups; ++group)
              for (std::int64_t k = 0; k < blocks; ++k)
                point_product(
                    whole, p, group,
                    m + ((first_block + k) * groups + group) * group_floats + p * group_tiles * block_out,
                    u + k * block_floats + p * count * block_out, points * count * block_out, first / 8,
                    count / 8);
        }
      }
    });
    parallel_parts(out_blocks * groups, 2, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item)
        output(x, item / groups, item % groups, m + item * group_floats, added, y);
    });
  }

 private:
  // U = G g G' of every filter pair (and frame of the window), in double, as [frame][point]
  // [16-channel block][input channel][16]; shared with the kernels of the same filter.
  std::shared_ptr<void> transformed_filter(const float* filter) const {
    const std::int64_t ic = s_.in_channels, oc = s_.out_channels, fw = s_.frame_window;
    const winograd_packing layout = winograd_packing_of<Tiles>(s_);
    const auto transform = [filter, ic, oc, fw](float* u) {
      transform_filters<Tiles>(filter, oc, ic, fw, u);
    };
    // A transform, which an export keeps for an import to read.
    return own_packing(filter, layout.plain, layout.wanted, transform, true);
  }

  // The filter's taps as [frame][16-channel block][input channel][9][16] (transforms_per_run); shared
  // with the kernels of the same filter.
  std::shared_ptr<void> filter_taps(const float* filter) const {
    const std::int64_t ic = s_.in_channels, oc = s_.out_channels, fw = s_.frame_window;
    const winograd_packing layout = winograd_packing_of<Tiles>(s_);
    // A reordering, which an import makes again rather than read.
    return own_packing(filter, layout.plain, layout.wanted, [filter, ic, oc, fw](float* taps) {
      for (std::int64_t o = 0; o < oc; ++o)
        for (std::int64_t i = 0; i < ic; ++i)
          for (std::int64_t t = 0; t < fw; ++t)
            for (std::int64_t e = 0; e < 9; ++e)
              taps[(((t * (oc / block_out) + o / block_out) * ic + i) * 9 + e) * block_out + o % block_out] =
                  filter[((o * ic + i) * fw + t) * 9 + e];
    });
  }

  // Pass 1 for one patch and 8 input channels, into its place in `table`.
  __attribute__((target("avx2,fma"))) void transform_patch(const float* x, std::int64_t tile,
                                                           std::int64_t block,
                                                           const patch_table& table) const {
    const std::int64_t blocks = s_.in_channels / 8, groups = table.groups;
    float* panel = table.v + ((tile / group_tiles - table.first) * blocks + block) * group_tiles * 8 +
                   (tile % group_tiles) * 8;
    if (tile % image_slots_ >= image_tiles_) {  // an empty slot
      for (int point = 0; point < points; ++point)
        _mm256_storeu_ps(panel + point * groups * blocks * group_tiles * 8, _mm256_setzero_ps());
      return;
    }
    const auto [image, phase_y, phase_x, ty, tx] = tile_of(tile);
    const std::int64_t dilation = s_.dilation;
    const channel_access in = access(native_input_);
    const float* base = x + in.image_start(image, s_.in_channels);
    // The patch's rows and columns of its phase: y0 + i and x0 + j.
    const std::int64_t y0 = ty * step - lead_, x0 = tx * step - lead_;
    const bool inside = y0 >= 0 && x0 >= 0 && y0 + size <= phase_height_ && x0 + size <= phase_width_;
    __m256 t[size][size], column[size], row[size];
    if (inside && in.blocked && in.row == 0 && dilation == 1) {
      // A patch inside the blocked data: its rows of pixels lie at fixed distances, and each
      // column is transformed as it is read.
      const float* at = base + in.offset(block, y0, x0, s_.width);
      const std::int64_t row_floats = s_.width * 8;
#pragma GCC unroll 6
      for (int j = 0; j < size; ++j) {
#pragma GCC unroll 6
        for (int i = 0; i < size; ++i) column[i] = _mm256_loadu_ps(at + i * row_floats + j * 8);
        Tiles::data_transform(column, row);
#pragma GCC unroll 6
        for (int i = 0; i < size; ++i) t[i][j] = row[i];
      }
    } else {
      patch_columns(in, base, block, phase_y, phase_x, y0, x0, inside, t);
    }
    // The patch's row of its group's panels: [point][group][input channel block][6 patches][8].
    for (int i = 0; i < size; ++i) {  // (B' d) B: each row
      Tiles::data_transform(t[i], row);
      for (int j = 0; j < size; ++j)
        _mm256_storeu_ps(panel + (i * size + j) * groups * blocks * group_tiles * 8, row[j]);
    }
  }

  // B' d of each column of the patch whose top left lies at (y0, x0) of the phase (phase_y,
  // phase_x), read element by element, zeros for those outside the data.
  __attribute__((target("avx2,fma"))) void patch_columns(const channel_access& in, const float* base,
                                                         std::int64_t block, std::int64_t phase_y,
                                                         std::int64_t phase_x, std::int64_t y0,
                                                         std::int64_t x0, bool inside,
                                                         __m256 (&t)[size][size]) const {
    const std::int64_t dilation = s_.dilation;
    __m256 d[size][size];
    for (int i = 0; i < size; ++i) {
      for (int j = 0; j < size; ++j) {
        const std::int64_t yy = y0 + i, xx = x0 + j;
        if (inside || (yy >= 0 && yy < phase_height_ && xx >= 0 && xx < phase_width_)) {
          d[i][j] =
              in.load(base + in.offset(block, phase_y + yy * dilation, phase_x + xx * dilation, s_.width));
        } else {
          d[i][j] = _mm256_setzero_ps();
        }
      }
    }
    __m256 column[size], row[size];
    for (int j = 0; j < size; ++j) {  // B' d: each column
      for (int i = 0; i < size; ++i) column[i] = d[i][j];
      Tiles::data_transform(column, row);
      for (int i = 0; i < size; ++i) t[i][j] = row[i];
    }
  }

  // The held transformed filter of one point and block of 16 output channels, of the window's
  // first frame: [input channel][16]; the next frame's lies held_frame_floats() further.
  const float* point_filter(std::int64_t p, std::int64_t out_block) const {
    const std::int64_t line = Tiles::by_block ? out_block * s_.frame_window * points + p
                                              : p * (s_.out_channels / block_out) + out_block;
    return static_cast<const float*>(transformed_.get()) + line * s_.in_channels * block_out;
  }
  std::int64_t held_frame_floats() const {
    return Tiles::by_block ? points * s_.in_channels * block_out : points * s_.out_channels * s_.in_channels;
  }

  // The patches of one group of one block of input channels into V.
  void transform_group(const float* x, std::int64_t group, std::int64_t block,
                       const patch_table& table) const {
    for (std::int64_t tile = group * group_tiles; tile < std::min(tiles_, (group + 1) * group_tiles); ++tile)
      transform_patch(x, tile, block, table);
  }

  // The products of `count` groups from `first` with `width` blocks of output channels from
  // `out_block` (1, or 2 at AVX-512's width) of the held filter, point by point, into the thread's
  // sums, and then their outputs.
  void held_products(const float* x, const patch_table& table, std::int64_t out_block, std::int64_t width,
                     std::int64_t first, std::int64_t count, const float* added, float* y) const {
    constexpr std::int64_t block_sums = held_groups * group_floats;
    auto* m = static_cast<float*>(
        thread_buffer(buffer_slot::scratchpad, static_cast<std::size_t>(width * block_sums) * 4));
    // At AVX-512's width two whole groups of patches of a single frame go together.
    const bool pairs = has_avx512() && s_.frame_window == 1;
    const std::int64_t blocks = s_.in_channels / 8, group_v = blocks * group_tiles * 8;
    for (std::int64_t p = 0; p < points; ++p) {
      const float* u = point_filter(p, out_block);
      const float* u1 = width == 2 ? point_filter(p, out_block + 1) : nullptr;
      for (std::int64_t k = 0; k < count;) {
        float* sums = m + k * group_floats + p * group_tiles * block_out;
        float* sums1 = sums + block_sums;  // the second block's
        if (pairs && k + 1 < count && (first + k + 2) * group_tiles <= tiles_) {
          const float* v = table.v + (p * table.groups + first + k - table.first) * group_v;
          if (width == 2) {
            float* const out[4] = {sums, sums + group_floats, sums1, sums1 + group_floats};
            const float* const none[4] = {};
            quad_product_avx512(v, v + group_v, 8, group_tiles * 8, u, u1, blocks, out, none, none);
          } else {
            pair_product_avx512(v, v + group_v, 8, group_tiles * 8, u, blocks, sums, sums + group_floats);
          }
          k += 2;
          continue;
        }
        point_product(table, p, first + k, sums, u, held_frame_floats());
        if (width == 2) point_product(table, p, first + k, sums1, u1, held_frame_floats());
        ++k;
      }
    }
    for (std::int64_t b = 0; b < width; ++b)
      for (std::int64_t k = 0; k < count; ++k)
        output(x, out_block + b, first + k, m + b * block_sums + k * group_floats, added, y);
  }

  // The groups of patches whose products go point by point with a held filter: their sums, 13.5
  // KiB a group, stay in the core's cache beside the point's U and V.
  static constexpr std::int64_t held_groups = 8;

  // Whether the parts go by groups of patches, each over every block of output channels, rather
  // than by block: of four groups a thread and more and a held filter of up to a megabyte, which
  // each part then reads whole from the shared cache. Of 64 channels into 64 over 56x56 (33
  // groups, 590 KB of U) within ResNet-50 on eight threads, the transform of the first pass took
  // 0.11-0.17 ms of the two passes' 0.39-0.49: each part read the data of every core's groups and
  // wrote V for the other cores to read. By groups the layers took 0.33-0.39 ms. On one thread a
  // large image's V went through memory between the passes: ESPCN's 64 channels into 32 over
  // 224x224 (29 MB of V) took about 20 ms of its 34, by groups about 14.
  // Of a larger held filter so too on several threads where a part holds one run of held_groups
  // groups at most, which reads U once: the second pass of the two read most of V from the other
  // cores, each part its block's products over most of the groups. GoogLeNet's 64 to 192 channels
  // over 56x56 (33 groups, 1.8 MB of U) took 321 us on eight threads in two passes, 233 by groups
  // (the model 2.78 ms against 2.73); Wide ResNet-50-2 13.56 against 13.22.
  bool by_groups() const {
    const std::int64_t threads = host::parallel_thread_count();
    return !per_run_ && s_.frame_window == 1 && group_count() >= 4 * threads &&
           (points * s_.in_channels * s_.out_channels * 4 <= (std::int64_t{1} << 20) ||
            (threads > 1 && group_count() <= held_groups * threads));
  }

  // The shares of the output blocks a group's items go in by_groups: two where the groups are
  // fewer than 8 a thread and the blocks make two shares of `width` blocks each (an even count at
  // AVX-512's width), else one.
  std::int64_t group_splits(std::int64_t width) const {
    const std::int64_t threads = host::parallel_thread_count(), out_blocks = s_.out_channels / block_out;
    return threads > 1 && group_count() < 8 * threads && out_blocks % (2 * width) == 0 ? 2 : 1;
  }

  // The blocks of output channels of one part of the products of a filter transformed in each
  // run: two where V is large (FCN's head: 16 MiB over 2,048 input channels), so that it is read
  // half as often.
  std::int64_t block_set() const {
    const std::int64_t v_bytes = group_count() * group_tiles * points * s_.in_channels * 4;
    return v_bytes > (std::int64_t{8} << 20) ? 2 : 1;
  }

  // The input channels of one run of the filter's transform (per_run_): its U of every point
  // within about 1.2 MB, which the products of the points over the groups read from the caches.
  std::int64_t run_channels() const {
    const std::int64_t fit = (std::int64_t{1200} << 10) / (s_.frame_window * points * block_out * 4) / 8 * 8;
    return std::max<std::int64_t>(8, std::min(fit, s_.in_channels));
  }

  // The sums of one point's products of 16 output channels and one group of patches, into m
  // ([6 patches][16]), by the point's filter of those channels `u` ([input channel][16], of the
  // window's first frame, each next frame's `frame_floats` further). Over frames, the same patches of each
  // frame of the window that lies in the video add theirs. Of `depth` blocks of 8 input channels from block
  // `first_block` (u's first channel; 0: every block), the first such run of a sum setting it and the others
  // adding to it.
  __attribute__((target("avx2,fma"))) void point_product(const patch_table& table, std::int64_t p,
                                                         std::int64_t group, float* m, const float* u,
                                                         std::int64_t frame_floats,
                                                         std::int64_t first_block = 0,
                                                         std::int64_t depth = 0) const {
    const int rows = static_cast<int>(std::min(group_tiles, tiles_ - group * group_tiles));
    const std::int64_t blocks = s_.in_channels / 8, groups = table.groups;
    if (depth == 0) depth = blocks;
    const bool adds = first_block > 0;
    const float* v = table.v + first_block * group_tiles * 8;
    if (s_.frame_window == 1) {
      (adds ? products<2, true>[rows] : products<2>[rows])(
          v + (p * groups + group - table.first) * blocks * group_tiles * 8, 8, group_tiles * 8, u, depth, m,
          nullptr);
      return;
    }
    const std::int64_t image_groups = image_slots_ / group_tiles, half = s_.frame_window / 2;
    const std::int64_t frame = group / image_groups % s_.frames;
    bool first = true;
    for (std::int64_t t = 0; t < s_.frame_window; ++t) {
      if (frame + t - half < 0 || frame + t - half >= s_.frames) continue;
      const std::int64_t from = group + (t - half) * image_groups;
      (first && !adds ? products<2>[rows] : products<2, true>[rows])(
          v + (p * groups + from - table.first) * blocks * group_tiles * 8, 8, group_tiles * 8,
          u + t * frame_floats, depth, m, nullptr);
      first = false;
    }
  }

  // Pass 3 for 16 output channels and one group of patches, from its points' sums m
  // ([point][6 patches][16]); x is the data, from which the blocks of outputs of patches whose
  // sums are not all finite are computed directly (direct_tile).
  __attribute__((target("avx2,fma"))) void output(const float* x, std::int64_t out_block, std::int64_t group,
                                                  const float* m, const float* added, float* y) const {
    const std::int64_t first = group * group_tiles;
    const int rows = static_cast<int>(std::min(group_tiles, tiles_ - first));
    const bool wide = finishes_wide() && s_.dilation == 1;
    for (int r = 0; r < rows; ++r) {
      if ((first + r) % image_slots_ >= image_tiles_) continue;  // an empty slot
      if (!wide || !output_tile_wide(out_block, first + r, m + r * block_out, added, y))
        output_tile(x, out_block, first + r, m + r * block_out, added, y);
    }
  }

  // The sum of one column of a patch's sums (whose product with 0 tells whether all are finite).
  __attribute__((target("avx2,fma"), always_inline)) static __m256 column_sum(const __m256* c) {
    const __m256 four = _mm256_add_ps(_mm256_add_ps(c[0], c[1]), _mm256_add_ps(c[2], c[3]));
    if constexpr (size == 6) return _mm256_add_ps(four, _mm256_add_ps(c[4], c[5]));
    return four;
  }
  __attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) static __m512 column_sum512(
      const __m512* c) {
    const __m512 four = _mm512_add_ps(_mm512_add_ps(c[0], c[1]), _mm512_add_ps(c[2], c[3]));
    if constexpr (size == 6) return _mm512_add_ps(four, _mm512_add_ps(c[4], c[5]));
    return four;
  }

  // The output of tile t of output block of 16 `out_block` from its point sums at m (point p's 16
  // at p group_tiles 16), each block of 8 on its own.
  __attribute__((target("avx2,fma"))) void output_tile(const float* x, std::int64_t out_block, std::int64_t t,
                                                       const float* m, const float* added, float* y) const {
    const std::int64_t dilation = s_.dilation;
    const __m256 zero = _mm256_setzero_ps();
    const auto [image, phase_y, phase_x, ty, tx] = tile_of(t);
    const int columns = static_cast<int>(std::min<std::int64_t>(step, out_phase_width_ - tx * step));
    for (int half = 0; half < 2; ++half) {
      __m256 t4[step][size], column[size], four[step];
      // The sum of the patch's sums, times 0: 0 where they are all finite (where the sum
      // overflows, the direct sums run needlessly), NaN else.
      __m256 sum = zero;
      for (int j = 0; j < size; ++j) {  // A' M: each column
        for (int i = 0; i < size; ++i)
          column[i] = _mm256_loadu_ps(m + (i * size + j) * group_tiles * block_out + half * 8);
        sum = _mm256_add_ps(sum, column_sum(column));
        Tiles::output_transform(column, four);
        for (int i = 0; i < step; ++i) t4[i][j] = four[i];
      }
      const std::int64_t block = out_block * 2 + half;
      const int lines = static_cast<int>(std::min<std::int64_t>(step, out_phase_height_ - ty * step));
      std::int64_t blocks[step], positions[step];
      const auto place = [&, &phase_y = phase_y, &phase_x = phase_x, &ty = ty, &tx = tx](int i) {
        for (int j = 0; j < columns; ++j) {
          blocks[j] = block;
          positions[j] =
              (phase_y + (ty * step + i) * dilation) * out_width_ + phase_x + (tx * step + j) * dilation;
        }
      };
      if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(sum, zero), zero, _CMP_NEQ_UQ)) != 0) {
        __m256 direct[step][step];
        direct_tile(x, image, phase_y, phase_x, ty, tx, block, lines, columns, direct);
        for (int i = 0; i < lines; ++i) {
          place(i);
          finish(direct[i], columns, image, blocks, positions, added, y);
        }
        continue;
      }
      for (int i = 0; i < lines; ++i) {  // (A' M) A: each row
        Tiles::output_transform(t4[i], four);
        place(i);
        finish(four, columns, image, blocks, positions, added, y);
      }
    }
  }

  // output_tile of a dilation of 1 at AVX-512's width, both blocks of 8 at once, finished by
  // finish_wide, in the same bits; false (nothing written) where the tile's sums are not all
  // finite, which output_tile computes again directly.
  __attribute__((target("avx512f,avx512dq,avx2,fma"))) bool output_tile_wide(std::int64_t out_block,
                                                                             std::int64_t t, const float* m,
                                                                             const float* added,
                                                                             float* y) const {
    const auto [image, phase_y, phase_x, ty, tx] = tile_of(t);
    __m512 t4[step][size], column[size], four[step];
    __m512 sum = _mm512_setzero_ps();
    for (int j = 0; j < size; ++j) {  // A' M: each column
      for (int i = 0; i < size; ++i)
        column[i] = _mm512_loadu_ps(m + (i * size + j) * group_tiles * block_out);
      sum = _mm512_add_ps(sum, column_sum512(column));
      Tiles::output_transform512(column, four);
      for (int i = 0; i < step; ++i) t4[i][j] = four[i];
    }
    if (_mm512_cmp_ps_mask(_mm512_mul_ps(sum, _mm512_setzero_ps()), _mm512_setzero_ps(), _CMP_NEQ_UQ) != 0)
      return false;
    const int columns = static_cast<int>(std::min<std::int64_t>(step, out_phase_width_ - tx * step));
    const int lines = static_cast<int>(std::min<std::int64_t>(step, out_phase_height_ - ty * step));
    // The tile's lines one after the other, each of its `columns` values.
    alignas(64) float values[step * step * block_out];
    for (int i = 0; i < lines; ++i) {  // (A' M) A: each row
      Tiles::output_transform512(t4[i], four);
      for (int j = 0; j < columns; ++j) _mm512_store_ps(values + (i * columns + j) * block_out, four[j]);
    }
    finish_wide(values, lines, columns, out_width_, image, out_block, ty * step * out_width_ + tx * step,
                added, y);
    return true;
  }

  // The sums of one tile's `lines` x `columns` outputs (of image `image`, its phase's row and
  // column of tiles ty and tx) of 8-channel output block `block`, computed directly from the data
  // x and the filter into values[line][column], each over the input channels, the window's frames
  // and its taps in that order. Where the data holds an infinity or a NaN, the data transform
  // takes it into every point of each patch that reads it, and the output transform into all the
  // outputs of the patch, an infinity less its own multiple making NaN; the direct sums keep the
  // non-finite values within the windows that read them, as the host evaluation does. A patch whose
  // Winograd sums are not all finite is so computed again.
  __attribute__((target("avx2,fma"), noinline, cold)) void direct_tile(
      const float* x, std::int64_t image, std::int64_t phase_y, std::int64_t phase_x, std::int64_t ty,
      std::int64_t tx, std::int64_t block, int lines, int columns, __m256 (&values)[step][step]) const {
    const channel_access in = access(native_input_);
    const std::int64_t ic = s_.in_channels, fw = s_.frame_window, d = s_.dilation;
    // A channel's next element of a row (its next position), and a block's next channel.
    const std::int64_t position_step = in.blocked ? 8 : 1, lane_step = in.blocked ? 1 : in.plane * in.frames;
    // Output channel o's weight of input channel c, frame t and tap k: filter_[((o ic + c) fw + t) 9 + k].
    const std::int64_t per_output = ic * fw * 9;
    const __m256i lanes = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                             _mm256_set1_epi32(static_cast<int>(per_output)));
    const float* weights = filter_ + block * 8 * per_output;
    for (int i = 0; i < lines; ++i)
      for (int j = 0; j < columns; ++j) values[i][j] = _mm256_setzero_ps();
    const std::int64_t frame = image % s_.frames;
    for (std::int64_t t = 0; t < fw; ++t) {
      const std::int64_t from = frame + t - fw / 2;
      if (from < 0 || from >= s_.frames) continue;
      const float* base = x + in.image_start(image + t - fw / 2, ic);
      for (std::int64_t c = 0; c < ic; ++c) {
        const float* channel = base + in.offset(c / 8, 0) + c % 8 * lane_step;
        for (int k = 0; k < 9; ++k) {
          const __m256 w = _mm256_i32gather_ps(weights + (c * fw + t) * 9 + k, lanes, 4);
          for (int i = 0; i < lines; ++i) {
            const std::int64_t yy = ty * step + i + k / 3 - lead_;
            if (yy < 0 || yy >= phase_height_) continue;
            for (int j = 0; j < columns; ++j) {
              const std::int64_t xx = tx * step + j + k % 3 - lead_;
              if (xx < 0 || xx >= phase_width_) continue;
              const std::int64_t at = (phase_y + yy * d) * s_.width + phase_x + xx * d;
              values[i][j] =
                  _mm256_fmadd_ps(_mm256_broadcast_ss(channel + at * position_step), w, values[i][j]);
            }
          }
        }
      }
    }
  }

  // The groups of up to group_tiles patches that the products take together.
  std::int64_t group_count() const { return (tiles_ + group_tiles - 1) / group_tiles; }

  // Tile t's image, the first row and column of its phase, and its row and column of tiles there
  // (t the slot of a patch).
  std::array<std::int64_t, 5> tile_of(std::int64_t t) const {
    const std::int64_t per_phase = tiles_y_ * tiles_x_, in_image = t % image_slots_;
    const std::int64_t phase = in_image / per_phase, in_phase = in_image % per_phase;
    return {t / image_slots_, phase / s_.dilation, phase % s_.dilation, in_phase / tiles_x_,
            in_phase % tiles_x_};
  }

  std::int64_t phase_height_ = 0, phase_width_ = 0;  // of the data
  // The padding before the data (1, or 0 of a window of 3 on the shape), and the output's phase.
  std::int64_t lead_ = 1, out_phase_height_ = 0, out_phase_width_ = 0;
  std::int64_t tiles_y_ = 0, tiles_x_ = 0;
  // Patches of an image, the slots they take in the groups (as many, or whole groups), all slots.
  std::int64_t image_tiles_ = 0, image_slots_ = 0, tiles_ = 0;
  // The transformed filter, or the filter's taps (per_run_).
  bool per_run_ = false;
  std::shared_ptr<void> transformed_;
  // The filter as the node holds it, [out, in, frames of the window, 3, 3], which the plan's
  // model keeps (packed_weights_cache): the direct sums of non-finite tiles read it.
  const float* filter_ = nullptr;
};

}  // namespace

namespace {

// The patches of one image of the form's output tiles, over each phase of the dilation.
template <class Tiles = large_tiles>
std::int64_t patches_of(const conv_shape& s) {
  constexpr std::int64_t step = Tiles::step;
  return s.dilation * s.dilation * ((s.out_height() / s.dilation + step - 1) / step) *
         ((s.out_width() / s.dilation + step - 1) / step);
}

// What both forms ask of the processor and the channels.
bool winograd_takes(const conv_shape& s) {
  return has_avx2_fma() && s.stride == 1 && s.batch >= 1 && s.in_channels >= 16 && s.in_channels % 8 == 0 &&
         s.out_channels >= block_out && s.out_channels % block_out == 0;
}

// The direct kernel's form of a shape of Winograd's: the padded window of 3 where the shape's
// window is of one (of data without padding of its own, the window as it is).
conv_shape direct_form(conv_shape s) {
  if (s.window == 1) s.window = 3, s.padding = 1;
  return s;
}

bool large_tiles_fit(const conv_shape& s) {
  constexpr std::int64_t points = points_of<large_tiles>;
  if (!winograd_takes(s)) return false;
  // A dilation whose phases are all alike: the dilated 3x3 layers of a segmentation network's
  // backbone (FCN's and DeepLabv3's ResNet-50, dilations 2 and 4 over 28x28), which oneDNN runs
  // through its product path from a dilation of 4 (ResNet-50's 512 channels took 18 ms there on
  // eight threads).
  if (s.dilation < 1 || s.height % s.dilation != 0 || s.width % s.dilation != 0) return false;
  // Of no padding (the data padded apart, by reflection in a style-transfer network: oneDNN's
  // primitive ran those 128-channel 3x3 convolutions over 64x64 at 20 ms each on one thread): a
  // dense window over one image a frame, the output two rows and columns short of the data.
  const bool unpadded = s.window == 3;
  if (unpadded && (s.padding != 0 || s.dilation != 1 || s.frames != 1 || s.height < 3 || s.width < 3))
    return false;
  // Such data may come in the plain layout, whose transform gathers each pixel's channels; even so
  // the products saved outweigh it over few channels: on one thread the network's 64 to 32
  // channels over 256x256 took 24.1 ms here against 27.5 on the primitive, Inception v3's 32 to 32
  // over 109x109 (from its first convolution) 1.66 against 2.51.
  if (!unpadded && (s.window != 1 || s.padding != 0)) return false;
  // The products pay for reading the transformed filters (36 values per filter pair, four times
  // the filter) from at least 9 patches an image: ResNet-18's 7x7 layers of 512 channels (4
  // patches) run as fast directly on one thread and twice as fast on eight, its 14x14 ones (16)
  // about 1.5 times as fast with the filter in the core's cache (but see below); an FPN's 3x3
  // layers of 256 channels over 10x10 (9 patches) 0.9-1.0 ms on one thread against 1.4 on the
  // primitive, and 128 or 64 channels over 10x10 and 12x12 as much faster. Channels are bounded at
  // FCN's head of 2,048 to 512 channels (62 ms on oneDNN's primitive on eight threads), and the
  // data so that the tables of one run (the transformed data, and the products of a filter
  // transformed in each run) stay within a gigabyte each.
  const std::int64_t patches = patches_of(s);
  if (patches < 9 || s.in_channels * s.out_channels * s.frame_window > 2048 * 512 ||
      s.batch * patches * std::max(s.in_channels, s.out_channels) > (std::int64_t{1} << 28) / points)
    return false;
  if (winograd3x3_leaves_large_filter(s)) return false;
  // On several threads the two passes and their transforms pay only for products of 64 Ki patch
  // and channel pairs a thread: ResNet-18's 3x3 layers (800 Ki to 1 Mi pairs) on eight threads
  // take 0.6 of the primitive's time, SqueezeNet's (150 to 260 Ki) 1.3 to 1.9 times it.
  const std::int64_t threads = host::parallel_thread_count();
  // On one thread within a model the held transformed filter (one of more than 16 MiB is left
  // above over so few patches) comes from memory at every run, and over fewer than 32 patches its
  // products wait on it from about 100 KB of it a patch, or 10 KB of a filter of half a megabyte
  // and more: ResNet-101 took 61.5 ms a run against 65.5 with its 14x14 layers of 256 channels
  // (9.4 MB over 16 patches) on the direct kernel (0.87-0.90 ms a layer against 1.0, though 0.84
  // against 0.46 with the filters in the core's cache), SqueezeNet 3.12 against 3.25, DenseNet-121
  // 25.3 against 26.0 with its 128 to 32 channels over 14x14 (590 KB, 37 KB a patch) there too;
  // over 28x28 (49 patches) Wide ResNet-50-2's 256 channels (190 KB a patch) run faster here
  // still, and on eight threads each core reads a share of it. Of data without padding of its
  // own the lower bound is not measured, and not taken.
  // On one thread, deep data into few output channels (DenseNet-121's 128 to 32), where each patch's
  // transform of 128 channels feeds the products of two blocks of 16: its 3x3 layers over 28x28 took
  // 3.13 ms a run in all here, 2.88 on the direct kernel, over 56x56 6.10 against 5.96 (the model
  // 27.5 ms against 27.0). Of fewer input channels Winograd stays faster: Inception v3's 32 channels
  // over 111x111 took 0.76 ms here against 0.98 there.
  if (threads == 1 && s.out_channels <= 32 && s.in_channels >= 4 * s.out_channels && s.frames == 1 &&
      direct3x3_fits(direct_form(s)))
    return false;
  const std::int64_t held_bytes = s.in_channels * s.out_channels * s.frame_window * points * 4;
  const std::int64_t all_patches = s.batch * patches;
  if (threads == 1 && all_patches < 32 &&
      (held_bytes > 100000 * all_patches ||
       (s.window == 1 && held_bytes >= (std::int64_t{512} << 10) && held_bytes > 10000 * all_patches)) &&
      direct3x3_fits(direct_form(s)))
    return false;
  // Of 64 by 64 channel pairs or fewer, where the transforms weigh most against the products, only
  // large images pay on several threads. The patches of a video's frames count together, three
  // times over a window of three frames: R3D's 16 frames of 64 channels over 56x56 took 36 ms on the
  // primitive, 20 ms here. Since the products take a block's held filter point by point for several
  // groups of patches, 64 channels into 64 pay over 56x56 (196 patches) on eight threads: ResNet-18's
  // and ResNet-50's such layers took 20-30% less time here than on the primitive. DenseNet-121's 128
  // into 32 over 56x56 took the same time within 5% either way, and stay there. From 512 patches:
  // Inception v3's 32 to 64 channels over 109x109 (784 patches) took 260-275 us here on eight
  // threads against 530 on the primitive (the model 4-6% less).
  const bool few_pairs =
      s.in_channels * s.out_channels <= 64 * 64 && !(s.in_channels == 64 && s.out_channels == 64);
  if (threads > 1 && few_pairs && patches * s.frames * s.frame_window < 512) return false;
  // Where a patch's products outweigh its transforms (in x out pairs against in + out channels)
  // 64 times and more, 32 Ki pairs a thread pay: GoogLeNet's 96 to 208 and 112 to 224 channels over
  // 14x14 (300 to 400 Ki pairs) took 195-215 us here on eight threads against 230-275 on the
  // primitive. Inception v3's 96 to 96 over 25x25 (450 Ki pairs, 48 times) took 285-290 us here
  // against 260-270 there, and SqueezeNet's 64 to 256 (51 times) stay there as said above.
  const bool products_outweigh = s.in_channels * s.out_channels >= 64 * (s.in_channels + s.out_channels);
  const std::int64_t pairs_a_thread = std::int64_t{1} << (products_outweigh ? 15 : 16);
  if (threads > 1 && s.batch * patches * s.in_channels * s.out_channels < pairs_a_thread * threads)
    return false;
  // On several threads, up to 28x28 output pixels of up to 2 Mi patch and channel pairs in all, the
  // direct kernel's bands of rows run faster where it takes them (AVX-512): within the models on
  // eight threads ResNet-50's 128 channels over 28x28 took 151 us a layer there against 213 here,
  // its 256 over 14x14 137 against 197, GoogLeNet's 160 to 320 over 14x14 126-144 against 217 and
  // 128 to 192 over 28x28 236-249 against 278; Wide ResNet-50's 256 over 28x28 (3 Mi pairs) took
  // 547 there against 420-447 here.
  if (threads > 1 && s.frames == 1 && s.dilation == 1 && s.out_height() * s.out_width() <= 28 * 28 &&
      s.batch * patches * s.in_channels * s.out_channels <= (std::int64_t{1} << 21) &&
      direct3x3_fits(direct_form(s)))
    return false;
  return true;
}

// Where the large tiles leave a shape (images of fewer than 9 of their patches, or a filter they
// would transform in each run over few patches), the small ones take four products a pixel against
// the direct kernel's nine, their transformed filter 16 values a pair (16/9 of the filter's bytes),
// held up to 16 MiB. On one thread, with the filter in the core's cache, ResNet-50's 512 channels over
// 7x7 took 1.56 ms here against 2.64 on the direct kernel (within ResNet-18, the filter from memory,
// 1.9 against 2.46), Wide ResNet-50-2's 512 over 14x14 4.9 against 9.3 (the model 188 ms against
// 208), 128 channels over 7x7 0.12 against 0.17. The filter comes from memory within a model, and
// over fewer than 16 patches it outweighs the products saved: Inception v3's 448 to 384 over 5x5 (9
// patches, 11 MB transformed) took 0.64 ms against 0.70 alone but 0.92 against 0.72 within the
// model. On eight threads the products pay from 256 Ki patch and channel pairs a thread: the 512
// channels over 7x7 (4 Mi pairs) took 0.26 ms against 0.34 and over 14x14 0.81 against 1.13, the
// 128 over 7x7 0.038 against 0.027. Fewer than 128 by 128 channel pairs stay on the direct kernel
// (DenseNet-121's 128 to 32 over 7x7).
bool small_tiles_fit(const conv_shape& s) {
  constexpr std::int64_t points = points_of<small_tiles>;
  if (!winograd_takes(s) || s.window != 1 || s.padding != 0 || s.dilation != 1 || s.frames != 1 ||
      s.frame_window != 1 || transforms_per_run<small_tiles>(s) || large_tiles_fit(s))
    return false;
  const std::int64_t patches = s.batch * patches_of<small_tiles>(s), pairs = s.in_channels * s.out_channels;
  if (patches < 16 || pairs < 128 * 128 ||
      patches * std::max(s.in_channels, s.out_channels) > (std::int64_t{1} << 28) / points)
    return false;
  const std::int64_t threads = host::parallel_thread_count();
  if (threads > 1 && patches * pairs < (std::int64_t{256} << 10) * threads) return false;
  // Of the shapes the direct kernel takes at AVX-512's width, on one thread over 32 patches and
  // more: on a Zen 5 core ResNet-50's 256 channels over 14x14 (49 patches) took 585 us against 776
  // (ResNet-101 53.3 ms against 57.1, Wide ResNet-50-2 68.5 against 73.0), but the 512 over 7x7 (16)
  // 946 against 737, and on eight threads the 256 over 14x14 142 against 125.
  if (has_avx512() && direct3x3_fits(direct_form(s))) return threads == 1 && patches >= 32;
  return true;
}

}  // namespace

bool winograd3x3_transforms_per_run(const conv_shape& s) {
  return !small_tiles_fit(s) && transforms_per_run<large_tiles>(s);
}

bool winograd3x3_leaves_large_filter(const conv_shape& s) {
  // A filter of more than 16 MiB transformed is transformed in each run, which takes images of 32
  // patches or more to pay (the 512 channels of VGG's 14x14 layers: 16 patches).
  return transforms_per_run<large_tiles>(s) && s.batch * patches_of(s) < 32;
}

bool winograd3x3_fits(const conv_shape& s) { return large_tiles_fit(s) || small_tiles_fit(s); }

bool winograd3x3_packing_welcome(const conv_shape& s, const float* filter) {
  if (host::parallel_thread_count() > 1) return true;
  const winograd_packing layout =
      small_tiles_fit(s) ? winograd_packing_of<small_tiles>(s) : winograd_packing_of<large_tiles>(s);
  packed_weights_cache& cache = packed_weights_cache::instance();
  return cache.find(filter, layout.plain, layout.wanted, 0) != nullptr ||
         !cache.holds_other_packing(filter, layout.plain, layout.wanted);
}

kernel_ptr make_winograd3x3_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                   std::vector<conv_step> steps, std::size_t input_count,
                                   kernel_ptr fallback) {
  if (small_tiles_fit(shape))
    return std::make_unique<winograd3x3_kernel<small_tiles>>(shape, filter, std::move(bias), std::move(steps),
                                                             input_count, std::move(fallback));
  return made_if<winograd3x3_kernel<large_tiles>>(large_tiles_fit(shape), shape, filter, std::move(bias),
                                                  std::move(steps), input_count, std::move(fallback));
}

}  // namespace inferium::compute::dnnl_conv
