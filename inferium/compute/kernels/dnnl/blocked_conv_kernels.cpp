// The Winograd 3x3 and the 1x1 convolutions of the blocked layout (blocked_conv_kernels.hpp).
//
// A Winograd run has two passes over the run's threads:
//  1. every 6x6 patch of the data (patches step by 4, starting one row and column before the
//     data: the padding) and every block of 8 input channels is transformed, V = B' d B, into the
//     run's table of panels [group of 6 patches][point][input channel block][6 patches][8];
//  2. for each block of 16 output channels and each group of up to 6 patches, the 36 products
//     M[point] = V[point] (patches x input channels) U[point] (input channels x 16), then the
//     output transform Y = A' M A of each patch, the bias and the steps, into the output; a
//     patch's block of outputs whose sums are not all finite is summed again directly from the
//     data and the filter (direct_tile) before the bias and the steps.
// U, the transformed filters U = G g G' as [point][16-channel block][input channel][16], is made
// once (in double precision) and shared by the kernels of the same filter.
//
// A 1x1 run is the second pass alone, on the data itself: the 8 channels of 6 consecutive pixels
// of a block are a panel of the blocked layout as they lie.
//
// The direct and the grouped 3x3 convolutions are in blocked_direct_kernels.cpp, what the kernels
// share in blocked_conv_base.hpp.

#include "inferium/compute/kernels/dnnl/blocked_conv_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/dnnl/blocked_conv_base.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

constexpr std::int64_t points = 36;  // of a 6x6 patch
// Rows of a matrix product that the 1x1 kernel takes: from 256 rows on oneDNN's pointwise
// convolution ran 768 x 3072 products as fast or faster on eight threads.
constexpr std::int64_t max_product_rows = 224;

// G, the filter transform (6x3) for the points 0, 1, -1, 2, -2 and infinity.
constexpr double filter_transform[6][3] = {
    {1.0 / 4, 0.0, 0.0},           {-1.0 / 6, -1.0 / 6, -1.0 / 6}, {-1.0 / 6, 1.0 / 6, -1.0 / 6},
    {1.0 / 24, 1.0 / 12, 1.0 / 6}, {1.0 / 24, -1.0 / 12, 1.0 / 6}, {0.0, 0.0, 1.0}};

// B' applied to six vectors (a column or a row of a patch).
__attribute__((target("avx2,fma"), always_inline)) inline void data_transform(const __m256* d, __m256* r) {
  const __m256 two = _mm256_set1_ps(2.0f), four = _mm256_set1_ps(4.0f), five = _mm256_set1_ps(5.0f);
  r[0] = _mm256_fmadd_ps(four, d[0], _mm256_fnmadd_ps(five, d[2], d[4]));
  r[1] = _mm256_fnmadd_ps(four, _mm256_add_ps(d[1], d[2]), _mm256_add_ps(d[3], d[4]));
  r[2] = _mm256_fmadd_ps(four, _mm256_sub_ps(d[1], d[2]), _mm256_sub_ps(d[4], d[3]));
  r[3] = _mm256_fmadd_ps(two, _mm256_sub_ps(d[3], d[1]), _mm256_sub_ps(d[4], d[2]));
  r[4] = _mm256_fmadd_ps(two, _mm256_sub_ps(d[1], d[3]), _mm256_sub_ps(d[4], d[2]));
  r[5] = _mm256_fmadd_ps(four, d[1], _mm256_fnmadd_ps(five, d[3], d[5]));
}

// A' applied to six vectors: four.
__attribute__((target("avx2,fma"), always_inline)) inline void output_transform(const __m256* m, __m256* o) {
  const __m256 two = _mm256_set1_ps(2.0f), four = _mm256_set1_ps(4.0f), eight = _mm256_set1_ps(8.0f);
  const __m256 sum12 = _mm256_add_ps(m[1], m[2]), diff12 = _mm256_sub_ps(m[1], m[2]);
  const __m256 sum34 = _mm256_add_ps(m[3], m[4]), diff34 = _mm256_sub_ps(m[3], m[4]);
  o[0] = _mm256_add_ps(_mm256_add_ps(m[0], sum12), sum34);
  o[1] = _mm256_fmadd_ps(two, diff34, diff12);
  o[2] = _mm256_fmadd_ps(four, sum34, sum12);
  o[3] = _mm256_add_ps(_mm256_fmadd_ps(eight, diff34, diff12), m[5]);
}

// The filter as the model holds it and as Winograd's kernel transforms it (its key in the cache
// of packed weights).
struct winograd_packing {
  dnnl::memory::desc plain;
  dnnl::memory::desc wanted;
};
winograd_packing winograd_packing_of(const conv_shape& s) {
  const std::int64_t ic = s.in_channels, oc = s.out_channels, fw = s.frame_window;
  return {fw == 1 ? dense_f32({oc, ic, 3, 3}) : dense_f32({oc, ic, fw, 3, 3}),
          dense_f32({fw * points, oc, ic})};  // no oneDNN layout: a key of its own
}

