// The 1x1 convolutions of the blocked layout, the products of rows by a constant matrix that run
// on them, and the taps of dilated 3x3 windows that read the data for few outputs and of windows
// of one row or one column (blocked_conv_kernels.hpp).
//
// A 1x1 run is the second pass of a Winograd run (winograd_conv_kernels.cpp) alone, on the data
// itself: the 8 channels of 6 consecutive pixels of a block are a panel of the blocked layout as
// they lie.
//
// The direct and the grouped 3x3 convolutions are in blocked_direct_kernels.cpp, what the kernels
// share in blocked_conv_base.hpp.

#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_base.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// Rows of a matrix product that the 1x1 kernel takes: from 256 rows on oneDNN's pointwise
// convolution ran 768 x 3072 products as fast or faster on eight threads.
constexpr std::int64_t max_product_rows = 224;

// The 1x1 convolution on the blocked layout: out[pixel][16 channels] = sum over the input
// channels of x[pixel][channel] w[channel][16], 6 pixels by 16 (or the last 8) output channels a
// product (at AVX-512's width two groups of 6 by one or two blocks of 16), the pixels' panel read
// straight from the blocked data. Of a stride of 2, the pixels the convolution reads are gathered
// first, and the kernel then runs the 1x1 convolution of stride 1 on them: its groups of 6 pixels
// run on from one output row into the next, where within each row of 7 or 14 pixels a third or
// more of the products' rows were empty (ResNet-50's 1,024 to 2,048 channels into 7x7 took 1.36 ms
// so on eight threads, against ONNX Runtime's 1.06).
class blocked_pointwise_kernel final : public blocked_conv_kernel {
 public:
  // The filter's weight of input channel i for output channel o is filter[o * out_stride + i * in_stride].
  // `lazily`: the filter is packed at the first run (packed_once).
  blocked_pointwise_kernel(const conv_shape& s, const float* filter, std::int64_t out_stride,
                           std::int64_t in_stride, std::vector<float> bias, std::vector<conv_step> steps,
                           std::size_t input_count, kernel_ptr fallback, bool lazily)
      : blocked_conv_kernel(whole_blocks(gathered(s)), std::move(bias), std::move(steps), input_count,
                            std::move(fallback)),
        data_(s),
        filter_(filter),
        out_stride_(out_stride),
        in_stride_(in_stride),
        one_thread_(host::parallel_thread_count() == 1) {
    if (s_.in_channels != s.in_channels || s_.out_channels != s.out_channels)
      take_part_blocks(s.in_channels, s.out_channels);
    if (unfolds())
      in_layout_.clear();  // the data of few channels is read as it is
    else if (data_.stride != 1)
      in_layout_ = blocked_layout_of(tensor_dims(s, s.in_channels, s.height, s.width));
    if (!lazily) pack();
  }
  using blocked_conv_kernel::take_rows;

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    pack();
    const std::int64_t plane = s_.height * s_.width, ic = s_.in_channels;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    if (unfolds()) {
      run_unfolded(x, added_tensor(inputs), y);
      return;
    }
    const std::int64_t blocks = ic / 8;
    const bool pairs = has_avx512();
    const bool pixel_pairs = by_pixel_pairs();
    const bool shallow = pairs && !pixel_pairs && finishes_wide() &&
                         (blocks <= shallow_blocks || (one_thread_ && blocks <= 2 * shallow_blocks &&
                                                       ic * s_.out_channels * 4 <= shallow_filter_bytes)) &&
                         s_.out_channels % block_out == 0 &&
                         s_.batch * ((group_count() + 1) / 2) >= 4 * host::parallel_thread_count();
    // Of a stride of 2, the window of items' parts each gather the pixels they read into their own
    // thread's buffer, in their places. Gathered over the threads first and then read by the parts,
    // most of the data came from the other cores' caches after a wait for all of them: ResNet-50's
    // 256 to 512 channels into 28x28 took 175 us on eight threads so, 135 so (oneDNN's primitive in
    // its own layout 109); 512 to 1,024 into 14x14, whose parts each gather all the pixels of their
    // sections, 147 against 137.
    const bool gathers_in_parts = data_.stride != 1 && !splits_depth() && !shallow && !pixel_pairs;
    if (data_.stride != 1 && !gathers_in_parts) {
      // The read pixels, in the blocked layout, in the calling thread's buffer.
      auto* compact = static_cast<float*>(
          thread_buffer(buffer_slot::source, static_cast<std::size_t>(s_.batch * ic * plane) * 4));
      parallel_parts(s_.batch * blocks, std::max<std::int64_t>(1, 256 / plane),
                     [&](std::int64_t begin, std::int64_t end) {
                       for (std::int64_t b = begin; b < end; ++b) gather(x, b, compact, 0, plane);
                     });
      x = compact;
    } else if (data_.stride == 1 && !native_input_ && !rows_) {
      x = blocked_copy(x, s_.batch, in_filled_, plane);  // plain data into the blocked layout first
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
    const bool blocks_first = s_.out_channels >= s_.out_height() * s_.out_width() && !strided_by_pixels();
    // A part's items go in windows of up to window_items, each window's products a run of input
    // channels at a time, every item adding to its sums: a run's data and filter blocks stay in
    // the core's cache for all the window's items. When the parts go by channel block, a part
    // takes its items pixel group by pixel group, each group with every block of the part: the
    // part reads its data once, its share of the filter staying in the core's cache, where going
    // block by block would read all the data again for each block from the shared cache.
    const std::int64_t run = std::min<std::int64_t>(blocks, depth_run_blocks);
    const std::int64_t item_floats = group_tiles * block_out;
    // On several threads the data comes from the cores that wrote it (the previous step's threads,
    // or this one's for the gathered and reordered data), and a window's products read it a pixel
    // group's few lines at a time, a plane apart, each read waiting for the last: the window's
    // data is read through first, many lines at once. RegNet-X's 912 to 912 channels over 7x7 took
    // 183-190 us a layer here on eight threads, 161-163 with it. Rows (a matrix product's) are
    // read in order and come ahead of the products by themselves: ViT-B/32 took 6 % longer with it.
    const bool read_ahead = !rows_ && host::parallel_thread_count() > 1;
    if (pixel_pairs) {
      run_pixel_pairs(x, added, y);
      return;
    }
    if (shallow) {
      run_shallow(x, added, y);
      return;
    }
    const std::int64_t sections = blocks_first ? data_sections(host::parallel_thread_count()) : 1;
    const float* const data = x;
    parallel_parts(s_.batch * per_image, least, [&](std::int64_t begin, std::int64_t end) {
      // The data the part reads: of a stride of 2, the thread's table, into which the part gathers
      // the pixel groups it takes, image by image (and section by section) as it visits them.
      const float* x = data;
      float* compact = nullptr;
      if (gathers_in_parts) {
        compact = static_cast<float*>(
            thread_buffer(buffer_slot::part_source, static_cast<std::size_t>(s_.batch * ic * plane) * 4));
        x = compact;
      }
      const auto gather_groups = [&](std::int64_t n, std::int64_t low, std::int64_t high) {
        if (compact == nullptr) return;
        const std::int64_t first = pixel_group(low)[0];
        const std::int64_t last = pixel_group(high - 1)[0] + pixel_group(high - 1)[1];
        for (std::int64_t b = n * blocks; b < (n + 1) * blocks; ++b) gather(data, b, compact, first, last);
      };
      auto* m = static_cast<float*>(
          thread_buffer(buffer_slot::scratchpad, static_cast<std::size_t>(window_items * item_floats) * 4));
      // The window's items as (image, channel block, pixel group, share): an item of share t >= 0
      // reads the t-th eighth of the next block's filter (a quarter of a last block of 8 channels;
      // none past it) into the cache as it goes, so that the block's first items do not wait for
      // memory.
      std::array<std::array<std::int64_t, 4>, window_items> window;
      std::int64_t filled = 0;
      // The last run's products finish their items from their sums in registers.
      const auto flush = [&] {
        if (read_ahead) read_window_data(x, window.data(), filled);
        for (std::int64_t from = 0; from < blocks; from += run) {
          const std::int64_t count = std::min(run, blocks - from);
          for (std::int64_t i = 0; i < filled; ++i) {
            const auto [n, j, g, t] = window[static_cast<std::size_t>(i)];
            // The share of the filter of block `block + after` that an item of `block` reads ahead.
            const auto ahead_of = [&](std::int64_t block, std::int64_t share,
                                      std::int64_t after = 1) -> const float* {
              const std::int64_t next = block + after;
              return share < 0 || next >= out_blocks || share >= 4 * halves(next)
                         ? nullptr
                         : filter_at(next, from) + share * count * 16;
            };
            float* sums = m + i * item_floats;
            // Two groups of pixels of one image at once, by one block of 16 output channels or
            // by two.
            int items = !pairs                                    ? 0
                        : quads_at(window.data() + i, filled - i) ? 4
                        : pairs_at(window.data() + i, filled - i) ? 2
                                                                  : 0;
            // Or by a block of 16 and the last 8 output channels, of all the input channels at
            // once, each broadcast value taken by two multiply-adds (by the AVX2 product of the
            // last 8 alone, MnasNet's 72 to 24 channels over 56x56 took 113 us on one thread, 94
            // so).
            const bool half = items == 2 && from == 0 && count == blocks && finishes_wide() &&
                              half_quads_at(window.data() + i, filled - i);
            if (half) items = 4;
            if (items > 0) {
              const std::int64_t g1 = window[static_cast<std::size_t>(i + 1)][2];
              const std::int64_t first0 = pixel_group(g)[0], first1 = pixel_group(g1)[0];
              const panel p0 = panel_at(x, n, first0, from);
              const panel p1 = panel_at(x, n, first1, from);
              const bool last = from + count == blocks;
              alignas(64) float finished[4][group_tiles * block_out];
              std::array<float*, 4> out{};
              std::array<const float*, 4> init{}, ahead{};
              for (int q = 0; q < items; ++q) {
                const auto& item = window[static_cast<std::size_t>(i + q)];
                float* item_sums = sums + q * item_floats;
                out[q] = last ? finished[q] : item_sums;
                init[q] = from != 0 ? item_sums : nullptr;
                // A quad's two blocks read the next quad's two: the block after each is the other.
                ahead[q] = ahead_of(item[1], item[3], items == 4 && !half ? 2 : 1);
              }
              if (half) {
                quad_half_finished(p0, p1, filter_at(j, 0), filter_at(j + 1, 0), count, ahead.data(), n, j,
                                   first0, first1, added, y);
                i += items - 1;
                continue;
              }
              // The last run finishes from the sums in registers where its steps are few (through
              // memory, MnasNet's 32 to 16 channels over 112x112 took 160-200 us on one thread,
              // 130 so), and of other steps on one thread or of up to 64 input channels: on a Zen 5
              // core 64 to 256 channels over 56x56 with an added tensor and a relu took 487 us
              // against 637 through memory, 128 to 512 over 28x28 436 against 489, 256 to 1024 over
              // 14x14 405 against 440 (ResNet-50 30.2 ms against 31.0, EfficientNet-B0 5.18 against
              // 5.30); on eight threads the first 86-88 us against 96-98, but the second 90 against
              // 85 and the third 73 against 63 (ResNet-50 5.93 ms against 6.17).
              if (last && (light_steps_ || one_thread_ || s_.in_channels <= 64) && finishes_wide()) {
                if (items == 4)
                  quad_finished(p0, p1, filter_at(j, from), filter_at(j + 1, from), count, init.data(),
                                ahead.data(), n, j, first0, first1, added, y);
                else
                  pair_finished(p0, p1, filter_at(j, from), count, init.data(), ahead.data(), n, j, first0,
                                first1, added, y);
                i += items - 1;
                continue;
              }
              if (items == 4)
                quad_product_avx512(p0.at, p1.at, p0.row, p0.block, filter_at(j, from),
                                    filter_at(j + 1, from), count, out.data(), init.data(), ahead.data());
              else
                pair_product_avx512(p0.at, p1.at, p0.row, p0.block, filter_at(j, from), count, out[0], out[1],
                                    init[0], init[1], ahead[0], ahead[1]);
              for (int q = 0; q < items && last; ++q) {
                const auto& item = window[static_cast<std::size_t>(i + q)];
                if (finishes_wide())
                  finish_wide(finished[q], 1, group_tiles, 0, n, item[1], pixel_group(item[2])[0], added, y);
                else  // their sums finished and written: no blocks left to add
                  finished_product(x, n, item[1], item[2], blocks, nullptr, finished[q], added, y);
              }
              i += items - 1;
              continue;
            }
            // A group no other group pairs with by up to four consecutive blocks of 16 output
            // channels at once (blocks_product_avx512).
            if (const int set = pairs && finishes_wide() ? blocks_at(window.data() + i, filled - i) : 0;
                set > 1) {
              std::array<const float*, 4> ahead{};
              for (int q = 0; q < set; ++q) {
                const auto& item = window[static_cast<std::size_t>(i + q)];
                ahead[q] = ahead_of(item[1], item[3]);
              }
              group_by_blocks(x, n, j, g, set, from, count, sums, ahead.data(), added, y);
              i += set - 1;
              continue;
            }
            // Blocks go two by two (for the quad products), each pair's items one after the
            // other's: an item reads ahead the block after the next, where the next block's items
            // already run beside it. RegNet-X-1.6GF's 912 channels over 7x7 took 940-966 us a layer
            // within the model on one thread reading the next block, 920-932 so.
            const float* ahead = ahead_of(j, t, 2);
            if (from + count < blocks)
              product(x, n, j, g, from, count, sums, ahead, from != 0);
            else
              finished_product(x, n, j, g, from, ahead, from != 0 ? sums : nullptr, added, y);
          }
        }
        filled = 0;
      };
      const auto visit = [&](std::int64_t n, std::int64_t j, std::int64_t g, std::int64_t share) {
        window[static_cast<std::size_t>(filled++)] = {n, j, g, share};
        if (filled == window_items) flush();
      };
      if (blocks_first) {
        // An image's items go section by section of its pixel groups (data_sections), each
        // section's by channel block, then pixel group.
        for (std::int64_t n = begin / per_image; n * per_image < end; ++n)
          for (std::int64_t h = 0; h < sections; ++h) {
            // The part's items of section h of image n: k in [low, high) of the section's
            // groups [g_low, g_high), blocks first_block to last_block.
            const std::int64_t g_low = groups * h / sections, g_high = groups * (h + 1) / sections;
            const std::int64_t span = g_high - g_low, base = n * per_image + out_blocks * g_low;
            const std::int64_t low = std::max(begin, base) - base;
            const std::int64_t high = std::min(end, base + out_blocks * span) - base;
            if (low >= high) continue;
            gather_groups(n, g_low, g_high);
            // At AVX2's width, tiles of at least tile_groups groups (the first tile's read the next
            // blocks' filter ahead an eighth each), as even as they go: each tile reads the part's
            // share of the filter again, and a last tile of one group (7x7 pixels are 9 groups) read
            // all of it for a few products. At AVX-512's the tiles keep an even count for the quad
            // products.
            const std::int64_t tiles = std::max<std::int64_t>(1, span / tile_groups);
            const std::int64_t tile_size = pairs ? tile_groups : (span + tiles - 1) / tiles;
            const std::int64_t first_block = low / span, last_block = (high - 1) / span;
            for (std::int64_t tile = g_low; tile < g_high; tile += tile_size) {
              const std::int64_t tile_end = std::min(g_high, tile + tile_size);
              // Two blocks by two groups at a time, for the quad products.
              for (std::int64_t j0 = first_block; j0 <= last_block; j0 += 2)
                for (std::int64_t g0 = tile; g0 < tile_end; g0 += 2)
                  for (std::int64_t j = j0; j <= std::min(last_block, j0 + 1); ++j) {
                    // The first tile reads the filter from memory: each block's items read the next's,
                    // of two blocks at once (the quad products) the next two's, of the part's blocks
                    // (on eight threads, reading another part's slowed RegNet-X-400MF by 5 %).
                    const bool ahead = tile == g_low && j + (j0 < last_block ? 2 : 1) <= last_block;
                    for (std::int64_t g = g0; g < std::min(tile_end, g0 + 2); ++g) {
                      const std::int64_t k = j * span + (g - g_low);
                      if (k >= low && k < high) visit(n, j, g, ahead ? g - tile : -1);
                    }
                  }
            }
          }
      } else {
        // The part's items of image n by tiles of tile_groups pixel groups, each tile going through
        // every block with the block's filter in the core's cache: taken group by group, each with
        // every block, ResNet-50's 64 to 256 channels over 56x56 took 55 % longer on one thread.
        for (std::int64_t n = begin / per_image; n * per_image < end; ++n) {
          const std::int64_t low = std::max(begin, n * per_image) - n * per_image;
          const std::int64_t high = std::min(end, (n + 1) * per_image) - n * per_image;
          const std::int64_t first_group = low / out_blocks, last_group = (high - 1) / out_blocks;
          gather_groups(n, first_group, last_group + 1);
          for (std::int64_t tile = first_group; tile <= last_group; tile += tile_groups) {
            const std::int64_t tile_last = std::min(last_group, tile + tile_groups - 1);
            for (std::int64_t j0 = 0; j0 < out_blocks; j0 += 2)
              for (std::int64_t g0 = tile; g0 <= tile_last; g0 += 2)
                for (std::int64_t j = j0; j < std::min(out_blocks, j0 + 2); ++j)
                  for (std::int64_t g = g0; g <= std::min(tile_last, g0 + 1); ++g) {
                    const std::int64_t k = g * out_blocks + j;
                    if (k >= low && k < high) visit(n, j, g, -1);
                  }
          }
        }
      }
      if (filled > 0) flush();
    });
  }

