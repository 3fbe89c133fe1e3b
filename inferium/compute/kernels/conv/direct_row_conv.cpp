#include "inferium/compute/kernels/conv/direct_row_conv.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/host/executor/parallel_split.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

// Output channels of a block, and its vectors of eight positions.
constexpr std::int64_t group_channels = 4;
constexpr int block_vectors = 3;
constexpr std::int64_t block_columns = 8 * block_vectors;
// Output positions of a tile: the unit of a copy of the data.
constexpr std::int64_t tile_columns = 24;
// The most values of the data a tile reads (16 KiB), which then stay in the core's first cache
// while every group of output channels sums them, and the most weights (256 KiB), which stay in
// its second cache from one tile to the next. Past them the kernel runs below the matrix
// products of a tap (128 channels into 256 by 3 taps over 2,000 positions: 8.4 ms on one thread
// against 4.8).
constexpr std::uint64_t most_tile_values = 4096;
constexpr std::uint64_t most_weights = 64 * 1024;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

// Where a tile's data are read: row (channel c, tap t) of the tile's first output position at
// base + c * row + at[t]; the next positions follow it one value each.
struct tile_source {
  const float* base = nullptr;
  std::int64_t row = 0;
  const std::int64_t* at = nullptr;
};

// The epilogue of a block: the bias (when there is one) and the bounds (when `bounded`).
struct block_tail {
  const float* bias = nullptr;  // 4 values, the group's
  bool bounded = false;
  float low = 0.0f;
  float high = 0.0f;
};

// The sums of one block: `count` (1 to 4) output channels by V vectors of eight positions (the
// first lanes of one vector that `mask` keeps when Masked). `w` holds the group's weights
// [channel][tap][4]; out[o] is channel o's output at the block's first position.
template <int V, bool Masked>
__attribute__((target("avx2,fma"))) void row_block(const float* src, std::int64_t row, std::int64_t channels,
                                                   std::int64_t taps, const std::int64_t* at, const float* w,
                                                   __m256i mask, const block_tail& tail, int count,
                                                   float* const* out) {
  __m256 acc[group_channels][V];
#pragma GCC unroll 4
  for (int o = 0; o < group_channels; ++o)
#pragma GCC unroll 4
    for (int i = 0; i < V; ++i) acc[o][i] = _mm256_setzero_ps();
  for (std::int64_t c = 0; c < channels; ++c) {
    const float* data = src + c * row;
    const float* wc = w + c * taps * group_channels;
    for (std::int64_t t = 0; t < taps; ++t) {
      const float* p = data + at[t];
      __m256 d[V];
#pragma GCC unroll 4
      for (int i = 0; i < V; ++i)
        d[i] = Masked ? _mm256_maskload_ps(p + 8 * i, mask) : _mm256_loadu_ps(p + 8 * i);
#pragma GCC unroll 4
      for (int o = 0; o < group_channels; ++o) {
        const __m256 weight = _mm256_broadcast_ss(wc + t * group_channels + o);
#pragma GCC unroll 4
        for (int i = 0; i < V; ++i) acc[o][i] = _mm256_fmadd_ps(weight, d[i], acc[o][i]);
      }
    }
  }
  const __m256 lo = _mm256_set1_ps(tail.low), hi = _mm256_set1_ps(tail.high);
#pragma GCC unroll 4
  for (int o = 0; o < group_channels; ++o) {
    if (o >= count) break;
    const __m256 b = tail.bias != nullptr ? _mm256_set1_ps(tail.bias[o]) : _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int i = 0; i < V; ++i) {
      __m256 v = acc[o][i];
      if (tail.bias != nullptr) v = _mm256_add_ps(v, b);
      // max and min give their second operand when either is NaN: a NaN stays NaN.
      if (tail.bounded) v = _mm256_min_ps(hi, _mm256_max_ps(lo, v));
      if (Masked) {
        _mm256_maskstore_ps(out[o] + 8 * i, mask, v);
      } else {
        _mm256_storeu_ps(out[o] + 8 * i, v);
      }
    }
  }
}