class winograd3x3_kernel final : public blocked_conv_kernel {
 public:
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
    tiles_y_ = (out_phase_height_ + 3) / 4;
    tiles_x_ = (out_phase_width_ + 3) / 4;
    // A window over frames adds each frame's products to those of its neighbours, group by group:
    // an image's patches then start a group of their own, the last group's empty slots zero.
    image_tiles_ = s_.dilation * s_.dilation * tiles_y_ * tiles_x_;
    image_slots_ =
        s_.frame_window > 1 ? (image_tiles_ + group_tiles - 1) / group_tiles * group_tiles : image_tiles_;
    tiles_ = s_.batch * image_slots_;
    transformed_ = transformed_filter(filter);
    filter_ = filter;
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const float* added = added_tensor(inputs);
    const std::int64_t in_blocks = s_.in_channels / 8, groups = group_count();
    auto* v = static_cast<float*>(thread_buffer(
        buffer_slot::source, static_cast<std::size_t>(groups * group_tiles * points * s_.in_channels) * 4));
    // A group's patches of one block of input channels together: they fill the same lines of v.
    parallel_parts(groups * in_blocks, 2, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t group = item / in_blocks, block = item % in_blocks;
        for (std::int64_t tile = group * group_tiles; tile < std::min(tiles_, (group + 1) * group_tiles);
             ++tile)
          transform_patch(x, tile, block, v);
      }
    });
    const std::int64_t out_blocks = s_.out_channels / block_out,
                       group_floats = points * group_tiles * block_out;
    if (!products_by_point()) {
      parallel_parts(out_blocks * groups, 2, [&](std::int64_t begin, std::int64_t end) {
        auto* m = static_cast<float*>(
            thread_buffer(buffer_slot::scratchpad, static_cast<std::size_t>(group_floats) * 4));
        for (std::int64_t item = begin; item < end; ++item) {
          const std::int64_t out_block = item / groups, group = item % groups;
          for (std::int64_t p = 0; p < points; ++p)
            point_product(v, p, out_block, group, m + p * group_tiles * block_out);
          output(x, out_block, group, m, added, y);
        }
      });
      return;
    }
    // The products of every group, [output block][group][point][6 patches][16], and then the
    // outputs.
    auto* m = static_cast<float*>(thread_buffer(
        buffer_slot::destination, static_cast<std::size_t>(out_blocks * groups * group_floats) * 4));
    parallel_parts(points * out_blocks, 1, [&](std::int64_t begin, std::int64_t end) {
      const std::int64_t filter_floats = s_.in_channels * block_out, read = s_.in_channels / 8 * 16;
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t p = item / out_blocks, out_block = item % out_blocks;
        // Each group's products read a share of the next item's filter into the cache.
        const float* next =
            item + 1 < end ? point_filter((item + 1) / out_blocks, (item + 1) % out_blocks) : nullptr;
        for (std::int64_t group = 0; group < groups; ++group)
          point_product(v, p, out_block, group,
                        m + (out_block * groups + group) * group_floats + p * group_tiles * block_out,
                        next != nullptr && group * read < filter_floats ? next + group * read : nullptr);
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
    const winograd_packing layout = winograd_packing_of(s_);
    return own_packing(filter, layout.plain, layout.wanted, [&](float* u) {
      for (std::int64_t f = 0; f < fw * oc * ic; ++f) {  // the filter pair's frame f % fw
        const std::int64_t t = f % fw, i = f / fw % ic, o = f / (fw * ic);
        const float* g = filter + f * 9;
        double gg[6][3];  // G g
        for (int a = 0; a < 6; ++a)
          for (int l = 0; l < 3; ++l)
            gg[a][l] = filter_transform[a][0] * g[l] + filter_transform[a][1] * g[3 + l] +
                       filter_transform[a][2] * g[6 + l];
        for (int a = 0; a < 6; ++a) {
          for (int b = 0; b < 6; ++b) {
            const double value = gg[a][0] * filter_transform[b][0] + gg[a][1] * filter_transform[b][1] +
                                 gg[a][2] * filter_transform[b][2];
            const std::int64_t point = t * points + a * 6 + b;
            u[((point * (oc / block_out) + o / block_out) * ic + i) * block_out + o % block_out] =
                static_cast<float>(value);
          }
        }
      }
    });
  }

  // Pass 1 for one patch and 8 input channels.
  __attribute__((target("avx2,fma"))) void transform_patch(const float* x, std::int64_t tile,
                                                           std::int64_t block, float* v) const {
    const std::int64_t blocks = s_.in_channels / 8, groups = group_count();
    float* panel = v + ((tile / group_tiles) * blocks + block) * group_tiles * 8 + (tile % group_tiles) * 8;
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
    const std::int64_t y0 = ty * 4 - lead_, x0 = tx * 4 - lead_;
    const bool inside = y0 >= 0 && x0 >= 0 && y0 + 6 <= phase_height_ && x0 + 6 <= phase_width_;
    __m256 d[6][6];
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) {
        const std::int64_t yy = y0 + i, xx = x0 + j;
        if (inside || (yy >= 0 && yy < phase_height_ && xx >= 0 && xx < phase_width_)) {
          d[i][j] =
              in.load(base + in.offset(block, phase_y + yy * dilation, phase_x + xx * dilation, s_.width));
        } else {
          d[i][j] = _mm256_setzero_ps();
        }
      }
    }
    __m256 t[6][6], column[6], row[6];
    for (int j = 0; j < 6; ++j) {  // B' d: each column
      for (int i = 0; i < 6; ++i) column[i] = d[i][j];
      data_transform(column, row);
      for (int i = 0; i < 6; ++i) t[i][j] = row[i];
    }
    // The patch's row of its group's panels: [point][group][input channel block][6 patches][8].
    for (int i = 0; i < 6; ++i) {  // (B' d) B: each row
      data_transform(t[i], row);
      for (int j = 0; j < 6; ++j)
        _mm256_storeu_ps(panel + (i * 6 + j) * groups * blocks * group_tiles * 8, row[j]);
    }
  }

  // Where the transformed filter is large (four times the filter), the products go by point and
  // block of output channels, each over every group of patches, so that each point's filter is
  // read once a run: FCN's 3x3 head of 2,048 to 512 channels over 28x28 (144 MiB of transformed
  // filter) would read it again for each of its 9 groups. The sums then wait in a table for the
  // outputs. Where it is smaller, a group's products and outputs go together.
  bool products_by_point() const { return s_.in_channels * s_.out_channels > 512 * 512; }

  // The filter of one point, block of 16 output channels and frame of the window: [input
  // channel][16].
  const float* point_filter(std::int64_t p, std::int64_t out_block, std::int64_t frame = 0) const {
    return static_cast<const float*>(transformed_.get()) +
           ((frame * points + p) * (s_.out_channels / block_out) + out_block) * s_.in_channels * block_out;
  }

  // The sums of one point's products of 16 output channels and one group of patches, into m
  // ([6 patches][16]); `ahead` as for product_block. Over frames, the same patches of each frame
  // of the window that lies in the video add theirs.
  __attribute__((target("avx2,fma"))) void point_product(const float* v, std::int64_t p,
                                                         std::int64_t out_block, std::int64_t group, float* m,
                                                         const float* ahead = nullptr) const {
    const int rows = static_cast<int>(std::min(group_tiles, tiles_ - group * group_tiles));
    const std::int64_t blocks = s_.in_channels / 8, groups = group_count();
    if (s_.frame_window == 1) {
      products<2>[rows](v + (p * groups + group) * blocks * group_tiles * 8, 8, group_tiles * 8,
                        point_filter(p, out_block), blocks, m, ahead);
      return;
    }
    const std::int64_t image_groups = image_slots_ / group_tiles, half = s_.frame_window / 2;
    const std::int64_t frame = group / image_groups % s_.frames;
    bool first = true;
    for (std::int64_t t = 0; t < s_.frame_window; ++t) {
      if (frame + t - half < 0 || frame + t - half >= s_.frames) continue;
      const std::int64_t from = group + (t - half) * image_groups;
      (first ? products<2>[rows] : products<2, true>[rows])(
          v + (p * groups + from) * blocks * group_tiles * 8, 8, group_tiles * 8,
          point_filter(p, out_block, t), blocks, m, first ? ahead : nullptr);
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
    const std::int64_t dilation = s_.dilation;
    const __m256 zero = _mm256_setzero_ps();
    for (int r = 0; r < rows; ++r) {
      if ((first + r) % image_slots_ >= image_tiles_) continue;  // an empty slot
      const auto [image, phase_y, phase_x, ty, tx] = tile_of(first + r);
      const int columns = static_cast<int>(std::min<std::int64_t>(4, out_phase_width_ - tx * 4));
      for (int half = 0; half < 2; ++half) {
        __m256 t[4][6], column[6], four[4];
        // The sum of the patch's 36 sums, times 0: 0 where they are all finite (where the sum
        // overflows, the direct sums run needlessly), NaN else.
        __m256 sum = zero;
        for (int j = 0; j < 6; ++j) {  // A' M: each column
          for (int i = 0; i < 6; ++i)
            column[i] = _mm256_loadu_ps(m + ((i * 6 + j) * group_tiles + r) * block_out + half * 8);
          sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(column[0], column[1]),
                                                               _mm256_add_ps(column[2], column[3])),
                                                 _mm256_add_ps(column[4], column[5])));
          output_transform(column, four);
          for (int i = 0; i < 4; ++i) t[i][j] = four[i];
        }
        const std::int64_t block = out_block * 2 + half;
        const int lines = static_cast<int>(std::min<std::int64_t>(4, out_phase_height_ - ty * 4));
        std::int64_t blocks[4], positions[4];
        const auto place = [&, &phase_y = phase_y, &phase_x = phase_x, &ty = ty, &tx = tx](int i) {
          for (int j = 0; j < columns; ++j) {
            blocks[j] = block;
            positions[j] =
                (phase_y + (ty * 4 + i) * dilation) * out_width_ + phase_x + (tx * 4 + j) * dilation;
          }
        };
        if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(sum, zero), zero, _CMP_NEQ_UQ)) != 0) {
          __m256 direct[4][4];
          direct_tile(x, image, phase_y, phase_x, ty, tx, block, lines, columns, direct);
          for (int i = 0; i < lines; ++i) {
            place(i);
            finish(direct[i], columns, image, blocks, positions, added, y);
          }
          continue;
        }
        for (int i = 0; i < lines; ++i) {  // (A' M) A: each row
          output_transform(t[i], four);
          place(i);
          finish(four, columns, image, blocks, positions, added, y);
        }
      }
    }
  }

  // The sums of one tile's `lines` x `columns` outputs (of image `image`, its phase's row and
  // column of tiles ty and tx) of 8-channel output block `block`, computed directly from the data
  // x and the filter into values[line][column], each over the input channels, the window's frames
  // and its taps in that order. Where the data holds an infinity or a NaN, the data transform
  // takes it into every point of each patch that reads it, and the output transform into all 16
  // outputs of the patch, an infinity less its own multiple making NaN; the direct sums keep the
  // non-finite values within the windows that read them, as the host evaluation does. A patch whose
  // Winograd sums are not all finite is so computed again.
  __attribute__((target("avx2,fma"), noinline, cold)) void direct_tile(
      const float* x, std::int64_t image, std::int64_t phase_y, std::int64_t phase_x, std::int64_t ty,
      std::int64_t tx, std::int64_t block, int lines, int columns, __m256 (&values)[4][4]) const {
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
            const std::int64_t yy = ty * 4 + i + k / 3 - lead_;
            if (yy < 0 || yy >= phase_height_) continue;
            for (int j = 0; j < columns; ++j) {
              const std::int64_t xx = tx * 4 + j + k % 3 - lead_;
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

  // The groups of up to 6 patches that the products take together.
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
  std::shared_ptr<void> transformed_;
  // The filter as the node holds it, [out, in, frames of the window, 3, 3], which the plan's
  // model keeps (packed_weights_cache): the direct sums of non-finite tiles read it.
  const float* filter_ = nullptr;
};

// The 1x1 convolution on the blocked layout: out[pixel][16 channels] = sum over the input
// channels of x[pixel][channel] w[channel][16], 6 pixels by 16 (or the last 8) output channels a
// product, the pixels' panel read straight from the blocked data. Of a stride of 2, the pixels the
// convolution reads are gathered first, and the kernel then runs the 1x1 convolution of stride 1
// on them: its groups of 6 pixels run on from one output row into the next, where within each row
// of 7 or 14 pixels a third or more of the products' rows were empty (ResNet-50's 1,024 to 2,048
// channels into 7x7 took 1.36 ms so on eight threads, against ONNX Runtime's 1.06).
class blocked_pointwise_kernel final : public blocked_conv_kernel {
 public:
  // The filter's weight of input channel i for output channel o is filter[o * out_stride + i * in_stride].
  blocked_pointwise_kernel(const conv_shape& s, const float* filter, std::int64_t out_stride,
                           std::int64_t in_stride, std::vector<float> bias, std::vector<conv_step> steps,
                           std::size_t input_count, kernel_ptr fallback)
      : blocked_conv_kernel(gathered(s), std::move(bias), std::move(steps), input_count, std::move(fallback)),
        data_(s) {
    if (unfolds())
      in_layout_.clear();  // the data of few channels is read as it is
    else if (data_.stride != 1)
      in_layout_ = blocked_layout_of({s.batch, s.in_channels, s.height, s.width});
    packed_ = packed_filter(filter, out_stride, in_stride);
  }
  using blocked_conv_kernel::take_rows;

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    const std::int64_t plane = s_.height * s_.width, ic = s_.in_channels;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    if (unfolds()) {
      run_unfolded(x, added_tensor(inputs), y);
      return;
    }
    if (data_.stride != 1) {
      // The read pixels, in the blocked layout, in the calling thread's buffer.
      auto* compact = static_cast<float*>(
          thread_buffer(buffer_slot::source, static_cast<std::size_t>(s_.batch * ic * plane) * 4));
      parallel_parts(s_.batch * ic / 8, std::max<std::int64_t>(1, 256 / plane),
                     [&](std::int64_t begin, std::int64_t end) {
                       for (std::int64_t b = begin; b < end; ++b) gather(x, b, compact + b * 8 * plane);
                     });
      x = compact;
    } else if (!native_input_ && !rows_) {
      // Plain data: into the blocked layout first, in the calling thread's buffer, over the run's
      // threads (parts of 8 KiB at least): on the calling thread alone, ShuffleNet v2's 1x1
      // convolutions after its shuffles spent 130 us each on it with the team waiting.
      auto* blocked = static_cast<float*>(
          thread_buffer(buffer_slot::source, static_cast<std::size_t>(s_.batch * ic * plane) * 4));
      parallel_parts(s_.batch * ic / 8, std::max<std::int64_t>(1, 256 / plane),
                     [&](std::int64_t begin, std::int64_t end) {
                       for (std::int64_t b = begin; b < end; ++b)
                         planes_to_block(x + b * 8 * plane, static_cast<std::uint64_t>(plane),
                                         blocked + b * 8 * plane);
                     });
      x = blocked;
    }
    const float* added = added_tensor(inputs);
    if (splits_depth()) {
      run_by_depth(x, added, y);
      return;
    }
    const std::int64_t out_blocks = (s_.out_channels + block_out - 1) / block_out;
    const std::int64_t groups = group_count(), per_image = out_blocks * groups;
    // Parts of at least about 128 thousand multiply-adds.
    const std::int64_t least = std::max<std::int64_t>(1, 131072 / (group_tiles * block_out * ic));
    // A thread's part is a run of consecutive items: by channel block, then pixel group, when the
    // filter is the larger (each thread reads a share of it and all the data), else the other way.
    const bool blocks_first = s_.out_channels >= s_.out_height() * s_.out_width();
    // A part's items go in windows of up to window_items, each window's products a run of input
    // channels at a time, every item adding to its sums: a run's data and filter blocks stay in
    // the core's cache for all the window's items. When the parts go by channel block, a part
    // takes its items pixel group by pixel group, each group with every block of the part: the
    // part reads its data once, its share of the filter staying in the core's cache, where going
    // block by block would read all the data again for each block from the shared cache.
    const std::int64_t blocks = ic / 8;
    const std::int64_t run = std::min<std::int64_t>(blocks, depth_run_blocks);
    const std::int64_t item_floats = group_tiles * block_out;
    parallel_parts(s_.batch * per_image, least, [&](std::int64_t begin, std::int64_t end) {
      auto* m = static_cast<float*>(
          thread_buffer(buffer_slot::scratchpad, static_cast<std::size_t>(window_items * item_floats) * 4));
      // The window's items as (image, channel block, pixel group, share): an item of share t >= 0
      // reads the t-th eighth of the next block's filter (a quarter of a last block of 8 channels;
      // none past it) into the cache as it goes, so that the block's first items do not wait for
      // memory.
      std::array<std::array<std::int64_t, 4>, window_items> window;
      std::int64_t filled = 0;
      const auto flush = [&] {
        for (std::int64_t from = 0; from < blocks; from += run) {
          const std::int64_t count = std::min(run, blocks - from);
          for (std::int64_t i = 0; i < filled; ++i) {
            const auto [n, j, g, t] = window[static_cast<std::size_t>(i)];
            const float* ahead =
                t < 0 || t >= 4 * halves(j + 1) ? nullptr : filter_at(j + 1, from) + t * count * 16;
            product(x, n, j, g, from, count, m + i * item_floats, ahead, from != 0);
          }
        }
        for (std::int64_t i = 0; i < filled; ++i) {
          const auto [n, j, g, t] = window[static_cast<std::size_t>(i)];
          output(n, j, g, m + i * item_floats, added, y);
        }
        filled = 0;
      };
      const auto visit = [&](std::int64_t item, std::int64_t share) {
        const std::int64_t n = item / per_image, k = item % per_image;
        const std::int64_t j = blocks_first ? k / groups : k % out_blocks;
        const std::int64_t g = blocks_first ? k % groups : k / out_blocks;
        window[static_cast<std::size_t>(filled++)] = {n, j, g, share};
        if (filled == window_items) flush();
      };
      if (blocks_first) {
        for (std::int64_t n = begin / per_image; n * per_image < end; ++n) {
          // The part's items of image n: k in [low, high), blocks first_block to last_block.
          const std::int64_t low = std::max(begin, n * per_image) - n * per_image;
          const std::int64_t high = std::min(end, (n + 1) * per_image) - n * per_image;
          const std::int64_t first_block = low / groups, last_block = (high - 1) / groups;
          for (std::int64_t tile = 0; tile < groups; tile += tile_groups) {
            for (std::int64_t j = first_block; j <= last_block; ++j) {
              // The first tile reads the filter from memory: each block's items read the next's.
              const bool ahead = tile == 0 && j < last_block;
              for (std::int64_t g = tile; g < std::min(groups, tile + tile_groups); ++g) {
                const std::int64_t k = j * groups + g;
                if (k >= low && k < high) visit(n * per_image + k, ahead ? g - tile : -1);
              }
            }
          }
        }
      } else {
        for (std::int64_t item = begin; item < end; ++item) visit(item, -1);
      }
      if (filled > 0) flush();
    });
  }

 private:
  // Blocks of 8 input channels in one run of a product (32 KiB of a 16-channel filter block), the
  // items a part holds sums for at once, and the runs an image's input channels are cut into when
  // the parts go by depth.
  static constexpr std::int64_t depth_run_blocks = 64;
  static constexpr std::int64_t window_items = 64;
  static constexpr std::int64_t tile_groups = 8;
  static constexpr std::int64_t depth_parts = 8;

  // The shape the products run on: of a stride of 2, the 1x1 convolution of stride 1 of the
  // gathered pixels; of a window, that of the unfolded windows, a window's values (channel by
  // channel, each row by row) a pixel's channels, as many blocks of 8 as they fill.
  static conv_shape gathered(conv_shape s) {
    if (s.stride == 1 && s.window == 1) return s;
    s.height = s.out_height();
    s.width = s.out_width();
    s.in_channels = (s.in_channels * s.window * s.window + 7) / 8 * 8;
    s.stride = 1;
    s.window = 1;
    s.padding = 0;
    return s;
  }

  bool unfolds() const { return data_.window > 1; }

  // Pixel groups of an unfolding run's part that go together: their windows, unfolded into the
  // core's cache (48 pixels of up to 512 values, 96 KiB), then their products.
  static constexpr std::int64_t unfold_groups = 8;

  // The unfolding run: each part unfolds the windows of its pixel groups a few at a time, as rows
  // of channels, and runs their products over all the output blocks from there. Unfolded all at
  // once (3,136 pixels of 368 values for AlexNet's first convolution, 4.6 MB) the windows went
  // through memory, and the products waited on them.
  __attribute__((target("avx2,fma"))) void run_unfolded(const float* x, const float* added, float* y) const {
    const std::int64_t ic = s_.in_channels, groups = group_count();
    const std::int64_t out_blocks = (s_.out_channels + block_out - 1) / block_out;
    parallel_parts(s_.batch * groups, 1, [&](std::int64_t begin, std::int64_t end) {
      auto* rows = static_cast<float*>(
          thread_buffer(buffer_slot::source, static_cast<std::size_t>(unfold_groups * group_tiles * ic) * 4));
      alignas(32) float m[group_tiles * block_out];
      for (std::int64_t item = begin; item < end;) {
        const std::int64_t n = item / groups, g = item % groups;
        const std::int64_t count = std::min({unfold_groups, end - item, groups - g});
        const std::int64_t first = pixel_group(g)[0];
        const std::int64_t last = pixel_group(g + count - 1)[0] + pixel_group(g + count - 1)[1];
        unfold(x, n, first, last, rows);
        for (std::int64_t k = 0; k < count; ++k) {
          const auto [at, pixels] = pixel_group(g + k);
          const int r = static_cast<int>(pixels);
          const float* panel = rows + (at - first) * ic;
          for (std::int64_t j = 0; j < out_blocks; ++j) {
            (halves(j) == 2 ? products<2>[r] : products<1>[r])(panel, ic, 8, filter_at(j, 0), ic / 8, m,
                                                               nullptr);
            output(n, j, g + k, m, added, y);
          }
        }
        item += count;
      }
    });
  }

  // The unfolded windows of image n's output pixels [first, last), from the plain data, into
  // `rows` (a row of channels a pixel): each pixel's window values, those past the window's and
  // those of the padding zero.
  void unfold(const float* x, std::int64_t n, std::int64_t first, std::int64_t last, float* rows) const {
    const std::int64_t k = data_.window, ic = s_.in_channels, plane = data_.height * data_.width;
    const float* image = x + n * data_.in_channels * plane;
    for (std::int64_t p = first; p < last; ++p) {
      float* value = rows + (p - first) * ic;
      const std::int64_t oy = p / s_.width, ox = p % s_.width;
      const std::int64_t x0 = ox * data_.stride - data_.padding;
      // The window's columns in the data: [low, high) of 0 to k.
      const std::int64_t low = std::max<std::int64_t>(0, -x0), high = std::min(k, data_.width - x0);
      for (std::int64_t c = 0; c < data_.in_channels; ++c) {
        for (std::int64_t ky = 0; ky < k; ++ky, value += k) {
          const std::int64_t y = oy * data_.stride - data_.padding + ky;
          if (y < 0 || y >= data_.height || low >= high) {
            std::fill(value, value + k, 0.0f);
            continue;
          }
          const float* row = image + c * plane + y * data_.width + x0;
          std::fill(value, value + low, 0.0f);
          std::copy(row + low, row + high, value + low);
          std::fill(value + high, value + k, 0.0f);
        }
      }
      std::fill(value, rows + (p - first + 1) * ic, 0.0f);
    }
  }

  // The 8 channels of block b (of all the images' blocks) at each pixel a stride of 2 reads, from
  // the data in its layout, into `to`, pixel after pixel.
  __attribute__((target("avx2,fma"))) void gather(const float* x, std::int64_t b, float* to) const {
    const std::int64_t blocks = data_.in_channels / 8, plane = data_.height * data_.width;
    const channel_access from{native_input_, plane};
    const float* image = x + b / blocks * data_.in_channels * plane;
    for (std::int64_t oy = 0; oy < s_.height; ++oy)
      for (std::int64_t ox = 0; ox < s_.width; ++ox, to += 8)
        _mm256_storeu_ps(to, from.load(image + from.offset(b % blocks, oy * data_.stride, ox * data_.stride,
                                                           data_.width)));
  }

  // Groups of up to 6 pixels, one row after the other: 6 consecutive positions of the data and of
  // the output.
  std::int64_t group_count() const { return (s_.height * s_.width + group_tiles - 1) / group_tiles; }

  // One image's group of pixels: its first position and its count.
  std::array<std::int64_t, 2> pixel_group(std::int64_t g) const {
    const std::int64_t first = g * group_tiles;
    return {first, std::min(group_tiles, s_.height * s_.width - first)};
  }

  // The blocks of 8 channels of output block j: 2, or 1 for a last block of 8 channels.
  int halves(std::int64_t j) const { return j < s_.out_channels / block_out ? 2 : 1; }

  // The packed filter of output block j from input block `from` on.
  const float* filter_at(std::int64_t j, std::int64_t from) const {
    return static_cast<const float*>(packed_.get()) + j * s_.in_channels * block_out +
           from * 8 * 8 * halves(j);
  }

  // The sums over `count` blocks of input channels from block `from` of one image's group of
  // pixels and block of 16 (or the last 8) output channels, into m (added to it when `add`).
  __attribute__((target("avx2,fma"))) void product(const float* x, std::int64_t n, std::int64_t j,
                                                   std::int64_t g, std::int64_t from, std::int64_t count,
                                                   float* m, const float* ahead, bool add) const {
    const std::int64_t plane = s_.height * s_.width, ic = s_.in_channels;
    const auto [first, rows] = pixel_group(g);
    // A pixel's 8 channels of a block lie together in both layouts. In the blocked one the next
    // pixel lies 8 floats on and the next block a plane on; in rows the next pixel lies a row on
    // and the next block 8 floats on.
    const float* panel =
        rows_ ? x + (n * plane + first) * ic + from * 8 : x + n * ic * plane + from * plane * 8 + first * 8;
    const std::int64_t row = rows_ ? ic : 8, block = rows_ ? 8 : plane * 8;
    const float* filter = filter_at(j, from);
    const int r = static_cast<int>(rows);
    if (halves(j) == 2) {
      (!add ? products<2>[r] : products<2, true>[r])(panel, row, block, filter, count, m, ahead);
    } else {
      (!add ? products<1>[r] : products<1, true>[r])(panel, row, block, filter, count, m, ahead);
    }
  }

  // Where the data is the deeper side (at least twice as many input channels as output ones), a
  // thread's share of the channel blocks reads all the data, most of it written by the other
  // cores just before: the parts go by runs of the input channels instead (depth_parts of them
  // an image), each summing its run into sums of its own for every output value, and then by
  // output values, each adding the runs' sums in order. A thread reads only its run of the data,
  // where the previous step most likely wrote it, and then an eighth of the sums: ResNet-50's
  // 1,024 to 256 channels of 14x14 took 0.45 ms here on eight threads, 0.56 by channel blocks.
  // The runs do not depend on the thread count, so neither does any result.
  bool splits_depth() const { return s_.in_channels >= 2 * s_.out_channels; }

  __attribute__((target("avx2,fma"))) void run_by_depth(const float* x, const float* added, float* y) const {
    const std::int64_t blocks = s_.in_channels / 8;
    const std::int64_t out_blocks = (s_.out_channels + block_out - 1) / block_out;
    const std::int64_t groups = group_count();
    const std::int64_t run = (blocks + depth_parts - 1) / depth_parts, runs = (blocks + run - 1) / run;
    const std::int64_t item_floats = group_tiles * block_out, run_floats = out_blocks * groups * item_floats;
    // The runs' sums of one image, [run][output block][pixel group][item_floats]: each part of the
    // first pass writes its own items of it.
    auto* sums = static_cast<float*>(
        thread_buffer(buffer_slot::destination, static_cast<std::size_t>(runs * run_floats) * 4));
    for (std::int64_t n = 0; n < s_.batch; ++n) {
      // Items (run, output block), every pixel group of each; an item reads the next one's filter
      // ahead, a line a block of each of its products.
      parallel_parts(runs * out_blocks, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end; ++item) {
          const std::int64_t j = item % out_blocks, from = item / out_blocks * run;
          const std::int64_t count = std::min(run, blocks - from);
          const float* next = nullptr;
          std::int64_t next_floats = 0;
          if (item + 1 < end) {
            const std::int64_t next_j = (item + 1) % out_blocks, next_from = (item + 1) / out_blocks * run;
            next = filter_at(next_j, next_from);
            next_floats = std::min(run, blocks - next_from) * 64 * halves(next_j);
          }
          float* m = sums + item * groups * item_floats;
          for (std::int64_t g = 0; g < groups; ++g) {
            const std::int64_t read = g * count * 16;
            product(x, n, j, g, from, count, m + g * item_floats, read < next_floats ? next + read : nullptr,
                    false);
          }
        }
      });
      parallel_parts(out_blocks * groups, 4, [&](std::int64_t begin, std::int64_t end) {
        alignas(32) float m[group_tiles * block_out];
        for (std::int64_t item = begin; item < end; ++item) {
          const std::int64_t j = item / groups, g = item % groups;
          add_runs(sums + item * item_floats, run_floats, runs, pixel_group(g)[1] * halves(j) * 8, m);
          output(n, j, g, m, added, y);
        }
      });
    }
  }

  // m = the sum of the `count` runs' sums of one item (`floats` of them), `stride` floats apart.
  __attribute__((target("avx2,fma"))) static void add_runs(const float* sums, std::int64_t stride,
                                                           std::int64_t count, std::int64_t floats,
                                                           float* m) {
    for (std::int64_t i = 0; i < floats; i += 8) _mm256_store_ps(m + i, _mm256_loadu_ps(sums + i));
    for (std::int64_t r = 1; r < count; ++r)
      for (std::int64_t i = 0; i < floats; i += 8)
        _mm256_store_ps(m + i, _mm256_add_ps(_mm256_load_ps(m + i), _mm256_loadu_ps(sums + r * stride + i)));
  }

  // The finished sums of one image's group of pixels and block of output channels, written. The
  // group's pixels are consecutive in the output.
  void output(std::int64_t n, std::int64_t j, std::int64_t g, const float* m, const float* added,
              float* y) const {
    const auto [first, rows] = pixel_group(g);
    finish_rows(n, j, first, static_cast<int>(rows), halves(j), m, added, y);
  }

  // The filter [out, in] as [16-channel block][input channel][16], the last block of 8 channels
  // as [input channel][8]; shared with the kernels of the same filter.
  std::shared_ptr<void> packed_filter(const float* filter, std::int64_t out_stride,
                                      std::int64_t in_stride) const {
    const std::int64_t ic = s_.in_channels, oc = s_.out_channels;
    const std::int64_t depth = unfolds() ? data_.in_channels * data_.window * data_.window : ic;
    const dnnl::memory::desc plain({oc, depth, 1, 1}, dnnl::memory::data_type::f32,
                                   dnnl::memory::dims{out_stride, in_stride, 1, 1});
    const dnnl::memory::desc wanted = dense_f32({oc, ic});  // no oneDNN layout: a key of its own
    return own_packing(filter, plain, wanted,
                       [&](float* u) { pack_pointwise(filter, oc, depth, ic, out_stride, in_stride, u); });
  }

  conv_shape data_;  // the convolution's own shape; s_ is the one the products run on
  std::shared_ptr<void> packed_;
};