 private:
  // Blocks of 8 input channels in one run of a product (32 KiB of a 16-channel filter block), the
  // items a part holds sums for at once, and the runs an image's input channels are cut into when
  // the parts go by depth.
  static constexpr std::int64_t depth_run_blocks = 64;
  // The most blocks of 8 input channels of a filter that run_shallow takes (PointNet's 128 to
  // 1,024 channels over 1,024 points took 1,121-1,160 us on one thread in the window of items,
  // 1,053-1,095 so, on eight 209 against 158). Deeper filters gained little on one thread, and on
  // several the pairs of pixel groups alone are too few parts over small images: run_shallow takes
  // four pairs a thread at least (over 7x7 pixels, 400 to 400 channels took 27 us on eight threads
  // against 15.5).
  static constexpr std::int64_t shallow_blocks = 16;
  // On one thread, up to twice as deep where the filter fits half the core's cache, which each pair
  // of groups reads all of: DenseNet-121's 160 to 256 channels into 128 over 56x56 took 5-10 %
  // less so (the model 26.1 ms a run against 26.4), ResNet-50's 256 to 64 over 56x56 426 us a layer
  // against 438 and its 256 to 512 of stride 2 870 against 896, but its 256 to 1,024 over 14x14 (a
  // filter of 1 MB) 470 against 453.
  static constexpr std::int64_t shallow_filter_bytes = std::int64_t{512} << 10;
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

  // Whether the parts of a stride of 2 into fewer pixels than output channels go by pixel group
  // all the same, on several threads: of a filter of up to twice the bytes of an image's data, the
  // whole filter that each part then reads from the shared cache costs less than the data that
  // parts by channel block read from the other cores (which wrote it by rows, as the parts by pixel
  // group read it). ResNet-50's 512 to 1,024 channels into 14x14 (a 2 MB filter over 1.6 MB of data)
  // took 203-205 us a layer within the model on eight threads by channel block, 175-182 so; its
  // 1,024 to 2,048 into 7x7 (8 MB over 0.8) 165-174 against 276-288.
  bool strided_by_pixels() const {
    return data_.stride != 1 && host::parallel_thread_count() > 1 &&
           s_.in_channels * s_.out_channels <= 2 * data_.in_channels * data_.height * data_.width;
  }

  // Pixel groups of an unfolding run's part that go together: their windows, unfolded into the
  // core's cache (48 pixels of up to 1,024 values, 192 KiB), then their products.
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

  // The 8 channels of block b (of all the images' blocks) at the output positions [first, last) of
  // a stride of 2, read from the data in its layout, into their places in the blocked layout of
  // the gathered pixels that starts at `to`.
  __attribute__((target("avx2,fma"))) void gather(const float* x, std::int64_t b, float* to,
                                                  std::int64_t first, std::int64_t last) const {
    const std::int64_t blocks = data_.in_channels / 8, plane = data_.height * data_.width;
    const channel_access from{native_input_, plane};
    const float* image = x + b / blocks * data_.in_channels * plane;
    to += b * 8 * s_.height * s_.width;
    // Row by row of the output: a position on is a stride of pixels on in the data.
    const std::int64_t width = s_.width, step = from.offset(0, data_.stride) - from.offset(0, 0);
    for (std::int64_t oy = first / width; oy * width < last; ++oy) {
      const std::int64_t x0 = std::max<std::int64_t>(0, first - oy * width);
      const std::int64_t x1 = std::min(width, last - oy * width);
      const float* at = image + from.offset(b % blocks, oy * data_.stride, x0 * data_.stride, data_.width);
      float* out = to + (oy * width + x0) * 8;
      for (std::int64_t ox = x0; ox < x1; ++ox, at += step, out += 8) _mm256_storeu_ps(out, from.load(at));
    }
  }