// to[k] = from[2 k] for k in [lo, hi), where from[i] may be read for i < readable.
__attribute__((target("avx2,fma"))) void every_second(const float* from, float* to, std::int64_t lo,
                                                      std::int64_t hi, std::int64_t readable) {
  std::int64_t k = lo;
  for (; k + 8 <= hi && 2 * k + 16 <= readable; k += 8) {
    const __m256 a = _mm256_loadu_ps(from + 2 * k), b = _mm256_loadu_ps(from + 2 * k + 8);
    // Lanes 0, 2 of each half of a and b, then the quarters in order.
    const __m256 even = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    _mm256_storeu_ps(to + k, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), 0xd8)));
  }
  for (; k < hi; ++k) to[k] = from[2 * k];
}

// A part's next item and the end of its items, on a cache line of their own.
struct alignas(64) part_items {
  std::atomic<std::int64_t> next{0};
  std::int64_t end = 0;
};

// Calls body(item, copy) once for each item of [0, items) on `parts` threads, `copy` a buffer of
// the thread's own. Each thread takes the items of its own contiguous part first, in order (the
// same part of the tiles as on the step before, whose data then lie in its core's cache), then
// those left in the other parts: a thread that runs slower (a processor shared with other work)
// then does fewer instead of holding the others up at the step's end.
template <typename Body>
void run_tiles_shared(std::int64_t items, std::int64_t parts, const Body& body) {
  if (parts <= 1) {
    std::vector<float> copy;
    for (std::int64_t item = 0; item < items; ++item) body(item, copy);
    return;
  }
  std::vector<part_items> shares(static_cast<std::size_t>(parts));
  for (std::int64_t k = 0; k < parts; ++k) {
    const host::split_range r = host::split_evenly(
        static_cast<std::uint64_t>(items), static_cast<std::uint64_t>(parts), static_cast<std::uint64_t>(k));
    shares[static_cast<std::size_t>(k)].next.store(static_cast<std::int64_t>(r.start),
                                                   std::memory_order_relaxed);
    shares[static_cast<std::size_t>(k)].end = static_cast<std::int64_t>(r.start + r.count);
  }
  run_parts(parts, parts, [&](std::int64_t part, std::int64_t) {
    std::vector<float> copy;
    for (std::int64_t k = 0; k < parts; ++k) {
      part_items& share = shares[static_cast<std::size_t>((part + k) % parts)];
      for (std::int64_t item = share.next.fetch_add(1, std::memory_order_relaxed); item < share.end;
           item = share.next.fetch_add(1, std::memory_order_relaxed))
        body(item, copy);
    }
  });
}