// The taps of a dilated 3x3 window that read the data for few outputs, each as a 1x1 product over
// its outputs (sparse_taps_fits). A tap's outputs, row by row over its rectangle of them, go in
// panels of up to 6: a run first gathers each panel's pixels (those its outputs read) as
// [block of 8 input channels][6][8], so that a product reads its panel in one stream, then goes by
// image and block of 16 output channels: the block's sums start at zero, each tap in turn adds its
// products over its panels, and the finished sums are written. A part takes its blocks a few at a
// time, each panel going through all of them while it is in the core's cache. The taps add in the
// same order on any thread count.
class sparse_taps_kernel final : public blocked_conv_kernel {
 public:
  sparse_taps_kernel(const conv_shape& s, const float* filter, std::vector<float> bias,
                     std::vector<conv_step> steps, std::size_t input_count, kernel_ptr fallback)
      : blocked_conv_kernel(s, std::move(bias), std::move(steps), input_count, std::move(fallback)) {
    taps_ = taps_of(s);
    for (std::size_t t = 0; t < taps_.size(); ++t) {
      const tap& tp = taps_[t];
      const std::int64_t count = (tp.y_end - tp.y_begin) * (tp.x_end - tp.x_begin);
      for (std::int64_t g = 0; g < count; g += group_tiles)
        panels_.push_back({static_cast<std::int64_t>(t), g, std::min(group_tiles, count - g)});
    }
    // The filter as [tap][16-channel block][input channel][16]: each tap's 1x1 filter.
    const std::int64_t ic = s_.in_channels, oc = s_.out_channels;
    packed_.assign(taps_.size() * static_cast<std::size_t>(ic * oc), 0.0f);
    for (std::size_t t = 0; t < taps_.size(); ++t)
      pack_pointwise(filter + taps_[t].ky * 3 + taps_[t].kx, oc, ic, ic, ic * 9, 9,
                     packed_.data() + t * static_cast<std::size_t>(ic * oc));
  }