  // The last run of the product of one image's group of pixels and block of 16 (V = 2) or the last
  // 8 (V = 1) output channels (as product_block, adding to the earlier runs' sums `init` unless
  // null), its R rows' sums in registers, then finished and written. Written to memory after each
  // product and finished from there, ResNet-50's 64 to 256 channels over 56x56 took twice
  // oneDNN's time on one thread.
  template <int R, int V>
  __attribute__((target("avx2,fma"))) void finished_block(const float* v, std::int64_t row,
                                                          std::int64_t stride, const float* u,
                                                          std::int64_t blocks, const float* ahead,
                                                          const float* init, bool blocked, std::int64_t n,
                                                          std::int64_t j, std::int64_t first,
                                                          const float* added, float* y) const {
    __m256 acc[R * V];
#pragma GCC unroll 12
    for (int i = 0; i < R * V; ++i)
      acc[i] = init == nullptr ? _mm256_setzero_ps() : _mm256_loadu_ps(init + i * 8);
    // Value i is row i / V of output block j * 2 + i % V, at (i % V) planes and (i / V) pixels on.
    const std::int64_t plane = s_.height * s_.width;
    const std::int64_t at = n * s_.out_channels * plane + j * 2 * plane * 8 + first * 8;
    const auto place = [plane](int i) { return i % V * plane * 8 + i / V * 8; };
    add_product_blocks<R, V>(acc, v, row, stride, u, blocks, ahead);
    if (blocked && (light_steps_ || (light_sum_steps_ && one_thread_))) {
      // Relus and clamps on the sums in their registers: through the steps' copy (its zeroed
      // addends and the values taken by address, a store and a load of each), RegNet-X's 32 to 32
      // channels over 112x112 took 500 us on one thread at AVX2's width, 378 so (oneDNN's
      // primitive 280). On one thread the added tensor too: ResNet-50's 512 to 2,048 channels over
      // 7x7 with the residual sum took 1,123-1,127 us through the copy, 1,069-1,088 so (1,093-1,102
      // without the sum). On eight threads, where the added tensor comes from the other cores,
      // RegNet-X-1.6GF took 6.52-6.66 ms a run so against 6.35-6.40 through the copy.
#pragma GCC unroll 12
      for (int i = 0; i < R * V; ++i)
        acc[i] = _mm256_add_ps(acc[i], _mm256_loadu_ps(bias_.data() + (j * 2 + i % V) * 8));
      for (const conv_step& step : steps_) {
        if (step.what == conv_step::kind::relu) {
#pragma GCC unroll 12
          for (int i = 0; i < R * V; ++i) acc[i] = dnnl_other::relu_avx2(acc[i]);
        } else if (step.what == conv_step::kind::add_tensor) {
#pragma GCC unroll 12
          for (int i = 0; i < R * V; ++i)
            acc[i] = _mm256_add_ps(acc[i], _mm256_loadu_ps(added + at + place(i)));
        } else {
          const __m256 low = _mm256_set1_ps(step.low), high = _mm256_set1_ps(step.high);
#pragma GCC unroll 12
          for (int i = 0; i < R * V; ++i) acc[i] = dnnl_other::bounded_avx2(acc[i], low, high);
        }
      }
#pragma GCC unroll 12
      for (int i = 0; i < R * V; ++i) _mm256_storeu_ps(y + at + place(i), acc[i]);
      return;
    }
    // A copy for the steps, which take the values' address: the sums themselves stay in registers.
    __m256 values[R * V];
#pragma GCC unroll 12
    for (int i = 0; i < R * V; ++i) values[i] = acc[i];
    if (!blocked) {
      std::int64_t block_of[R * V], position_of[R * V];
#pragma GCC unroll 12
      for (int i = 0; i < R * V; ++i) {
        block_of[i] = j * 2 + i % V;
        position_of[i] = first + i / V;
      }
      finish(values, R * V, n, block_of, position_of, added, y);
      return;
    }
#pragma GCC unroll 12
    for (int i = 0; i < R * V; ++i)
      values[i] = _mm256_add_ps(values[i], _mm256_loadu_ps(bias_.data() + (j * 2 + i % V) * 8));
    // The added tensor's values, which its step alone reads (as finish: no table of addends zeroed).
    __m256 addends[R * V];
    const __m256* addend = values;
    if (adds_tensor_) {
#pragma GCC unroll 12
      for (int i = 0; i < R * V; ++i) addends[i] = _mm256_loadu_ps(added + at + place(i));
      addend = addends;
    }
    apply_steps(values, R * V, addend);
#pragma GCC unroll 12
    for (int i = 0; i < R * V; ++i) _mm256_storeu_ps(y + at + place(i), values[i]);
  }

  using finished_function = void (blocked_pointwise_kernel::*)(const float*, std::int64_t, std::int64_t,
                                                               const float*, std::int64_t, const float*,
                                                               const float*, bool, std::int64_t, std::int64_t,
                                                               std::int64_t, const float*, float*) const;
  template <int V>
  static constexpr finished_function finished_blocks[group_tiles + 1] = {
      nullptr,
      &blocked_pointwise_kernel::finished_block<1, V>,
      &blocked_pointwise_kernel::finished_block<2, V>,
      &blocked_pointwise_kernel::finished_block<3, V>,
      &blocked_pointwise_kernel::finished_block<4, V>,
      &blocked_pointwise_kernel::finished_block<5, V>,
      &blocked_pointwise_kernel::finished_block<6, V>};

  // finished_block of one image's group of pixels g and output block j from input block `from`
  // on. The output and the added tensor in the blocked layout of images are written and read in
  // place, else through finish.
  void finished_product(const float* x, std::int64_t n, std::int64_t j, std::int64_t g, std::int64_t from,
                        const float* ahead, const float* init, const float* added, float* y) const {
    const auto [first, rows] = pixel_group(g);
    const panel p = panel_at(x, n, first, from);
    if (halves(j) == 2 && finishes_wide()) {
      // The sums through memory, the earlier runs' added, then finished at AVX-512's width.
      alignas(64) float m[group_tiles * block_out];
      if (init != nullptr) std::copy(init, init + rows * block_out, m);
      (init == nullptr ? products<2>[rows] : products<2, true>[rows])(
          p.at, p.row, p.block, filter_at(j, from), s_.in_channels / 8 - from, m, ahead);
      finish_wide(m, 1, static_cast<int>(rows), 0, n, j, first, added, y);
      return;
    }
    const bool blocked = !rows_ && native_output_ && s_.frames == 1 && (!adds_tensor_ || native_added_);
    const finished_function f = halves(j) == 2 ? finished_blocks<2>[rows] : finished_blocks<1>[rows];
    (this->*f)(p.at, p.row, p.block, filter_at(j, from), s_.in_channels / 8 - from, ahead, init, blocked, n,
               j, first, added, y);
  }

  // Whether the first two of `left` window items (image, channel block, pixel group, share) take
  // one pair product: of one image and one block of 16 output channels, over two whole groups of
  // pixels.
  bool pairs_at(const std::array<std::int64_t, 4>* items, std::int64_t left) const {
    if (left < 2) return false;
    const auto& a = items[0];
    const auto& b = items[1];
    return a[0] == b[0] && a[1] == b[1] && halves(a[1]) == 2 && pixel_group(a[2])[1] == group_tiles &&
           pixel_group(b[2])[1] == group_tiles;
  }
  // Whether the first four take one quad product of a block of 16 and the last 8 output channels:
  // the first two a pair, the next two of the same groups of pixels and the last block.
  bool half_quads_at(const std::array<std::int64_t, 4>* items, std::int64_t left) const {
    return left >= 4 && pairs_at(items, left) && items[2][0] == items[0][0] && items[3][0] == items[0][0] &&
           items[2][1] == items[0][1] + 1 && items[3][1] == items[2][1] && halves(items[2][1]) == 1 &&
           items[2][2] == items[0][2] && items[3][2] == items[1][2];
  }
  // How many of the first `left` window items, up to four, take one product by consecutive blocks
  // (blocks_product_avx512): of one image and one group of pixels, each item the next block of 16
  // output channels.
  int blocks_at(const std::array<std::int64_t, 4>* items, std::int64_t left) const {
    const auto& a = items[0];
    if (halves(a[1]) != 2) return 0;
    int count = 1;
    while (count < 4 && count < left && items[count][0] == a[0] && items[count][2] == a[2] &&
           items[count][1] == a[1] + count && halves(items[count][1]) == 2)
      ++count;
    return count;
  }
  // Whether the first four take one quad product: two pairs of the same two groups of pixels, of
  // the next block the second (the order in which run visits them).
  bool quads_at(const std::array<std::int64_t, 4>* items, std::int64_t left) const {
    return left >= 4 && pairs_at(items, left) && pairs_at(items + 2, left - 2) &&
           items[2][0] == items[0][0] && items[2][1] == items[0][1] + 1 && items[2][2] == items[0][2] &&
           items[3][2] == items[1][2];
  }

  // Where the products read image n's data from its position `first` and input block `from` on:
  // the first pixel's 8 channels of that block, and how far on the next pixel's and the next
  // block's lie. A pixel's 8 channels of a block lie together in both layouts. In the blocked one
  // the next pixel lies 8 floats on and the next block a plane on; in rows the next pixel lies a
  // row on and the next block 8 floats on.
  struct panel {
    const float* at;
    std::int64_t row, block;
  };
  panel panel_at(const float* x, std::int64_t n, std::int64_t first, std::int64_t from) const {
    const std::int64_t plane = s_.height * s_.width, ic = s_.in_channels;
    if (rows_) return {x + (n * plane + first) * ic + from * 8, ic, 8};
    return {x + n * ic * plane + from * plane * 8 + first * 8, 8, plane * 8};
  }