class direct_row_conv_kernel final : public kernel {
 public:
  direct_row_conv_kernel(const strided_row_geometry& g, const float* filter, std::vector<float> bias,
                         row_tail tail, kernel_ptr fallback)
      : g_(g), tail_(tail), fallback_(std::move(fallback)) {
    const std::uint64_t groups = (g.out_channels + group_channels - 1) / group_channels;
    const std::uint64_t window = g.in_channels * g.taps;
    // Group k at k * window * 4: [channel][tap][output channel of the group], zeros past the last
    // output channel.
    packed_.assign(groups * window * group_channels, 0.0f);
    for (std::uint64_t o = 0; o < g.out_channels; ++o)
      for (std::uint64_t k = 0; k < window; ++k)
        packed_[(o / group_channels * window + k) * group_channels + o % group_channels] =
            filter[o * window + k];
    if (!bias.empty()) {
      bias_.assign(groups * group_channels, 0.0f);
      std::copy(bias.begin(), bias.end(), bias_.begin());
    }
    // Tap t reads position p * stride + offset_t for output p: quotient q_t and remainder r_t by
    // the stride.
    const auto stride = static_cast<std::int64_t>(g.stride);
    for (std::uint64_t t = 0; t < g.taps; ++t) {
      const std::int64_t offset = static_cast<std::int64_t>(t * g.dilation) - g.padding_begin;
      quotients_.push_back(floor_div(offset, stride));
      remainders_.push_back(offset - quotients_.back() * stride);
      in_place_.push_back(static_cast<std::int64_t>(t * g.dilation));
    }
    // A copy's rows hold a whole tile's span (and a vector more, so that rows of one channel do not
    // start on the same line offset).
    copy_row_ = (tile_columns + quotients_.back() - quotients_.front() + 7) / 8 * 8 + 8;
    for (std::uint64_t t = 0; t < g.taps; ++t)
      copy_at_.push_back(remainders_[t] * copy_row_ + quotients_[t] - quotients_.front());
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    const float* x = nullptr;
    float* y = nullptr;
    if (!row_conv_operands(g_, outputs, inputs, context, *fallback_, x, y)) return;
    const auto out_length = static_cast<std::int64_t>(g_.out_length);
    const std::int64_t tiles = (out_length + tile_columns - 1) / tile_columns;
    const std::int64_t items = static_cast<std::int64_t>(g_.batch) * tiles;
    // Parts of at least some 256 Ki multiply-adds.
    const auto per_tile =
        static_cast<std::int64_t>(tile_columns * g_.in_channels * g_.taps * g_.out_channels);
    const std::int64_t least =
        std::max<std::int64_t>(1, (std::int64_t{1} << 18) / std::max<std::int64_t>(1, per_tile));
    const std::int64_t parts = part_count(items, least, host::parallel_thread_count());
    run_tiles_shared(items, parts, [&](std::int64_t item, std::vector<float>& copy) {
      const std::int64_t n = item / tiles;
      const std::int64_t p0 = item % tiles * tile_columns;
      run_tile(x, y, n, p0, std::min(out_length, p0 + tile_columns), copy);
    });
  }

 private:
  // Output positions [p0, p1) of image n, every output channel.
  void run_tile(const float* x, float* y, std::int64_t n, std::int64_t p0, std::int64_t p1,
                std::vector<float>& copy) const {
    const auto channels = static_cast<std::int64_t>(g_.in_channels);
    const auto in_length = static_cast<std::int64_t>(g_.in_length);
    const auto stride = static_cast<std::int64_t>(g_.stride);
    const std::int64_t first = p0 * stride - g_.padding_begin;
    const std::int64_t past =
        (p1 - 1) * stride + static_cast<std::int64_t>((g_.taps - 1) * g_.dilation) - g_.padding_begin + 1;
    const float* xn = x + n * channels * in_length;
    tile_source src;
    if (stride == 1 && first >= 0 && past <= in_length) {
      src.base = xn + first;
      src.row = in_length;
      src.at = in_place_.data();
    } else {
      // Row (c, r) of the copy holds position (p0 + q_min + k) * stride + r of channel c at k, zero
      // outside the data.
      const std::int64_t q_min = quotients_.front();
      const std::int64_t span = p1 - p0 + quotients_.back() - q_min;
      const std::int64_t row = copy_row_;
      copy.resize(static_cast<std::size_t>(channels * stride * row));
      for (std::int64_t c = 0; c < channels; ++c) {
        const float* from = xn + c * in_length;
        for (std::int64_t r = 0; r < stride; ++r) {
          float* to = copy.data() + (c * stride + r) * row;
          const std::int64_t at = (p0 + q_min) * stride + r;
          const std::int64_t lo = std::min(span, at >= 0 ? 0 : ceil_div(-at, stride));
          const std::int64_t hi =
              std::max(lo, std::min(span, at >= in_length ? 0 : ceil_div(in_length - at, stride)));
          std::fill(to, to + lo, 0.0f);
          if (stride == 1) {
            std::copy(from + at + lo, from + at + hi, to + lo);
          } else if (stride == 2) {
            every_second(from + at, to, lo, hi, in_length - at);
          } else {
            for (std::int64_t k = lo; k < hi; ++k) to[k] = from[at + k * stride];
          }
          std::fill(to + hi, to + span, 0.0f);
        }
      }
      src.base = copy.data();
      src.row = stride * row;
      src.at = copy_at_.data();
    }
    run_blocks(src, y + n * static_cast<std::int64_t>(g_.out_channels * g_.out_length), p0, p1);
  }