  // A tap and the rectangle of outputs where it reads the data.
  struct tap {
    std::int64_t ky, kx, y_begin, y_end, x_begin, x_end;
  };
  static std::vector<tap> taps_of(const conv_shape& s) {
    std::vector<tap> taps;
    const std::int64_t d = s.dilation;
    for (std::int64_t ky = 0; ky < 3; ++ky)
      for (std::int64_t kx = 0; kx < 3; ++kx) {
        // Output y reads row y + (ky - 1) d.
        const std::int64_t y_begin = std::max<std::int64_t>(0, (1 - ky) * d);
        const std::int64_t y_end = std::min(s.height, s.height + (1 - ky) * d);
        const std::int64_t x_begin = std::max<std::int64_t>(0, (1 - kx) * d);
        const std::int64_t x_end = std::min(s.width, s.width + (1 - kx) * d);
        if (y_begin < y_end && x_begin < x_end) taps.push_back({ky, kx, y_begin, y_end, x_begin, x_end});
      }
    return taps;
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const float* added = added_tensor(inputs);
    const std::int64_t plane = s_.height * s_.width, count = static_cast<std::int64_t>(panels_.size());
    auto* gathered = static_cast<float*>(
        thread_buffer(buffer_slot::source, static_cast<std::size_t>(s_.batch * count * panel_floats()) * 4));
    parallel_parts(s_.batch * count, 4, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) gather(x, item / count, item % count, gathered);
    });
    const std::int64_t out_blocks = s_.out_channels / block_out, together = blocks_together();
    parallel_parts(s_.batch * out_blocks, 1, [&](std::int64_t begin, std::int64_t end) {
      auto* sums = static_cast<float*>(
          thread_buffer(buffer_slot::scratchpad, static_cast<std::size_t>(together * plane * block_out) * 4));
      // Runs of up to `together` blocks of one image.
      for (std::int64_t item = begin; item < end;) {
        const std::int64_t n = item / out_blocks, j = item % out_blocks;
        const std::int64_t blocks = std::min({together, end - item, out_blocks - j});
        sum_and_output(gathered, n, j, blocks, sums, added, y);
        item += blocks;
      }
    });
  }

 private:
  // A panel: its tap, the first of the tap's outputs it holds (row by row over the tap's
  // rectangle) and how many.
  struct panel {
    std::int64_t tap, first, rows;
  };

  std::int64_t panel_floats() const { return s_.in_channels * group_tiles; }

  // Output blocks that take each panel in turn: their filters (a block's is 64 bytes an input
  // channel) and the panel stay in the core's cache together, in 256 KiB.
  std::int64_t blocks_together() const { return std::max<std::int64_t>(1, 4096 / s_.in_channels); }

  // Panel p of image n: its pixels' channels from the data in its layout, block by block.
  __attribute__((target("avx2,fma"))) void gather(const float* x, std::int64_t n, std::int64_t p,
                                                  float* gathered) const {
    const std::int64_t blocks = s_.in_channels / 8, d = s_.dilation;
    const channel_access from = access(native_input_);
    const float* image = x + n * s_.in_channels * s_.height * s_.width;
    const panel& pn = panels_[static_cast<std::size_t>(p)];
    const tap& t = taps_[static_cast<std::size_t>(pn.tap)];
    const std::int64_t width = t.x_end - t.x_begin;
    std::int64_t at[group_tiles];
    for (std::int64_t r = 0; r < pn.rows; ++r) {
      const std::int64_t oy = t.y_begin + (pn.first + r) / width, ox = t.x_begin + (pn.first + r) % width;
      at[r] = from.offset(0, oy + (t.ky - 1) * d, ox + (t.kx - 1) * d, s_.width);
    }
    float* to = gathered + (n * static_cast<std::int64_t>(panels_.size()) + p) * panel_floats();
    const std::int64_t block_step = from.offset(1, 0) - from.offset(0, 0);
    for (std::int64_t b = 0; b < blocks; ++b, to += group_tiles * 8)
      for (std::int64_t r = 0; r < pn.rows; ++r)
        _mm256_storeu_ps(to + r * 8, from.load(image + at[r] + b * block_step));
  }

  // Image n's output blocks j to j + blocks - 1: the taps' sums into `sums` ([block][position][16]),
  // then written.
  __attribute__((target("avx2,fma"))) void sum_and_output(const float* gathered, std::int64_t n,
                                                          std::int64_t j, std::int64_t blocks, float* sums,
                                                          const float* added, float* y) const {
    const std::int64_t plane = s_.height * s_.width, ic = s_.in_channels;
    std::fill(sums, sums + blocks * plane * block_out, 0.0f);
    const float* panels = gathered + n * static_cast<std::int64_t>(panels_.size()) * panel_floats();
    alignas(32) float m[group_tiles * block_out];
    for (const panel& pn : panels_) {
      const tap& tp = taps_[static_cast<std::size_t>(pn.tap)];
      const std::int64_t width = tp.x_end - tp.x_begin;
      const float* filters = packed_.data() + pn.tap * ic * s_.out_channels + j * ic * block_out;
      for (std::int64_t b = 0; b < blocks; ++b) {
        products<2>[pn.rows](panels, 8, group_tiles * 8, filters + b * ic * block_out, ic / 8, m, nullptr);
        for (std::int64_t r = 0; r < pn.rows; ++r) {
          const std::int64_t g = pn.first + r;
          const std::int64_t at = (tp.y_begin + g / width) * s_.width + tp.x_begin + g % width;
          float* to = sums + (b * plane + at) * block_out;
          for (int h = 0; h < 2; ++h)
            _mm256_storeu_ps(
                to + h * 8, _mm256_add_ps(_mm256_loadu_ps(to + h * 8), _mm256_loadu_ps(m + (r * 2 + h) * 8)));
        }
      }
      panels += panel_floats();
    }
    for (std::int64_t b = 0; b < blocks; ++b)
      for (std::int64_t p = 0; p < plane; p += group_tiles)
        finish_rows(n, j + b, p, static_cast<int>(std::min(group_tiles, plane - p)), 2,
                    sums + (b * plane + p) * block_out, added, y);
  }

  std::vector<tap> taps_;
  std::vector<panel> panels_;  // of one image, tap after tap
  std::vector<float> packed_;
};

}  // namespace