  // The last run of a pair product (two whole groups of pixels of image n from first0 and first1,
  // by output block j) or of a quad product (and by block j + 1), added to init[q] where not null,
  // finished (finish_wide) from the sums in registers.
  __attribute__((target("avx512f,avx512dq,avx2,fma"))) void pair_finished(
      const panel& p0, const panel& p1, const float* u, std::int64_t count, const float* const* init,
      const float* const* ahead, std::int64_t n, std::int64_t j, std::int64_t first0, std::int64_t first1,
      const float* added, float* y) const {
    __m512 a[group_tiles], b[group_tiles];
    pair_sums_avx512(a, b, p0.at, p1.at, p0.row, p0.block, u, count, init[0], init[1], ahead[0], ahead[1]);
    finish_group(a, n, j, first0, added, y);
    finish_group(b, n, j, first1, added, y);
  }
  __attribute__((target("avx512f,avx512dq,avx2,fma"))) void quad_finished(
      const panel& p0, const panel& p1, const float* u0, const float* u1, std::int64_t count,
      const float* const* init, const float* const* ahead, std::int64_t n, std::int64_t j,
      std::int64_t first0, std::int64_t first1, const float* added, float* y) const {
    __m512 sums[4][group_tiles];
    quad_sums_avx512(sums, p0.at, p1.at, p0.row, p0.block, u0, u1, count, init, ahead);
    finish_group(sums[0], n, j, first0, added, y);
    finish_group(sums[1], n, j, first1, added, y);
    finish_group(sums[2], n, j + 1, first0, added, y);
    finish_group(sums[3], n, j + 1, first1, added, y);
  }
  // The quad product of two whole groups by output block j and the last 8 output channels (block
  // j + 1), of all the input channels, finished from the sums in registers.
  __attribute__((target("avx512f,avx512dq,avx2,fma"))) void quad_half_finished(
      const panel& p0, const panel& p1, const float* u0, const float* u1, std::int64_t count,
      const float* const* ahead, std::int64_t n, std::int64_t j, std::int64_t first0, std::int64_t first1,
      const float* added, float* y) const {
    __m512 sums[2][group_tiles];
    __m256 tails[2][group_tiles];
    quad_half_sums_avx512(sums, tails, p0.at, p1.at, p0.row, p0.block, u0, u1, count, ahead);
    finish_group(sums[0], n, j, first0, added, y);
    finish_group(sums[1], n, j, first1, added, y);
    for (int h = 0; h < 2; ++h) {
      std::int64_t block_of[group_tiles], position_of[group_tiles];
      for (int i = 0; i < group_tiles; ++i) {
        block_of[i] = (j + 1) * 2;
        position_of[i] = (h == 0 ? first0 : first1) + i;
      }
      finish(tails[h], group_tiles, n, block_of, position_of, added, y);
    }
  }
  // A filter of up to shallow_blocks blocks of input channels by whole blocks of 16 output
  // channels, over at least four pairs of pixel groups a thread, finished from the registers: the
  // quads of two groups of pixels by two blocks one after the other, a part's pairs of groups one
  // after the other, without the window of items, whose bookkeeping took a seventh of the time of a
  // product of 32 input channels (32 to 32 channels over 112x112 took 138 us on one thread so, 120
  // now, oneDNN's primitive in its own layout 104; MnasNet's 32 to 16 88 against 73; on eight
  // threads 34-36 against 22, 40 to 240 over 28x28 22 against 17, with the window's reading ahead
  // of its data). Of every step finish_wide takes, an added tensor and swishes too: within the
  // models, ResNet-50's 64 to 256 channels over 56x56 with an added tensor took 517 us a layer on one
  // thread in the window of items, 457 so (eight threads: 97 against 82), its 128 to 512 over 28x28
  // 458 against 424 (99 against 88), EfficientNet-B0's 16 to 96 over 112x112 with a swish 407
  // against 337. The same products give each output its sums.
  void run_shallow(const float* x, const float* added, float* y) const {
    const std::int64_t pairs = (group_count() + 1) / 2;
    // Parts of at least about 128 thousand multiply-adds.
    const std::int64_t least =
        std::max<std::int64_t>(1, 131072 / (2 * group_tiles * s_.in_channels * s_.out_channels));
    parallel_parts(s_.batch * pairs, least, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item)
        shallow_pair(x, item / pairs, item % pairs * 2, added, y);
    });
  }

  // Groups g and g + 1 (where there is one) of image n of run_shallow.
  __attribute__((target("avx512f,avx512dq,avx2,fma"))) void shallow_pair(const float* x, std::int64_t n,
                                                                         std::int64_t g, const float* added,
                                                                         float* y) const {
    const std::int64_t blocks = s_.in_channels / 8, out_blocks = s_.out_channels / block_out;
    const std::int64_t groups = group_count();
    const float* const none[4] = {nullptr, nullptr, nullptr, nullptr};
    const std::int64_t first0 = pixel_group(g)[0];
    if (g + 1 < groups && pixel_group(g)[1] == group_tiles && pixel_group(g + 1)[1] == group_tiles) {
      const std::int64_t first1 = first0 + group_tiles;
      const panel p0 = panel_at(x, n, first0, 0), p1 = panel_at(x, n, first1, 0);
      std::int64_t j = 0;
      for (; j + 1 < out_blocks; j += 2)
        quad_finished(p0, p1, filter_at(j, 0), filter_at(j + 1, 0), blocks, none, none, n, j, first0, first1,
                      added, y);
      if (j < out_blocks)
        pair_finished(p0, p1, filter_at(j, 0), blocks, none, none, n, j, first0, first1, added, y);
      return;
    }
    // A group alone (the last of an odd count, or of fewer pixels): by up to four blocks at once.
    for (std::int64_t h = g; h < std::min(g + 2, groups); ++h) {
      for (std::int64_t j = 0; j < out_blocks; j += 4) {
        const int set = static_cast<int>(std::min<std::int64_t>(4, out_blocks - j));
        if (set == 1)
          finished_product(x, n, j, h, 0, nullptr, nullptr, added, y);
        else
          group_by_blocks(x, n, j, h, set, 0, blocks, nullptr, none, added, y);
      }
    }
  }

  // Group g of image n by `set` (2 to 4) consecutive blocks of 16 output channels from j, over
  // `count` blocks of input channels from `from` (blocks_product_avx512): added to the earlier
  // runs' sums of block j + q at sums + q group_tiles x 16 where `from` is not 0, into them, or,
  // of the run that ends the input channels, finished and written (finish_wide). ahead[q], where
  // not null, is read into the cache on the way.
  __attribute__((target("avx512f,avx512dq,avx2,fma"))) void group_by_blocks(
      const float* x, std::int64_t n, std::int64_t j, std::int64_t g, int set, std::int64_t from,
      std::int64_t count, float* sums, const float* const* ahead, const float* added, float* y) const {
    const auto [first, rows] = pixel_group(g);
    const panel p = panel_at(x, n, first, from);
    const bool last = from + count == s_.in_channels / 8;
    alignas(64) float finished[4][group_tiles * block_out];
    std::array<float*, 4> out{};
    std::array<const float*, 4> filters{}, init{};
    for (int q = 0; q < set; ++q) {
      float* block_sums = sums != nullptr ? sums + q * group_tiles * block_out : nullptr;
      out[q] = last ? finished[q] : block_sums;
      init[q] = from != 0 ? block_sums : nullptr;
      filters[q] = filter_at(j + q, from);
    }
    blocks_products[set][rows](p.at, p.row, p.block, filters.data(), count, out.data(), init.data(), ahead);
    for (int q = 0; q < set && last; ++q)
      finish_wide(finished[q], 1, static_cast<int>(rows), 0, n, j + q, first, added, y);
  }

  // Outputs of 16 channels or of 8 past whole blocks of 16 (24, 40, 56 ...), at AVX-512's width: each
  // register holds two consecutive pixels' 8 channels of one output block of 8, as the blocked layout holds
  // them, and each input channel's two values go to its halves by one permutation of the pixels' 16 values
  // (pixel_pairs_finished). By groups of 6 pixels, the last 8 channels of a product took a multiply-add of
  // half the width for each pixel: MnasNet's 72 to 24 channels over 56x56 with an added tensor took 78 us a
  // layer on one thread so, 53 now (ONNX Runtime 63); 120 to 40 over 28x28 with one 42.6 against 35.4 (ONNX
  // Runtime 38). bench_pointwise_conv's 120 to 40 over 28x28 on eight threads: 11.5 us against 9.4;
  // 32 to 16 over 112x112 on one thread 84-90 against 72. (Into more channels of whole blocks of 16
  // the products by groups of 6 pixels ran as fast or faster, but for deep filters into 256 channels
  // and fewer.)
  // Each run of pair_pixels pixels reads the whole filter, which takes one of up to 256 KB, and the
  // runs are the parts' items, which take two a thread at least: SqueezeNet's last 1x1 convolution,
  // 512 to 1,000 channels over 13x13 (a 2 MB filter, 11 runs), took 169 us on eight threads so
  // against 125 by groups of 6 pixels.
  bool by_pixel_pairs() const {
    const std::int64_t runs = s_.batch * ((s_.height * s_.width + pair_pixels - 1) / pair_pixels);
    return has_avx512() && finishes_wide() && !rows_ &&
           ((s_.out_channels % block_out == 8 && s_.out_channels >= 24) || s_.out_channels == 16) &&
           s_.in_channels * s_.out_channels * 4 <= (std::int64_t{256} << 10) &&
           runs >= 2 * host::parallel_thread_count() && !splits_depth();
  }
  // Pixels a product of run_pixel_pairs takes at most (8 pairs by up to 3 blocks of 8 channels:
  // 24 sums in registers).
  static constexpr std::int64_t pair_pixels = 16;

  // The products of image n's P pairs of pixels from `first` by B output blocks of 8 channels from
  // t, of all the input channels, finished from the sums in registers; of `Odd`, the last pair is
  // the image's last pixel alone.
  template <int B, int P, bool Odd>
  __attribute__((target("avx512f,avx512dq,avx2,fma"))) static void pixel_pairs_finished(
      const blocked_pointwise_kernel* k, const float* x, std::int64_t n, std::int64_t t, std::int64_t first,
      const float* added, float* y) {
    const conv_shape& s = k->s_;
    const std::int64_t plane = s.height * s.width, blocks = s.in_channels / 8;
    // Block t's weights of input channel c lie at u[q] + c * step[q]: a block of 16's half, or the
    // last 8 channels.
    const float* u[B];
    std::int64_t step[B];
    for (int q = 0; q < B; ++q) {
      const std::int64_t j = (t + q) / 2;
      u[q] = k->filter_at(j, 0) + (k->halves(j) == 2 ? (t + q) % 2 * 8 : 0);
      step[q] = 8 * k->halves(j);
    }
    __m512 sums[P][B];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p)
#pragma GCC unroll 3
      for (int q = 0; q < B; ++q) sums[p][q] = _mm512_setzero_ps();
    const __m512i halves = _mm512_set_epi32(8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    const float* v = x + (n * blocks * plane + first) * 8;
    for (std::int64_t b = 0; b < blocks; ++b, v += plane * 8) {
      __m512i index = halves;
#pragma GCC unroll 1
      for (int c = 0; c < 8; ++c, index = _mm512_add_epi32(index, _mm512_set1_epi32(1))) {
        __m512 w[B];
#pragma GCC unroll 3
        for (int q = 0; q < B; ++q)
          w[q] = _mm512_broadcast_f32x8(_mm256_loadu_ps(u[q] + (b * 8 + c) * step[q]));
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) {
          const __m512 value =
              _mm512_permutexvar_ps(index, Odd && p == P - 1 ? _mm512_maskz_loadu_ps(0xff, v + p * 16)
                                                             : _mm512_loadu_ps(v + p * 16));
#pragma GCC unroll 3
          for (int q = 0; q < B; ++q) sums[p][q] = _mm512_fmadd_ps(value, w[q], sums[p][q]);
        }
      }
    }