  __attribute__((target("avx2,fma"))) void run_blocks(const tile_source& src, float* yn, std::int64_t p0,
                                                      std::int64_t p1) const {
    const auto channels = static_cast<std::int64_t>(g_.in_channels);
    const auto taps = static_cast<std::int64_t>(g_.taps);
    const auto outs = static_cast<std::int64_t>(g_.out_channels);
    const auto out_length = static_cast<std::int64_t>(g_.out_length);
    // Group first / 4's weights start at (first / 4) * channels * taps * 4 values.
    const std::int64_t window = channels * taps;
    const __m256i all = _mm256_set1_epi32(-1);
    block_tail tail;
    tail.bounded = tail_.what == row_tail::kind::bounds;
    tail.low = tail_.low;
    tail.high = tail_.high;
    const std::int64_t n = p1 - p0;
    // A tile's data stay in the core's first cache while each group's weights run over them.
    for (std::int64_t first = 0; first < outs; first += group_channels) {
      const auto count = static_cast<int>(std::min(group_channels, outs - first));
      const float* w = packed_.data() + first * window;
      tail.bias = bias_.empty() ? nullptr : bias_.data() + first;
      float* at[group_channels];
      const auto place = [&](std::int64_t j) {
        for (int o = 0; o < count; ++o) at[o] = yn + (first + o) * out_length + p0 + j;
      };
      std::int64_t j = 0;
      for (; j + block_columns <= n; j += block_columns) {
        place(j);
        row_block<block_vectors, false>(src.base + j, src.row, channels, taps, src.at, w, all, tail, count,
                                        at);
      }
      if (j + 16 <= n) {
        place(j);
        row_block<2, false>(src.base + j, src.row, channels, taps, src.at, w, all, tail, count, at);
        j += 16;
      }
      if (j + 8 <= n) {
        place(j);
        row_block<1, false>(src.base + j, src.row, channels, taps, src.at, w, all, tail, count, at);
        j += 8;
      }
      if (j < n) {
        // The last positions: lanes past the row are neither read nor written.
        place(j);
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - j)),
                                                _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        row_block<1, true>(src.base + j, src.row, channels, taps, src.at, w, mask, tail, count, at);
      }
    }
  }

  strided_row_geometry g_;
  std::vector<float> packed_;
  std::vector<float> bias_;
  row_tail tail_;
  kernel_ptr fallback_;
  std::vector<std::int64_t> quotients_;
  std::vector<std::int64_t> remainders_;
  std::vector<std::int64_t> in_place_;
  std::int64_t copy_row_ = 0;
  std::vector<std::int64_t> copy_at_;
};

}  // namespace

bool direct_row_conv_fits(const strided_row_geometry& g) {
  if (!has_avx2_fma() || g.batch == 0 || g.in_channels == 0 || g.out_channels == 0 || g.taps == 0 ||
      g.in_length == 0 || g.out_length == 0 || g.stride == 0 || g.dilation == 0 || g.padding_begin < 0 ||
      g.in_channels > most_tile_values || g.taps > most_tile_values || g.stride > most_tile_values ||
      g.dilation > most_tile_values)
    return false;
  // The data a tile reads, by phases of the step, and the weights.
  const std::uint64_t span = tile_columns + (g.taps - 1) * g.dilation / g.stride + 1;
  return g.in_channels * g.stride * span <= most_tile_values &&
         g.out_channels * g.in_channels * g.taps <= most_weights;
}

kernel_ptr make_direct_row_conv_kernel(const strided_row_geometry& g, const float* filter,
                                       std::vector<float> bias, row_tail tail, kernel_ptr fallback) {
  if (!direct_row_conv_fits(g) || !bounds_at_most(tail) || filter == nullptr || fallback == nullptr ||
      (!bias.empty() && bias.size() != g.out_channels))
    return nullptr;
  return std::make_unique<direct_row_conv_kernel>(g, filter, std::move(bias), tail, std::move(fallback));
}

}  // namespace inferium::compute::dnnl_conv