bool winograd3x3_fits(const conv_shape& s) {
  if (!has_avx2_fma()) return false;
  if (s.stride != 1 || s.batch < 1 || s.in_channels < 16 || s.in_channels % 8 != 0 ||
      s.out_channels < block_out || s.out_channels % block_out != 0)
    return false;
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
  // Such data comes in the plain layout, whose transform gathers each pixel's channels: over few
  // channels that outweighs the products saved (the network's 64 to 32 channels over 256x256: 58
  // ms here on one thread, 36 on the primitive; its 128 to 64 over 128x128 33 against 37).
  if (unpadded && s.in_channels * s.out_channels <= 64 * 64) return false;
  if (!unpadded && (s.window != 1 || s.padding != 0)) return false;
  // The products pay for reading the transformed filters (36 values per filter pair, four times
  // the filter) from at least 16 patches an image: ResNet-18's 7x7 layers of 512 channels (4
  // patches) run as fast directly on one thread and twice as fast on eight, its 14x14 ones (16)
  // about 1.5 times as fast. Channels are bounded so that the transformed filter stays within
  // 144 MiB (FCN's head of 2,048 to 512 channels, 62 ms on oneDNN's primitive on eight threads),
  // and the data so that the tables of one run (the transformed data, and the products where they
  // go by point) stay within a gigabyte each.
  const std::int64_t patches = s.dilation * s.dilation * ((s.out_height() / s.dilation + 3) / 4) *
                               ((s.out_width() / s.dilation + 3) / 4);
  if (patches < 16 || s.in_channels * s.out_channels * s.frame_window > 2048 * 512 ||
      s.batch * patches * std::max(s.in_channels, s.out_channels) > (std::int64_t{1} << 28) / points)
    return false;
  // On several threads the two passes and their transforms pay only for products of 64 Ki patch
  // and channel pairs a thread: ResNet-18's 3x3 layers (800 Ki to 1 Mi pairs) on eight threads
  // take 0.6 of the primitive's time, SqueezeNet's (150 to 260 Ki) 1.3 to 1.9 times it.
  const std::int64_t threads = host::parallel_thread_count();
  // Of few channels (64 by 64 pairs or fewer), where the transforms weigh most against the
  // products, only large images pay on several threads: on eight, ResNet-18's 64-channel layers of
  // 56x56 (196 patches) made its run 4% slower than on the primitive and DenseNet-121's 128 by 32
  // ones 6%, where VGG-16's of 224x224 (3,136 patches) made its run 7% faster. The patches of a
  // video's frames count together, three times over a window of three frames: R3D's 16 frames of
  // 64 channels over 56x56 took 36 ms on the primitive, 20 ms here.
  if (threads > 1 && s.in_channels * s.out_channels <= 64 * 64 && patches * s.frames * s.frame_window < 1024)
    return false;
  return threads == 1 ||
         s.batch * patches * s.in_channels * s.out_channels >= (std::int64_t{1} << 16) * threads;
}