#pragma GCC unroll 3
    for (int q = 0; q < B; ++q) {
      __m512 values[P];
      std::int64_t at[P];
#pragma GCC unroll 8
      for (int p = 0; p < P; ++p) {
        values[p] = sums[p][q];
        at[p] = (n * s.out_channels + (t + q) * 8) * plane + (first + 2 * p) * 8;
      }
      k->finish_values512<P, true, Odd>(values, at, t + q, added, y);
    }
  }
  using pixel_pairs_product = void (*)(const blocked_pointwise_kernel*, const float*, std::int64_t,
                                       std::int64_t, std::int64_t, const float*, float*);
  template <int B, bool Odd, std::size_t... P>
  static constexpr std::array<pixel_pairs_product, sizeof...(P)> pixel_pairs_of(std::index_sequence<P...>) {
    return {&blocked_pointwise_kernel::pixel_pairs_finished<B, static_cast<int>(P) + 1, Odd>...};
  }

  // Each part takes runs of pair_pixels pixels of an image, and each of those all the output
  // channels, 3 blocks of 8 a product (2 and 2 where 1 would be left).
  void run_pixel_pairs(const float* x, const float* added, float* y) const {
    const std::int64_t plane = s_.height * s_.width, runs = (plane + pair_pixels - 1) / pair_pixels;
    const std::int64_t least =
        std::max<std::int64_t>(1, 131072 / (pair_pixels * s_.in_channels * s_.out_channels));
    // pixel_pairs_finished<B, P, Odd> at [Odd][B - 2][P - 1].
    using by_pairs = std::array<pixel_pairs_product, pair_pixels / 2>;
    static constexpr std::array<std::array<by_pairs, 2>, 2> products = {
        std::array<by_pairs, 2>{pixel_pairs_of<2, false>(std::make_index_sequence<pair_pixels / 2>()),
                                pixel_pairs_of<3, false>(std::make_index_sequence<pair_pixels / 2>())},
        std::array<by_pairs, 2>{pixel_pairs_of<2, true>(std::make_index_sequence<pair_pixels / 2>()),
                                pixel_pairs_of<3, true>(std::make_index_sequence<pair_pixels / 2>())}};
    const std::int64_t eights = s_.out_channels / 8;
    parallel_parts(s_.batch * runs, least, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t n = item / runs, first = item % runs * pair_pixels;
        const std::int64_t pixels = std::min(pair_pixels, plane - first);
        const auto pairs = static_cast<std::size_t>((pixels + 1) / 2);
        for (std::int64_t t = 0; t < eights;) {
          const std::int64_t left = eights - t;
          const int set = left == 4 || left == 2 ? 2 : 3;
          products[pixels % 2][static_cast<std::size_t>(set - 2)][pairs - 1](this, x, n, t, first, added, y);
          t += set;
        }
      }
    });
  }

  // Groups of up to 6 pixels, one row after the other: 6 consecutive positions of the data and of
  // the output.
  std::int64_t group_count() const { return (s_.height * s_.width + group_tiles - 1) / group_tiles; }

  // The sections an image's pixel groups go in when the parts go by channel block on `threads`
  // threads. A part by channel blocks reads all the data, most of it written by the other cores
  // just before, and its share of the filter; in sections, a part takes the blocks of one section
  // and reads that section's data alone, and the filter of `sections` times as many blocks. On
  // eight threads and more a line of data from another core's cache costs about three times one of
  // the filter from the shared cache: the sections are the count of 1, 2, 4 or 8 (up to the
  // threads, of 4 groups or more each) of the least 3 data / sections + filter x sections /
  // threads. Within RegNet-X-1.6GF on eight threads its 408 channels over 14x14 took 131-134 us a
  // layer in 4 sections against 146-148 in one (2: 137-142), its 912 over 7x7 131-133 in one
  // against 140-142 in two; the model 6.68 ms against 6.81, GoogLeNet 5.19 against 5.26. On four
  // threads RegNet-X-1.6GF took 1 % longer in sections. Into more channels than the data's, one
  // section: the wider output goes next to a product of the deep side, which reads a run of its
  // channels over all the pixels (ResNet-50's 256 to 1,024 channels over 14x14 took 227 us in one
  // against 232 in two).
  std::int64_t data_sections(int threads) const {
    // At AVX-512's width the quad products pair a tile's groups, and its runs were measured in one.
    if (threads < 8 || has_avx512() || s_.out_channels > s_.in_channels) return 1;
    const double data = static_cast<double>(s_.in_channels) * s_.height * s_.width;
    const double filter = static_cast<double>(s_.in_channels) * s_.out_channels;
    std::int64_t best = 1;
    double least = 3 * data + filter / threads;
    for (std::int64_t count = 2; count <= std::min<std::int64_t>(8, threads) && 4 * count <= group_count();
         count *= 2) {
      const double cost =
          3 * data / static_cast<double>(count) + filter * static_cast<double>(count) / threads;
      if (cost < least) {
        least = cost;
        best = count;
      }
    }
    return best;
  }

  // One image's group of pixels: its first position and its count. At AVX2's width a group of 1
  // to 3 pixels would wait on its own sums (2 to 6 of them, each multiply-add on the one before,
  // where 8 keep both units busy), so a short last group takes pixels from the groups before it:
  // 6 + 6 + 1 go as 5 + 4 + 4, 6 + 2 as 4 + 4, 6 + 3 as 5 + 4, 6 + 1 as 4 + 3. On one thread
  // RegNet-X-1.6GF's 912 channels over 7x7 took 901 us so against 930 with a last group of one
  // pixel (bench_pointwise_conv).
  // Each output's sums are the same in whatever group it is.
  std::array<std::int64_t, 2> pixel_group(std::int64_t g) const {
    const std::int64_t pixels = s_.height * s_.width, whole = pixels / group_tiles;
    const std::int64_t rest = pixels % group_tiles;
    if (has_avx512() || whole == 0 || rest == 0 || rest >= 4)
      return {g * group_tiles, std::min(group_tiles, pixels - g * group_tiles)};
    const std::int64_t tail = rest == 1 && whole >= 2 ? 3 : 2, start = whole + 1 - tail;
    if (g < start) return {g * group_tiles, group_tiles};
    const std::int64_t shared = (tail - 1) * group_tiles + rest, each = shared / tail, more = shared % tail;
    const std::int64_t k = g - start;
    return {start * group_tiles + k * each + std::min(k, more), each + (k < more ? 1 : 0)};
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
    const auto [first, rows] = pixel_group(g);
    const panel p = panel_at(x, n, first, from);
    const float* filter = filter_at(j, from);
    const int r = static_cast<int>(rows);
    if (halves(j) == 2) {
      (!add ? products<2>[r] : products<2, true>[r])(p.at, p.row, p.block, filter, count, m, ahead);
    } else {
      (!add ? products<1>[r] : products<1, true>[r])(p.at, p.row, p.block, filter, count, m, ahead);
    }
  }

  // Reads every line of the blocked data of the pixel groups of window items [0, count) (image,
  // channel block, pixel group, share) into the core's cache: for each image, the groups from the
  // least to the greatest the items name, a run of pixels in each block of channels.
  void read_window_data(const float* x, const std::array<std::int64_t, 4>* items, std::int64_t count) const {
    const std::int64_t plane = s_.height * s_.width, ic = s_.in_channels;
    for (std::int64_t i = 0; i < count;) {
      const std::int64_t n = items[i][0];
      std::int64_t low = items[i][2], high = low;
      for (; i < count && items[i][0] == n; ++i) {
        low = std::min(low, items[i][2]);
        high = std::max(high, items[i][2]);
      }
      const std::int64_t first = pixel_group(low)[0];
      const auto [at, pixels] = pixel_group(high);
      const std::int64_t last = at + pixels;
      for (std::int64_t b = 0; b < ic / 8; ++b)
        read_lines(x + (n * ic + b * 8) * plane + first * 8, (last - first) * 8);
    }
  }

  // Where the data is the deeper side (at least twice as many input channels as output ones), a
  // thread's share of the channel blocks reads all the data, most of it written by the other
  // cores just before: the parts go by runs of the input channels instead (depth_parts of them
  // an image, of at least 32 blocks each), each summing its run into sums of its own for every
  // output value, and then by output values, each adding the runs' sums in order. A thread reads
  // only its run of the data, where the previous step most likely wrote it, and then an eighth of
  // the sums: ResNet-50's 1,024 to 256 channels of 14x14 took 0.45 ms here on eight threads, 0.56
  // by channel blocks. The runs do not depend on the thread count, so neither does any result.
  // Over images of more than 196 pixels the runs' sums, eight times the output, go through memory:
  // ResNeXt-50's 256 to 128 channels over 56x56 took 5.3 ms so on one thread, 4.3 by pixels. A
  // run's products of a few blocks are short against their sums' loads and stores: DenseNet-121's
  // 256 to 128 channels over 14x14 took 82-89 us on one thread in eight runs of 32 channels, 57-61
  // undivided.
  bool splits_depth() const {
    return s_.in_channels >= 2 * s_.out_channels && s_.height * s_.width <= 196 &&
           depth_run() < s_.in_channels / 8;
  }
  // The blocks of 8 input channels of a run of splits_depth.
  std::int64_t depth_run() const {
    return std::max<std::int64_t>((s_.in_channels / 8 + depth_parts - 1) / depth_parts, 32);
  }

  __attribute__((target("avx2,fma"))) void run_by_depth(const float* x, const float* added, float* y) const {
    const bool pairs = has_avx512();
    const std::int64_t blocks = s_.in_channels / 8;
    const std::int64_t out_blocks = (s_.out_channels + block_out - 1) / block_out;
    const std::int64_t width = pairs ? 2 : 1, sets = (out_blocks + width - 1) / width;
    const std::int64_t groups = group_count();
    const std::int64_t run = depth_run(), runs = (blocks + run - 1) / run;
    const std::int64_t item_floats = group_tiles * block_out, run_floats = out_blocks * groups * item_floats;
    const std::int64_t plane = s_.height * s_.width;
    const bool read_ahead = host::parallel_thread_count() > 1;
    // The runs' sums of one image, [run][output block][pixel group][item_floats]: each part of the
    // first pass writes its own items of it.
    auto* sums = static_cast<float*>(
        thread_buffer(buffer_slot::destination, static_cast<std::size_t>(runs * run_floats) * 4));
    for (std::int64_t n = 0; n < s_.batch; ++n) {
      // Items (run, set of `width` output blocks), every pixel group of each; an item's blocks read
      // the next item's filters ahead, a line an input block of each of their products.
      parallel_parts(runs * sets, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end; ++item) {
          const std::int64_t j = item % sets * width, from = item / sets * run;
          const std::int64_t count = std::min(run, blocks - from), here = std::min(width, out_blocks - j);
          // A part's first item of each run reads the run's data through first (one stretch of
          // the blocked data), many lines at once, where the products would wait on each
          // pixel group's few lines from the cores that wrote them: ResNet-101 on eight threads
          // 26.7-27.3 -> 25.6-26.1 ms (its 1,024 to 256 channels over 14x14 after a step that
          // wrote the data on eight threads, bench_pointwise_conv: 308 -> 275 us).
          if (read_ahead && (item == begin || j == 0))
            read_lines(x + (n * s_.in_channels + from * 8) * plane, count * 8 * plane);
          std::array<const float*, 2> next{};
          std::array<std::int64_t, 2> next_floats{};
          if (item + 1 < end) {
            const std::int64_t next_j = (item + 1) % sets * width, next_from = (item + 1) / sets * run;
            for (std::int64_t b = 0; b < std::min(width, out_blocks - next_j); ++b) {
              next[b] = filter_at(next_j + b, next_from);
              next_floats[b] = std::min(run, blocks - next_from) * 64 * halves(next_j + b);
            }
          }
          const auto ahead = [&](std::int64_t b, std::int64_t g) -> const float* {
            const std::int64_t read = g * count * 16;
            return read < next_floats[b] ? next[b] + read : nullptr;
          };
          // Block j + b's sums of group g: [run][output block][pixel group][item_floats].
          const auto sums_of = [&](std::int64_t b, std::int64_t g) {
            return sums + ((from / run * out_blocks + j + b) * groups + g) * item_floats;
          };
          for (std::int64_t g = 0; g < groups;) {
            // Two whole groups at once: one group's six sums waited on the multiply-adds' latency;
            // by two blocks where there are.
            const bool two = pairs && g + 1 < groups && pixel_group(g + 1)[1] == group_tiles;
            const panel p0 = panel_at(x, n, pixel_group(g)[0], from);
            const panel p1 = two ? panel_at(x, n, pixel_group(g + 1)[0], from) : p0;
            if (two && here == 2 && halves(j + 1) == 2) {
              float* const out[4] = {sums_of(0, g), sums_of(0, g + 1), sums_of(1, g), sums_of(1, g + 1)};
              const float* const none[4] = {};
              const float* const reads[4] = {ahead(0, g), ahead(0, g + 1), ahead(1, g), ahead(1, g + 1)};
              quad_product_avx512(p0.at, p1.at, p0.row, p0.block, filter_at(j, from), filter_at(j + 1, from),
                                  count, out, none, reads);
              g += 2;
              continue;
            }
            if (!two && pairs && here == 2 && halves(j + 1) == 2) {
              // A last group alone by both blocks at once (blocks_product_avx512).
              const float* const filters[2] = {filter_at(j, from), filter_at(j + 1, from)};
              float* const out[2] = {sums_of(0, g), sums_of(1, g)};
              const float* const reads[2] = {ahead(0, g), ahead(1, g)};
              blocks_products[2][pixel_group(g)[1]](p0.at, p0.row, p0.block, filters, count, out, nullptr,
                                                    reads);
              ++g;
              continue;
            }
            for (std::int64_t b = 0; b < here; ++b) {
              if (two && halves(j + b) == 2) {
                pair_product_avx512(p0.at, p1.at, p0.row, p0.block, filter_at(j + b, from), count,
                                    sums_of(b, g), sums_of(b, g + 1), nullptr, nullptr, ahead(b, g),
                                    ahead(b, g + 1));
                continue;
              }
              product(x, n, j + b, g, from, count, sums_of(b, g), ahead(b, g), false);
              if (two) product(x, n, j + b, g + 1, from, count, sums_of(b, g + 1), ahead(b, g + 1), false);
            }
            g += two ? 2 : 1;
          }
        }
      });
      parallel_parts(out_blocks * groups, 4, [&](std::int64_t begin, std::int64_t end) {
        alignas(32) float m[group_tiles * block_out];
        for (std::int64_t item = begin; item < end; ++item) {
          const std::int64_t j = item / groups, g = item % groups;
          const auto [first, rows] = pixel_group(g);
          add_runs(sums + item * item_floats, run_floats, runs, rows * halves(j) * 8, m);
          if (halves(j) == 2 && finishes_wide())
            finish_wide(m, 1, static_cast<int>(rows), 0, n, j, first, added, y);
          else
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
    const std::int64_t ic = s_.in_channels, oc = s_.out_channels, filled = out_filled_;
    const std::int64_t depth = unfolds() ? data_.in_channels * data_.window * data_.window : in_filled_;
    const dnnl::memory::desc plain({filled, depth, 1, 1}, dnnl::memory::data_type::f32,
                                   dnnl::memory::dims{out_stride, in_stride, 1, 1});
    const dnnl::memory::desc wanted = dense_f32({oc, ic});  // no oneDNN layout: a key of its own
    return own_packing(filter, plain, wanted, [=](float* u) {
      pack_pointwise(filter, oc, depth, ic, out_stride, in_stride, u, filled);
    });
  }

  void pack() const {
    packed_.ensure([this] { return packed_filter(filter_, out_stride_, in_stride_); });
  }

  conv_shape data_;  // the convolution's own shape; s_ is the one the products run on
  const float* filter_;
  std::int64_t out_stride_, in_stride_;
  bool one_thread_;  // made for runs of one thread
  packed_once<void> packed_;
};

// The window whose taps the kernel sums: its taps along each axis (the dilation between them the
// shape's) and the padding before the data on each axis; the output is the data's size.
struct tap_window {
  std::int64_t height = 3, width = 3, padding_y = 1, padding_x = 1;
};

// The taps of a dilated 3x3 window that read the data for few outputs (sparse_taps_fits), or of a
// window of one row or one column of taps (line_taps_fits), each as a 1x1 product over
// its outputs. The output rows go in bands (one on one thread; on several, as many as keep the
// threads busy alike where the blocks of output channels alone do not), and each tap's outputs
// within a band, row by row over its rectangle of them, in panels of up to 6: a run first gathers
// each panel's pixels (those its outputs read) as [block of 8 input channels][6][8], so that a
// product reads its panel in one stream, then goes by image, band and block of 16 output
// channels: the block's sums start at zero, each tap in turn adds its products over the band's
// panels, and the finished sums are written. A part takes its blocks a few at a time, each panel
// going through all of them while it is in the core's cache. The taps add in the same order on
// any thread count and in any bands.
//
// Of deep data the gathered panels pass what the caches hold, and every part reads its band's
// from memory: DeepLab v3's atrous branches of 2,048 channels over 28x28 (dilations 12 and 24)
// gathered 29 and 10 MB. Those products read the data where it lies in the blocked layout
// instead, a panel a run of up to 6 pixels of one row of a tap's rectangle (consecutive there):
// on eight threads the two took 2.37 and 0.99 ms so against 3.39 and 1.53 gathered (ONNX Runtime
// 3.30 and 1.44), the model 28.8 ms against 30.7.
class sparse_taps_kernel final : public blocked_conv_kernel {
 public:
  sparse_taps_kernel(const conv_shape& s, const tap_window& window, const float* filter,
                     std::vector<float> bias, std::vector<conv_step> steps, std::size_t input_count,
                     kernel_ptr fallback)
      : blocked_conv_kernel(s, std::move(bias), std::move(steps), input_count, std::move(fallback)),
        window_(window) {
    taps_ = taps_of(s, window);
    bands_ = bands_of(s);
    // The panels the taps' rectangles would take, gathered: where they pass what the cores' caches
    // hold beside the filter, the products read the data where it lies instead.
    std::int64_t gathered_pixels = 0;
    for (const tap& tp : taps_) gathered_pixels += (tp.y_end - tp.y_begin) * (tp.x_end - tp.x_begin);
    direct_ = gathered_pixels * s.in_channels * 4 > direct_bytes;
    for (std::int64_t band = 0; band < bands_; ++band) {
      band_panels_.push_back(static_cast<std::int64_t>(panels_.size()));
      const std::int64_t first = band_first_row(band), last = band_first_row(band + 1);
      for (std::size_t t = 0; t < taps_.size(); ++t) {
        const tap& tp = taps_[t];
        const std::int64_t y_begin = std::max(tp.y_begin, first), y_end = std::min(tp.y_end, last);
        if (y_begin >= y_end) continue;
        const std::int64_t width = tp.x_end - tp.x_begin;
        if (direct_) {
          // A panel a run of up to 6 pixels of one row: consecutive in the data.
          for (std::int64_t row = y_begin; row < y_end; ++row)
            for (std::int64_t g = 0; g < width; g += group_tiles)
              panels_.push_back({static_cast<std::int64_t>(t), row, g, std::min(group_tiles, width - g)});
          continue;
        }
        const std::int64_t count = (y_end - y_begin) * width;
        for (std::int64_t g = 0; g < count; g += group_tiles)
          panels_.push_back({static_cast<std::int64_t>(t), y_begin, g, std::min(group_tiles, count - g)});
      }
    }
    band_panels_.push_back(static_cast<std::int64_t>(panels_.size()));
    // The filter as [tap][16-channel block][input channel][16]: each tap's 1x1 filter.
    const std::int64_t ic = s_.in_channels, oc = s_.out_channels, area = window.height * window.width;
    packed_.assign(taps_.size() * static_cast<std::size_t>(ic * oc), 0.0f);
    for (std::size_t t = 0; t < taps_.size(); ++t)
      pack_pointwise(filter + taps_[t].ky * window.width + taps_[t].kx, oc, ic, ic, ic * area, area,
                     packed_.data() + t * static_cast<std::size_t>(ic * oc));
  }

  // A tap and the rectangle of outputs where it reads the data.
  struct tap {
    std::int64_t ky, kx, y_begin, y_end, x_begin, x_end;
  };
  static std::vector<tap> taps_of(const conv_shape& s, const tap_window& w) {
    std::vector<tap> taps;
    const std::int64_t d = s.dilation;
    for (std::int64_t ky = 0; ky < w.height; ++ky)
      for (std::int64_t kx = 0; kx < w.width; ++kx) {
        // Output y reads row y + ky d - padding.
        const std::int64_t y_begin = std::max<std::int64_t>(0, w.padding_y - ky * d);
        const std::int64_t y_end = std::min(s.height, s.height + w.padding_y - ky * d);
        const std::int64_t x_begin = std::max<std::int64_t>(0, w.padding_x - kx * d);
        const std::int64_t x_end = std::min(s.width, s.width + w.padding_x - kx * d);
        if (y_begin < y_end && x_begin < x_end) taps.push_back({ky, kx, y_begin, y_end, x_begin, x_end});
      }
    return taps;
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    float* y = dense_output(outputs, inputs, context);
    if (y == nullptr) return;
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const float* added = added_tensor(inputs);
    const std::int64_t count = static_cast<std::int64_t>(panels_.size());
    const float* gathered = x;
    if (!direct_) {
      auto* to = static_cast<float*>(thread_buffer(
          buffer_slot::source, static_cast<std::size_t>(s_.batch * count * panel_floats()) * 4));
      parallel_parts(s_.batch * count, 4, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end; ++item) gather(x, item / count, item % count, to);
      });
      gathered = to;
    } else if (!native_input_) {
      gathered = blocked_copy(x, s_.batch, s_.in_channels, s_.height * s_.width);
    }
    const std::int64_t out_blocks = s_.out_channels / block_out, together = blocks_together();
    const std::int64_t band_plane = (s_.height + bands_ - 1) / bands_ * s_.width;
    parallel_parts(s_.batch * bands_ * out_blocks, 1, [&](std::int64_t begin, std::int64_t end) {
      auto* sums = static_cast<float*>(thread_buffer(
          buffer_slot::scratchpad, static_cast<std::size_t>(together * band_plane * block_out) * 4));
      // Runs of up to `together` blocks of one band of one image.
      for (std::int64_t item = begin; item < end;) {
        const std::int64_t set = item / out_blocks, j = item % out_blocks;
        const std::int64_t blocks = std::min({together, end - item, out_blocks - j});
        sum_and_output(gathered, set / bands_, set % bands_, j, blocks, sums, added, y);
        item += blocks;
      }
    });
  }

 private:
  // The gathered panels' bytes from which the products read the data where it lies.
  static constexpr std::int64_t direct_bytes = std::int64_t{4} << 20;

  // A panel: its tap, the first row of the tap's rectangle within the panel's band, the first of
  // the tap's outputs there it holds (row by row from that row) and how many (of the data read
  // where it lies, direct_: the panel's row, its first output within the tap's row, and how many).
  struct panel {
    std::int64_t tap, y_begin, first, rows;
  };

  // The bands of output rows of a run on the thread count the kernel is made for, items of a block
  // of 16 output channels of a band (balanced_bands): one on one thread. Inception v3's 1x7 and
  // 7x1 windows over 12x12 (10 and 12 blocks) left 2 of 8 threads idle by blocks alone.
  static std::int64_t bands_of(const conv_shape& s) {
    return balanced_bands(s.batch * (s.out_channels / block_out), s.height, 1);
  }

  // The first output row of band `band` (of the image's height past the last).
  std::int64_t band_first_row(std::int64_t band) const { return band * s_.height / bands_; }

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
      const std::int64_t oy = pn.y_begin + (pn.first + r) / width, ox = t.x_begin + (pn.first + r) % width;
      at[r] = from.offset(0, oy + t.ky * d - window_.padding_y, ox + t.kx * d - window_.padding_x, s_.width);
    }
    float* to = gathered + (n * static_cast<std::int64_t>(panels_.size()) + p) * panel_floats();
    const std::int64_t block_step = from.offset(1, 0) - from.offset(0, 0);
    for (std::int64_t b = 0; b < blocks; ++b, to += group_tiles * 8)
      for (std::int64_t r = 0; r < pn.rows; ++r)
        _mm256_storeu_ps(to + r * 8, from.load(image + at[r] + b * block_step));
  }

  // The products of panel pn's output block b, m, added to its positions' sums (sum_and_output's,
  // of a band of `plane` positions from row `first`).
  __attribute__((target("avx2,fma"))) void add_panel_sums(const panel& pn, std::int64_t b, const float* m,
                                                          std::int64_t first, std::int64_t plane,
                                                          float* sums) const {
    const tap& tp = taps_[static_cast<std::size_t>(pn.tap)];
    const std::int64_t width = tp.x_end - tp.x_begin;
    for (std::int64_t r = 0; r < pn.rows; ++r) {
      const std::int64_t g = pn.first + r;
      const std::int64_t at = (pn.y_begin - first + g / width) * s_.width + tp.x_begin + g % width;
      float* to = sums + (b * plane + at) * block_out;
      for (int h = 0; h < 2; ++h)
        _mm256_storeu_ps(to + h * 8,
                         _mm256_add_ps(_mm256_loadu_ps(to + h * 8), _mm256_loadu_ps(m + (r * 2 + h) * 8)));
    }
  }

  // Band `band` of image n's output blocks j to j + blocks - 1: the taps' sums into `sums`
  // ([block][position][16] from the band's first row's), then written.
  __attribute__((target("avx2,fma"))) void sum_and_output(const float* gathered, std::int64_t n,
                                                          std::int64_t band, std::int64_t j,
                                                          std::int64_t blocks, float* sums,
                                                          const float* added, float* y) const {
    const std::int64_t ic = s_.in_channels, first = band_first_row(band);
    const std::int64_t plane = (band_first_row(band + 1) - first) * s_.width;
    std::fill(sums, sums + blocks * plane * block_out, 0.0f);
    const std::int64_t begin = band_panels_[static_cast<std::size_t>(band)],
                       last = band_panels_[static_cast<std::size_t>(band) + 1];
    const float* panels = gathered + (n * static_cast<std::int64_t>(panels_.size()) + begin) * panel_floats();
    // The data in the blocked layout of images, read where it lies (direct_): a panel's pixels
    // 8 floats apart, its blocks a plane apart.
    const std::int64_t image_plane = s_.height * s_.width;
    const float* image = gathered + n * ic * image_plane;
    const std::int64_t stride = direct_ ? image_plane * 8 : group_tiles * 8;
    const auto at_of = [&](std::int64_t i) {
      if (!direct_) return panels + (i - begin) * panel_floats();
      const panel& pn = panels_[static_cast<std::size_t>(i)];
      const tap& tp = taps_[static_cast<std::size_t>(pn.tap)];
      return image + ((pn.y_begin + tp.ky * s_.dilation - window_.padding_y) * s_.width + tp.x_begin +
                      pn.first + tp.kx * s_.dilation - window_.padding_x) *
                         8;
    };
    const auto add = [&](const panel& pn, std::int64_t b, const float* m) {
      add_panel_sums(pn, b, m, first, plane, sums);
    };
    alignas(64) float m[4][group_tiles * block_out];
    for (std::int64_t i = begin; i < last; ++i) {
      const panel& pn = panels_[static_cast<std::size_t>(i)];
      const float* at = at_of(i);
      const float* filters = packed_.data() + pn.tap * ic * s_.out_channels + j * ic * block_out;
      if (has_avx512() && i + 1 < last && pn.rows == group_tiles &&
          panels_[static_cast<std::size_t>(i + 1)].rows == group_tiles &&
          panels_[static_cast<std::size_t>(i + 1)].tap == pn.tap) {
        // Two whole panels of one tap at once, by two blocks when there are: one panel's six sums
        // waited on the multiply-adds' latency.
        const panel& next = panels_[static_cast<std::size_t>(i + 1)];
        const float* const none[4] = {};
        for (std::int64_t b = 0; b < blocks; b += 2) {
          const float* u = filters + b * ic * block_out;
          if (b + 1 < blocks) {
            float* const out[4] = {m[0], m[1], m[2], m[3]};
            quad_product_avx512(at, at_of(i + 1), 8, stride, u, u + ic * block_out, ic / 8, out, none, none);
            add(pn, b + 1, m[2]);
            add(next, b + 1, m[3]);
          } else {
            pair_product_avx512(at, at_of(i + 1), 8, stride, u, ic / 8, m[0], m[1]);
          }
          add(pn, b, m[0]);
          add(next, b, m[1]);
        }
        ++i;
        continue;
      }
      for (std::int64_t b = 0; b < blocks; ++b) {
        products<2>[pn.rows](at, 8, stride, filters + b * ic * block_out, ic / 8, m[0], nullptr);
        add(pn, b, m[0]);
      }
    }
    const bool wide = finishes_wide();
    const std::int64_t at = first * s_.width;
    for (std::int64_t b = 0; b < blocks; ++b)
      for (std::int64_t p = 0; p < plane; p += group_tiles) {
        const int rows = static_cast<int>(std::min(group_tiles, plane - p));
        if (wide)
          finish_wide(sums + (b * plane + p) * block_out, 1, rows, 0, n, j + b, at + p, added, y);
        else
          finish_rows(n, j + b, at + p, rows, 2, sums + (b * plane + p) * block_out, added, y);
      }
  }

  tap_window window_;
  std::vector<tap> taps_;
  std::int64_t bands_ = 1;
  std::vector<panel> panels_;  // of one image, band after band, in each tap after tap
  // The first of each band's panels, and their count past the last.
  std::vector<std::int64_t> band_panels_;
  std::vector<float> packed_;
  bool direct_ = false;  // the products read the data where it lies, not gathered panels
};

}  // namespace

namespace {

// The shapes both tap kernels take: stride 1, input channels a multiple of 8, output ones of 16.
bool taps_shape_fits(const conv_shape& s) {
  return has_avx2_fma() && s.stride == 1 && s.dilation >= 1 && s.batch >= 1 && !video_frames(s) &&
         s.in_channels >= 8 && s.in_channels % 8 == 0 && s.out_channels >= block_out &&
         s.out_channels % block_out == 0 && s.height >= 1 && s.width >= 1;
}

}  // namespace

bool sparse_taps_fits(const conv_shape& s) {
  if (!taps_shape_fits(s) || s.dilation < 2) return false;
  std::int64_t products = 0;
  for (const auto& t : sparse_taps_kernel::taps_of(s, {3, 3, s.dilation, s.dilation}))
    products += (t.y_end - t.y_begin) * (t.x_end - t.x_begin);
  // Winograd takes the dilated windows of few padded taps whose phases are alike (a dilation of 2
  // or 4 over 28x28: four fifths of the products and more).
  return 4 * products <= 3 * 9 * s.height * s.width;
}

kernel_ptr make_sparse_taps_kernel(const conv_shape& shape, const float* filter, std::vector<float> bias,
                                   std::vector<conv_step> steps, std::size_t input_count,
                                   kernel_ptr fallback) {
  return made_if<sparse_taps_kernel>(sparse_taps_fits(shape), shape,
                                     tap_window{3, 3, shape.dilation, shape.dilation}, filter,
                                     std::move(bias), std::move(steps), input_count, std::move(fallback));
}