bool winograd3x3_packing_welcome(const conv_shape& s, const float* filter) {
  if (host::parallel_thread_count() > 1) return true;
  const winograd_packing layout = winograd_packing_of(s);
  packed_weights_cache& cache = packed_weights_cache::instance();
  return cache.find(filter, layout.plain, layout.wanted, 0) != nullptr ||
         !cache.holds_other_packing(filter, layout.plain, layout.wanted);
}

kernel_ptr make_winograd3x3_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                   std::vector<conv_step> steps, std::size_t input_count,
                                   kernel_ptr fallback) {
  return made_if<winograd3x3_kernel>(winograd3x3_fits(shape), shape, filter, std::move(bias),
                                     std::move(steps), input_count, std::move(fallback));
}

bool sparse_taps_fits(const conv_shape& s) {
  if (!has_avx2_fma()) return false;
  if (s.stride != 1 || s.dilation < 2 || s.batch < 1 || video_frames(s) || s.in_channels < 8 ||
      s.in_channels % 8 != 0 || s.out_channels < block_out || s.out_channels % block_out != 0 ||
      s.height < 1 || s.width < 1)
    return false;
  std::int64_t products = 0;
  for (const auto& t : sparse_taps_kernel::taps_of(s))
    products += (t.y_end - t.y_begin) * (t.x_end - t.x_begin);
  // Winograd takes the dilated windows of few padded taps whose phases are alike (a dilation of 2
  // or 4 over 28x28: four fifths of the products and more).
  return 4 * products <= 3 * 9 * s.height * s.width;
}