bool line_taps_fits(const conv_shape& s, std::int64_t height, std::int64_t width) {
  if (!taps_shape_fits(s) || s.dilation != 1 || s.in_channels < 64) return false;
  // One row or one column of an odd count of taps, 3 to 7.
  const std::int64_t taps = std::max(height, width);
  if (std::min(height, width) != 1 || taps < 3 || taps > 7 || taps % 2 == 0) return false;
  // Small images on one thread: Inception v3's 1x7 and 7x1 windows over 12x12 (160 and 192
  // channels) took oneDNN's primitive 0.88-0.98 ms on one thread, 0.84-0.86 here (ONNX Runtime
  // 0.77-0.92), its 1x3 and 3x1 over 5x5 (384) 0.42-0.44, 0.35-0.39 here: the model 1.9 ms less.
  // On several threads the runs go by bands of rows too, where there are more blocks of 16 output
  // channels than threads: within Inception v3 on eight threads its 1x7 and 7x1 windows of 192
  // output channels took 128-155 us here against 170 on the primitive, of 160 96-144 against 142,
  // its 1x3 and 3x1 of 384 66-75 against 105; of 128 (8 blocks) 102-117 against 92.
  if (s.height * s.width > 196) return false;
  const std::int64_t threads = host::parallel_thread_count();
  return threads == 1 || s.batch * (s.out_channels / block_out) > threads;
}

kernel_ptr make_line_taps_kernel(const conv_shape& shape, std::int64_t height, std::int64_t width,
                                 const float* filter, std::vector<float> bias, std::vector<conv_step> steps,
                                 std::size_t input_count, kernel_ptr fallback) {
  return made_if<sparse_taps_kernel>(line_taps_fits(shape, height, width), shape,
                                     tap_window{height, width, height / 2, width / 2}, filter,
                                     std::move(bias), std::move(steps), input_count, std::move(fallback));
}

bool blocked_pointwise_takes(const conv_shape& s) {
  // Channels short of a whole last block of 8 (ShuffleNet v2's 58 and 116) of stride 1 too, the
  // blocked layout's last block padded: within ShuffleNet v2 on one thread its 1x1 convolutions of
  // 58 and 116 channels ran 0.4 ms faster here than on the primitive (the model 2.97 ms against
  // 3.49), where through the plain layout alone they had run 0.3 ms slower.
  const bool whole = s.in_channels % 8 == 0 && s.out_channels % 8 == 0;
  return has_avx2_fma() && s.batch >= 1 && !video_frames(s) && s.in_channels >= 8 && s.out_channels >= 8 &&
         (whole || (s.stride == 1 && s.frame_rows == 0)) && s.stride >= 1 && s.stride <= 2 &&
         s.dilation == 1 && s.window == 1;
}

bool blocked_pointwise_fits(const conv_shape& s) {
  if (!blocked_pointwise_takes(s)) return false;
  // At AVX-512's width the primitive runs the plan's layout (blocks of 8 channels) on its AVX2 code
  // (avx2_description), at half the speed it has in its own layout of 16: 32 to 32 channels over
  // 112x112 took it 35 us on eight threads against 18 (bench_pointwise_conv). On one thread every
  // 1x1 convolution runs faster here: ResNet-50 on one thread 56.6 ms against 48.2 with all of
  // them here, DenseNet-121 44.7 against 36.9, GoogLeNet 17.8 against 15.7; EfficientNet-B0 5.9
  // against 6.8 with those of its 16 and 24 input channels here too.
  if (has_avx512() && host::parallel_thread_count() == 1) return true;
  // On several threads, those of stride 1 into 32 output channels and more: on eight threads,
  // against the rules below, RegNet-X-400MF took 1.38 ms a run against 1.62, RegNet-X-1.6GF 4.1
  // against 5.0, EfficientNet-V2-S 7.0 against 8.3, DenseNet-121 7.8 against 8.6, GoogLeNet 3.05
  // against 3.27, the mobile networks 2-4 % less (on four and two threads alike). MnasNet's
  // projections into 24 channels over 56x56 ran faster on the primitive.
  if (has_avx512() && s.stride == 1 && s.out_channels >= 32) return true;
  // The rest (of stride 2, or into fewer channels, or without AVX-512) by the rules below, which
  // were measured on the shapes the rule above takes now too.
  // On several threads at AVX-512's width, into images of 28x28 output pixels and more, those of
  // 2^14 weights and more (the deeper networks'): within the models on eight threads ResNet-50's
  // 1x1 convolutions over 56x56 and 28x28 took 1.3 ms less here in all, DenseNet-121's 0.6 ms less,
  // ResNet-50's 256 to 512 channels of stride 2 into 28x28 315 us against 393; the mobile
  // networks' expansions and projections of fewer weights, and the images of 14x14 and less, run
  // faster on the primitive.
  if (has_avx512() && s.out_height() * s.out_width() >= 28 * 28 &&
      s.in_channels * s.out_channels >= (std::int64_t{1} << 14))
    return true;
  // Up to 14x14 output pixels on several threads: MobileNet v2 on eight threads takes 15% less
  // time with its 1x1 convolutions of 7x7 and 14x14 pixels here (taking those of 28x28 too made
  // it no faster). On one thread up to 98 (7x7): RegNet-X 400MF's 400 channels over 7x7 took 188
  // us here against 206 there, EfficientNet-B0's 320 to 1,280 505 against 536; over 14x14 and
  // more the primitive is faster. Of stride 2 from 256 input channels up: ResNet-50's into 14x14
  // and 7x7 (512 and 1,024 channels) once took the primitive three times as long as ONNX Runtime
  // on eight threads (below, for those into 14x14), and ResNet-34's 256 to 512 channels into 7x7
  // 0.18 ms against 0.14 here; its 128 to 256 into 14x14 run faster on the primitive (0.11 ms,
  // 0.16 here).
  if (s.stride == 2 && s.in_channels < 256) return false;
  // The pixels of all the images count: MobileNet v2 at batch 3 on six threads took 11.2-11.5 ms
  // with the primitive running its 1x1 convolutions of 3 x 14x14 pixels, 12.5-13.7 with them here.
  const std::int64_t pixels = s.batch * s.out_height() * s.out_width();
  // Over more than 98 pixels, the primitive runs a filter of 2^14 weights and more faster within a
  // model on eight threads, of stride 1 over an image of more than 98 pixels up to 2^18 weights,
  // and over the pixels of several images from 2^18 weights: GoogLeNet's 480 to 528 channels into
  // 64 to 448 over 14x14 took 20-30% less time there, MobileNet v2's 384 and 576 into 64 and 96
  // 35-40% less (its next step, reading what other cores wrote, 10 us more), RegNet-Y's 208 into 208
  // 15-25% less, Inception v3's 768 into 128 to 192 over 12x12 8% less (the primitive's threads
  // read much of what the last step's threads wrote where they wrote it). The products here read a
  // window's data through first, or of the deeper data only the channels that the previous step's
  // thread most likely wrote (run): from 2^18 weights over 14x14, and of stride 2 into 14x14, they
  // run faster here. ResNeXt-50's 512 to 1,024 channels took 360 us here against 450 there, its
  // 1,024 to 512 390 against 445, 1,024 to 1,024 720 against 870, 512 to 1,024 of stride 2 405
  // against 460; ResNet-50's 256 to 1,024 202 against 235. Over 7x7 they run faster here
  // (ResNet-50's 512 and 2,048 channels: half the time; its 1,024 to 2,048 of stride 2 0.60-0.63 ms
  // against 0.90 there).
  const bool large_image = s.stride == 1 && s.out_height() * s.out_width() > 98;
  const std::int64_t weights = s.in_channels * s.out_channels;
  // At AVX2's width (of a processor without AVX-512) from 2^17 weights: 400 channels over 14x14
  // (RegNet-X-1.6GF's are 408) took 110 us here on eight threads against 126 there (bench_pointwise_conv);
  // within the models RegNet-X-1.6GF, GoogLeNet and DenseNet-121 took 1-3 % less time so.
  const std::int64_t upper = has_avx512() ? std::int64_t{1} << 18 : std::int64_t{1} << 17;
  const bool primitive = large_image ? weights >= (std::int64_t{1} << 14) && weights < upper
                                     : pixels > 98 && s.batch > 1 && weights >= (std::int64_t{1} << 18);
  return !primitive && pixels <= (host::parallel_thread_count() > 1 ? 196 : 98);
}

bool unfolded_takes(const conv_shape& s) {
  if (!has_avx2_fma()) return false;
  // A large window over the few channels of an image, of up to 1,024 values a window: 48 pixels'
  // windows unfolded are 192 KiB, within the core's own cache.
  return s.batch >= 1 && !video_frames(s) && s.in_channels >= 1 && s.in_channels <= 4 && s.window >= 9 &&
         s.stride >= 1 && s.stride <= s.window && s.padding >= 0 && s.padding < s.window && s.dilation == 1 &&
         s.out_channels >= 8 && s.out_channels % 8 == 0 && s.in_channels * s.window * s.window <= 1024 &&
         s.height + 2 * s.padding >= s.window && s.width + 2 * s.padding >= s.window;
}

bool unfolded_fits(const conv_shape& s) {
  // AlexNet's first convolution, 11x11 of stride 4 over 3 channels, for which oneDNN has only its
  // product path here: 1.26 ms on eight threads, against ONNX Runtime's 0.67; on one thread 7.05
  // ms, 2.32 unfolded here, ONNX Runtime's 1.75. Of more values a window (ViT-B/16's patches,
  // 16x16 of stride 16 over 3 channels), the primitive is faster in quiet runs (0.5 ms on eight
  // threads); in crowded ones its team waits for every thread: ViT-B/16's took 3.0 ms a run on
  // eight threads beside a spinning process a processor, 0.66-0.69 unfolded here.
  return unfolded_takes(s) && s.in_channels * s.window * s.window <= 512;
}

bool blocked_pointwise_fits_alone(const conv_shape& s, const std::vector<conv_step>& steps) {
  // On one thread, over up to 14x14 pixels of stride 1 from 2^16 weights, into as many output
  // channels as input ones or fewer but more than half as many (deeper filters go by depth), of
  // relus, clamps and an added tensor alone (finished in registers): within RegNet-Y-1.6GF its 336
  // to 336 channels over 14x14 with a relu took 8.0 ms a run in all (16 layers) on the primitive,
  // 7.7 here, and the model 37.86-38.01 ms against 37.58-37.75; RegNet-X-1.6GF's 408 channels 6.51
  // ms against 6.39-6.44. Their last layers of each block, with the residual sum, took 10.81-10.89
  // and 11.16-11.34 ms a run in all on the primitive, 10.74-10.80 and 10.94-11.05 here (three
  // turns). The expansions of the EfficientNets and MobileNet v3 (112 to 672 channels over 14x14)
  // made the models 0.5-1 % slower.
  if (!blocked_pointwise_takes(s) || host::parallel_thread_count() != 1 || s.stride != 1) return false;
  return std::all_of(steps.begin(), steps.end(), finishes_in_registers) &&
         s.batch * s.out_height() * s.out_width() <= 196 && s.out_channels <= s.in_channels &&
         s.in_channels < 2 * s.out_channels && s.in_channels * s.out_channels >= (std::int64_t{1} << 16);
}

kernel_ptr make_blocked_pointwise_kernel(const conv_shape& shape, const float* filter,
                                         std::int64_t out_stride, std::int64_t in_stride,
                                         std::vector<float> bias, std::vector<conv_step> steps,
                                         std::size_t input_count, kernel_ptr fallback) {
  const bool fits = shape.window > 1
                        ? unfolded_fits(shape)
                        : blocked_pointwise_fits(shape) || blocked_pointwise_fits_alone(shape, steps);
  return made_if<blocked_pointwise_kernel>(fits, shape, filter, out_stride, in_stride, std::move(bias),
                                           std::move(steps), input_count, std::move(fallback), false);
}

kernel_ptr make_crowded_pointwise_kernel(const conv_shape& shape, const float* filter,
                                         std::int64_t out_stride, std::int64_t in_stride,
                                         std::vector<float> bias, std::vector<conv_step> steps,
                                         std::size_t input_count, kernel_ptr fallback) {
  const bool takes = shape.window > 1 ? unfolded_takes(shape) : blocked_pointwise_takes(shape);
  return made_if<blocked_pointwise_kernel>(takes, shape, filter, out_stride, in_stride, std::move(bias),
                                           std::move(steps), input_count, std::move(fallback), true);
}

bool rows_product_takes(std::int64_t rows, std::int64_t depth, std::int64_t columns) {
  return has_avx2_fma() && rows >= 1 && depth >= 8 && depth % 8 == 0 && columns >= 8 && columns % 8 == 0;
}

bool rows_product_fits(std::int64_t rows, std::int64_t depth, std::int64_t columns) {
  if (!rows_product_takes(rows, depth, columns)) return false;
  // A matrix of a megabyte and more runs faster on oneDNN's matrix product over many rows a thread:
  // ViT-B/16's 197 token rows by its 768 x 768 to 768 x 3072 matrices took 96-101 ms a run on
  // eight threads here, 78-82 there, and 138-170 against 111-141 on four threads. Over up to 16
  // rows a thread the product waits on the matrix, which comes from memory within a model, and here
  // each thread reads its share of the columns once: six feed-forward layers of 768 x 3072 over 50
  // rows (ViT-B/32's tokens) took 8.3-9.3 ms on eight threads against 14.0-14.4 there and 9.2
  // against 11.0 on four, over 96 rows 13.2-14.0 against 16.6-18.0 on eight, over 128 12.3-13.5
  // against 14.2-14.5; over 197 here took a quarter longer.
  const int threads = host::parallel_thread_count();
  if (depth * columns >= (std::int64_t{1} << 18) && rows > 16 * std::int64_t{threads}) return false;
  return threads > 1 && rows >= 32 && rows <= max_product_rows;
}

kernel_ptr make_rows_product_kernel(const core::static_shape& output_shape, std::int64_t rows,
                                    std::int64_t depth, std::int64_t columns, const float* matrix,
                                    std::int64_t row_stride, std::int64_t column_stride,
                                    std::vector<float> bias, std::vector<conv_step> steps,
                                    std::size_t input_count, kernel_ptr fallback, bool crowded) {
  if (!(crowded ? rows_product_takes(rows, depth, columns) : rows_product_fits(rows, depth, columns)))
    return nullptr;
  // Output channel n's weight of input channel k is the matrix's (k, n).
  auto made = std::make_unique<blocked_pointwise_kernel>(
      conv_shape{1, depth, columns, rows, 1}, matrix, column_stride, row_stride, std::move(bias),
      std::move(steps), input_count, std::move(fallback), crowded);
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
      case fused_operation::kind::hard_sigmoid_gate:
        steps.push_back({conv_step::kind::hard_sigmoid_gate, op.low, op.high});
        break;
      case fused_operation::kind::tanh:
        steps.push_back({conv_step::kind::tanh});
        break;
      case fused_operation::kind::gelu_tanh:
        steps.push_back({conv_step::kind::gelu_tanh});
        break;
      case fused_operation::kind::leaky_relu:
        steps.push_back({conv_step::kind::leaky_relu, op.low});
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