kernel_ptr make_sparse_taps_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                   std::vector<conv_step> steps, std::size_t input_count,
                                   kernel_ptr fallback) {
  return made_if<sparse_taps_kernel>(sparse_taps_fits(shape), shape, filter, std::move(bias),
                                     std::move(steps), input_count, std::move(fallback));
}

bool blocked_pointwise_fits(const conv_shape& s) {
  if (!has_avx2_fma()) return false;
  if (s.batch < 1 || video_frames(s) || s.in_channels < 8 || s.in_channels % 8 != 0 || s.out_channels < 8 ||
      s.out_channels % 8 != 0 || s.stride < 1 || s.stride > 2 || s.dilation != 1)
    return false;
  // Up to 14x14 output pixels on several threads: MobileNet v2 on eight threads takes 15% less
  // time with its 1x1 convolutions of 7x7 and 14x14 pixels here (taking those of 28x28 too made
  // it no faster); on one thread the primitive is faster. Of stride 2 from 256 input channels up:
  // ResNet-50's into 14x14 and 7x7 (512 and 1,024 channels) took the primitive three times as
  // long as ONNX Runtime on eight threads, and ResNet-34's 256 to 512 channels into 7x7 0.18 ms
  // against 0.14 here; its 128 to 256 into 14x14 run faster on the primitive (0.11 ms, 0.16 here).
  if (s.stride == 2 && s.in_channels < 256) return false;
  return host::parallel_thread_count() > 1 && s.out_height() * s.out_width() <= 196;
}

bool unfolded_fits(const conv_shape& s) {
  if (!has_avx2_fma()) return false;
  // A large window over the few channels of an image (AlexNet's first convolution, 11x11 of
  // stride 4 over 3 channels, for which oneDNN has only its product path here: 1.26 ms on eight
  // threads, against ONNX Runtime's 0.67).
  if (s.batch < 1 || video_frames(s) || s.in_channels < 1 || s.in_channels > 4 || s.window < 9 ||
      s.stride < 1 || s.stride > s.window || s.padding < 0 || s.padding >= s.window || s.dilation != 1 ||
      s.out_channels < 8 || s.out_channels % 8 != 0 || s.in_channels * s.window * s.window > 512 ||
      s.height + 2 * s.padding < s.window || s.width + 2 * s.padding < s.window)
    return false;
  return host::parallel_thread_count() > 1;
}

kernel_ptr make_blocked_pointwise_kernel(const conv_shape& shape, const float* filter,
                                         std::int64_t out_stride, std::int64_t in_stride,
                                         std::vector<float> bias, std::vector<conv_step> steps,
                                         std::size_t input_count, kernel_ptr fallback) {
  const bool fits = shape.window > 1 ? unfolded_fits(shape) : blocked_pointwise_fits(shape);
  return made_if<blocked_pointwise_kernel>(fits, shape, filter, out_stride, in_stride, std::move(bias),
                                           std::move(steps), input_count, std::move(fallback));
}

bool rows_product_fits(std::int64_t rows, std::int64_t depth, std::int64_t columns) {
  if (!has_avx2_fma()) return false;
  if (depth < 8 || depth % 8 != 0 || columns < 8 || columns % 8 != 0) return false;
  // A matrix of a megabyte and more runs faster on oneDNN's matrix product: ViT-B/16's 197 token
  // rows by its 768 x 768 to 768 x 3072 matrices took 96-101 ms a run on eight threads here, 78-82
  // there, and 138-170 against 111-141 on four threads.
  if (depth * columns >= (std::int64_t{1} << 18)) return false;
  return host::parallel_thread_count() > 1 && rows >= 32 && rows <= max_product_rows;
}

kernel_ptr make_rows_product_kernel(const core::static_shape& output_shape, std::int64_t rows,
                                    std::int64_t depth, std::int64_t columns, const float* matrix,
                                    std::int64_t row_stride, std::int64_t column_stride,
                                    std::vector<float> bias, std::vector<conv_step> steps,
                                    std::size_t input_count, kernel_ptr fallback) {
  if (!rows_product_fits(rows, depth, columns)) return nullptr;
  // Output channel n's weight of input channel k is the matrix's (k, n).
  auto made = std::make_unique<blocked_pointwise_kernel>(conv_shape{1, depth, columns, rows, 1}, matrix,
                                                         column_stride, row_stride, std::move(bias),
                                                         std::move(steps), input_count, std::move(fallback));
  made->take_rows(output_shape);
  return made;
}

std::optional<std::vector<conv_step>> steps_of(const fused_tail& tail, std::size_t& added) {
  std::vector<conv_step> steps;
  added = 0;
  for (std::size_t k = 0; k < tail.size(); ++k) {
    const fused_operation& op = tail[k];
    switch (op.what) {
      case fused_operation::kind::channel_bias:
        if (k != 0) return std::nullopt;
        break;
      case fused_operation::kind::relu:
        steps.push_back({conv_step::kind::relu});
        break;
      case fused_operation::kind::clamp:
        steps.push_back({conv_step::kind::clamp, op.low, op.high});
        break;
      case fused_operation::kind::swish:
        steps.push_back({conv_step::kind::swish});
        break;
      case fused_operation::kind::hard_swish:
        steps.push_back({conv_step::kind::hard_swish});
        break;
      case fused_operation::kind::gelu_erf:
        steps.push_back({conv_step::kind::gelu_erf});
        break;
      case fused_operation::kind::add_tensor:
        steps.push_back({conv_step::kind::add_tensor});
        ++added;
        break;
      default:
        return std::nullopt;
    }
  }
  return steps;
}

}  // namespace inferium::compute::dnnl_conv
