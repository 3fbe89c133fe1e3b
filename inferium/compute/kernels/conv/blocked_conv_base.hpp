#pragma once
// What the kernels of blocked_conv_kernels.hpp share (winograd_conv_kernels.cpp: Winograd;
// pointwise_conv_kernels.cpp: the 1x1 products and the dilated window's taps;
// blocked_direct_kernels.cpp: the direct and the grouped 3x3 convolutions): the access to 8 channels of a
// position in each layout, the products of rows by 16 output channels, the packed filters, and the base of
// the kernels, which holds the shape, the bias and the steps and finishes and writes the sums.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/bounds_avx2.hpp"
#include "inferium/compute/kernels/clamped_ramp_avx2.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/exp_avx512.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {

inline constexpr std::int64_t group_tiles = 6;  // patches (or pixels) of one product block
inline constexpr std::int64_t block_out = 16;   // output channels of one product block

// A kernel's packed filter, made once by the first `ensure`: where the kernel is made, or at its
// first run, so that the kernel of crowded runs holds no packing in a process whose runs are all
// quiet (its filter, a constant of the model the plan holds, stays as it is while it lives).
template <typename T>
class packed_once {
 public:
  // `pack` gives the packing, a std::shared_ptr<T>.
  template <typename Pack>
  void ensure(const Pack& pack) const {
    std::call_once(once_, [&] { packed_ = pack(); });
  }
  // The packing, once ensure has run.
  const T* get() const { return packed_.get(); }

 private:
  mutable std::once_flag once_;
  mutable std::shared_ptr<T> packed_;
};

// Reads every cache line of floats [at, at + count) once, in a loop whose reads do not wait on one
// another, so that lines another core holds arrive many at a time.
inline void read_lines(const float* at, std::int64_t count) {
  if (count <= 0) return;
  float sum = 0.0f;
  for (std::int64_t i = 0; i < count; i += 16) sum += at[i];
  sum += at[count - 1];
  asm volatile("" : : "x"(sum));
}

// Eight floats `stride` floats apart from `at`. A gather takes 32-bit element offsets, so a stride
// whose seventh multiple does not fit in them (planes of more than about 306 million floats) is read
// one float at a time, at addresses worked out in 64 bits.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 load_strided8(const float* at,
                                                                               std::int64_t stride) {
  if (stride <= std::numeric_limits<std::int32_t>::max() / 7) {
    const __m256i step = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                            _mm256_set1_epi32(static_cast<int>(stride)));
    return _mm256_i32gather_ps(at, step, 4);
  }
  return _mm256_setr_ps(at[0], at[stride], at[2 * stride], at[3 * stride], at[4 * stride], at[5 * stride],
                        at[6 * stride], at[7 * stride]);
}

// The 8 x 8 floats of 8 rows `from` apart (8 each) written as their 8 columns, `to` apart: the 8
// channels of 8 pixels between the two layouts.
__attribute__((target("avx2,fma"))) inline void transposed8x8(const float* from, std::int64_t from_step,
                                                              float* to, std::int64_t to_step) {
  __m256 r[8], t[8], u[8];
  for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(from + k * from_step);
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
    t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
  }
  for (int k = 0; k < 8; k += 4) {
    u[k] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  for (int k = 0; k < 4; ++k) {
    _mm256_storeu_ps(to + k * to_step, _mm256_permute2f128_ps(u[k], u[k + 4], 0x20));
    _mm256_storeu_ps(to + (k + 4) * to_step, _mm256_permute2f128_ps(u[k], u[k + 4], 0x31));
  }
}

// Eight channels of one position: in the blocked layout they are adjacent, in the plain one a
// plane apart; in rows of channels (a matrix's rows) adjacent too, a row a position. `at` is the
// first channel's element.
struct channel_access {
  bool blocked = true;
  std::int64_t plane = 0;   // elements of one channel's plane (plain layout)
  std::int64_t row = 0;     // rows of channels: the elements of a row; 0 for the other layouts
  std::int64_t frames = 1;  // planes of a channel (a block) one after the other, each of an image

  __attribute__((target("avx2,fma"), always_inline)) __m256 load(const float* at) const {
    if (blocked) return _mm256_loadu_ps(at);
    return load_strided8(at, plane * frames);
  }
  __attribute__((target("avx2,fma"), always_inline)) void store(float* at, __m256 v) const {
    if (blocked) {
      _mm256_storeu_ps(at, v);
      return;
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, v);
    for (int k = 0; k < 8; ++k) at[k * plane * frames] = lanes[k];
  }
  // load and store of the plain layout's first `count` channels of 8 alone (a tensor's last
  // channels short of a whole block), the others read as zero and not written.
  __attribute__((target("avx2,fma"), always_inline)) __m256 load_first(const float* at, int count) const {
    alignas(32) float lanes[8] = {};
    for (int k = 0; k < count; ++k) lanes[k] = at[k * plane * frames];
    return _mm256_load_ps(lanes);
  }
  __attribute__((target("avx2,fma"), always_inline)) void store_first(float* at, __m256 v, int count) const {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, v);
    for (int k = 0; k < count; ++k) at[k * plane * frames] = lanes[k];
  }
  // The element offset of image `image` of a tensor of `channels` channels: of a video, image
  // n * frames + f is frame f of video n.
  std::int64_t image_start(std::int64_t image, std::int64_t channels) const {
    if (frames == 1) return image * channels * plane;  // no division on the images' common path
    return image / frames * channels * plane * frames + image % frames * plane * (blocked ? 8 : 1);
  }
  // The element offset of 8-channel block `block`, position (y, x), in one image.
  std::int64_t offset(std::int64_t block, std::int64_t y, std::int64_t x, std::int64_t width) const {
    return offset(block, y * width + x);
  }
  // The same of position `position` of the plane (row by row).
  std::int64_t offset(std::int64_t block, std::int64_t position) const {
    if (row > 0) return position * row + block * 8;
    return block * 8 * plane * frames + (blocked ? position * 8 : position);
  }
};

// The products of R rows (a group of pixels that has no second group to pair with) by B blocks of 16
// output channels at once, m[b] = v u[b] or m[b] = init[b] + v u[b] where init[b] is not null ([r][16]
// each; m[b] may be init[b]), the rows `row` floats apart, the input blocks `stride` apart, u[b]
// [depth][16]: R B sums whose multiply-adds do not wait on one another, where one block's R sums
// wait on their latency (the last pixel of a 7x7 image, 49 = 8 x 6 + 1: block by block, it took
// 13 % of a 400 to 400 channels' 1x1 convolution over 7x7 on one thread). Each output's terms are
// added in product_block's order. ahead[b], where `ahead` and it are not null, is read into the
// cache on the way, a line of 64 bytes a block.
template <int R, int B, std::int64_t Row>
__attribute__((target("avx512f"), always_inline)) inline void blocks_product_rows_avx512(
    const float* v, std::int64_t row, std::int64_t stride, const float* const* u, std::int64_t blocks,
    float* const* m, const float* const* init, const float* const* ahead) {
  if constexpr (Row != 0) row = Row;
  __m512 acc[B][R];
  const float* w_at[B];
#pragma GCC unroll 4
  for (int b = 0; b < B; ++b) {
    w_at[b] = u[b];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r)
      acc[b][r] =
          init != nullptr && init[b] != nullptr ? _mm512_loadu_ps(init[b] + r * 16) : _mm512_setzero_ps();
  }
  for (std::int64_t block = 0; block < blocks; ++block, v += stride) {
    if (ahead != nullptr)
      for (int b = 0; b < B; ++b)
        if (ahead[b] != nullptr)
          _mm_prefetch(reinterpret_cast<const char*>(ahead[b] + block * 16), _MM_HINT_T0);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      __m512 w[B];
#pragma GCC unroll 4
      for (int b = 0; b < B; ++b) w[b] = _mm512_loadu_ps(w_at[b] + k * 16);
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        const __m512 x = _mm512_set1_ps(v[r * row + k]);
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) acc[b][r] = _mm512_fmadd_ps(x, w[b], acc[b][r]);
      }
    }
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) w_at[b] += 128;
  }
#pragma GCC unroll 4
  for (int b = 0; b < B; ++b)
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) _mm512_storeu_ps(m[b] + r * 16, acc[b][r]);
}
template <int R, int B>
__attribute__((target("avx512f"), noinline)) void blocks_product_avx512(
    const float* v, std::int64_t row, std::int64_t stride, const float* const* u, std::int64_t blocks,
    float* const* m, const float* const* init, const float* const* ahead) {
  if (row == 8)
    blocks_product_rows_avx512<R, B, 8>(v, row, stride, u, blocks, m, init, ahead);
  else
    blocks_product_rows_avx512<R, B, 0>(v, row, stride, u, blocks, m, init, ahead);
}
// The products of add_product_blocks below of 16 output channels (V = 2) at AVX-512's width: the sums `sums`
// of row r at [r][16], one register a row, each output's terms added in the same order; those of
// blocks_product_avx512 above of one block, added to the sums as they are.
template <int R>
// Of the blocked layout (rows 8 floats apart) each product runs with the distance known: every
// broadcast reads at a fixed offset from one pointer, where a distance known at run time took an
// address register a row, more than there are, and reloads from the stack in the inner loop (1x1
// convolutions of 32 to 32 channels over 112x112 took 187-196 us on one thread so, 168-172 now;
// PointNet's 128 to 1,024 over 1,024 points 1,291-1,325, 1,166-1,240).
__attribute__((target("avx512f"), noinline)) void add_product_rows_avx512(float* sums, const float* v,
                                                                          std::int64_t row,
                                                                          std::int64_t stride, const float* u,
                                                                          std::int64_t blocks,
                                                                          const float* ahead) {
  float* const m[1] = {sums};
  const float* const init[1] = {sums};
  const float* const filter[1] = {u};
  const float* const reads[1] = {ahead};
  if (row == 8)
    blocks_product_rows_avx512<R, 1, 8>(v, row, stride, filter, blocks, m, init, reads);
  else
    blocks_product_rows_avx512<R, 1, 0>(v, row, stride, filter, blocks, m, init, reads);
}

using blocks_function = void (*)(const float*, std::int64_t, std::int64_t, const float* const*, std::int64_t,
                                 float* const*, const float* const*, const float* const*);
// Of internal linkage, as `products` below: an inline variable template is a unique symbol, which
// keeps the library from unloading.
template <int B>
static constexpr blocks_function blocks_products_of[group_tiles + 1] = {nullptr,
                                                                        blocks_product_avx512<1, B>,
                                                                        blocks_product_avx512<2, B>,
                                                                        blocks_product_avx512<3, B>,
                                                                        blocks_product_avx512<4, B>,
                                                                        blocks_product_avx512<5, B>,
                                                                        blocks_product_avx512<6, B>};
// blocks_product_avx512 of R rows (1 to 6) by B blocks (2 to 4): blocks_products[B][R].
static constexpr const blocks_function* blocks_products[5] = {nullptr, nullptr, blocks_products_of<2>,
                                                              blocks_products_of<3>, blocks_products_of<4>};

// Two products of 6 rows by the same 16 output channels at AVX-512's width, m0 = v0 u and m1 = v1 u,
// or m0 = init0 + v0 u and m1 = init1 + v1 u where those are not null (two groups of patches of one
// point, two groups of pixels): twelve sums in registers, each weight read once for both, where one
// product's six sums wait on the multiply-adds' latency. Each output's terms are added in
// product_block's order. `ahead0` and `ahead1`, when not null, are read into the cache on the way,
// a line of 64 bytes of each a block.
// pair_product_avx512's products of `blocks` blocks added to the sums a and b in registers as they are.
template <std::int64_t Row>
__attribute__((target("avx512f"), always_inline)) inline void pair_add_rows_avx512(
    __m512 (&a)[6], __m512 (&b)[6], const float* v0, const float* v1, std::int64_t row, std::int64_t stride,
    const float* u, std::int64_t blocks, const float* ahead0, const float* ahead1) {
  if constexpr (Row != 0) row = Row;
  for (std::int64_t block = 0; block < blocks; ++block, v0 += stride, v1 += stride, u += 128) {
    if (ahead0 != nullptr) _mm_prefetch(reinterpret_cast<const char*>(ahead0 + block * 16), _MM_HINT_T0);
    if (ahead1 != nullptr) _mm_prefetch(reinterpret_cast<const char*>(ahead1 + block * 16), _MM_HINT_T0);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      const __m512 w = _mm512_loadu_ps(u + k * 16);
#pragma GCC unroll 6
      for (int r = 0; r < 6; ++r) {
        a[r] = _mm512_fmadd_ps(_mm512_set1_ps(v0[r * row + k]), w, a[r]);
        b[r] = _mm512_fmadd_ps(_mm512_set1_ps(v1[r * row + k]), w, b[r]);
      }
    }
  }
}
__attribute__((target("avx512f"), always_inline)) inline void pair_add_avx512(
    __m512 (&a)[6], __m512 (&b)[6], const float* v0, const float* v1, std::int64_t row, std::int64_t stride,
    const float* u, std::int64_t blocks, const float* ahead0, const float* ahead1) {
  if (row == 8)
    pair_add_rows_avx512<8>(a, b, v0, v1, row, stride, u, blocks, ahead0, ahead1);
  else
    pair_add_rows_avx512<0>(a, b, v0, v1, row, stride, u, blocks, ahead0, ahead1);
}

// pair_product_avx512's sums, a and b, in registers.
__attribute__((target("avx512f"), always_inline)) inline void pair_sums_avx512(
    __m512 (&a)[6], __m512 (&b)[6], const float* v0, const float* v1, std::int64_t row, std::int64_t stride,
    const float* u, std::int64_t blocks, const float* init0, const float* init1, const float* ahead0,
    const float* ahead1) {
#pragma GCC unroll 6
  for (int r = 0; r < 6; ++r) {
    a[r] = init0 != nullptr ? _mm512_loadu_ps(init0 + r * 16) : _mm512_setzero_ps();
    b[r] = init1 != nullptr ? _mm512_loadu_ps(init1 + r * 16) : _mm512_setzero_ps();
  }
  pair_add_avx512(a, b, v0, v1, row, stride, u, blocks, ahead0, ahead1);
}

__attribute__((target("avx512f"), noinline)) inline void pair_product_avx512(
    const float* v0, const float* v1, std::int64_t row, std::int64_t stride, const float* u,
    std::int64_t blocks, float* m0, float* m1, const float* init0 = nullptr, const float* init1 = nullptr,
    const float* ahead0 = nullptr, const float* ahead1 = nullptr) {
  __m512 a[6], b[6];
  pair_sums_avx512(a, b, v0, v1, row, stride, u, blocks, init0, init1, ahead0, ahead1);
#pragma GCC unroll 6
  for (int r = 0; r < 6; ++r) {
    _mm512_storeu_ps(m0 + r * 16, a[r]);
    _mm512_storeu_ps(m1 + r * 16, b[r]);
  }
}

// The pair products of v0 and v1 by two blocks of 16 output channels at once, u0's and u1's: m[0] =
// v0 u0, m[1] = v1 u0, m[2] = v0 u1, m[3] = v1 u1, each added to init[q] where that is not null,
// ahead[q] read into the cache on the way as pair_product_avx512 reads its own. Twenty-four sums in
// registers, each broadcast value taken by two multiply-adds: the pair's one a multiply-add left
// the multiply pipes short of their peak (12 pixels by 16 channels ran at 180 GFLOP/s a core here,
// 12 by 32 at 205). Each output's terms are added in product_block's order.
// quad_product_avx512's products of `blocks` blocks added to the sums s[q] in registers as they are.
template <std::int64_t Row>
__attribute__((target("avx512f"), always_inline)) inline void quad_add_rows_avx512(
    __m512 (&s)[4][6], const float* v0, const float* v1, std::int64_t row, std::int64_t stride,
    const float* u0, const float* u1, std::int64_t blocks, const float* const* ahead) {
  if constexpr (Row != 0) row = Row;
  for (std::int64_t block = 0; block < blocks; ++block, v0 += stride, v1 += stride) {
    if (ahead != nullptr)
      for (int q = 0; q < 4; ++q)
        if (ahead[q] != nullptr)
          _mm_prefetch(reinterpret_cast<const char*>(ahead[q] + block * 16), _MM_HINT_T0);
          // The channels of a block one at a time: unrolled over them too, the compiler moved sums from
          // register to register between the multiply-adds (a tenth of the instructions), and 1x1
          // convolutions of 32 to 32 channels over 112x112 took 147 us on one thread against 138, of 400
          // to 400 over 7x7 16.0 on eight threads against 14.5.
#pragma GCC unroll 1
    for (int k = 0; k < 8; ++k) {
      const __m512 w0 = _mm512_loadu_ps(u0 + k * 16), w1 = _mm512_loadu_ps(u1 + k * 16);
#pragma GCC unroll 6
      for (int r = 0; r < 6; ++r) {
        const __m512 x0 = _mm512_set1_ps(v0[r * row + k]), x1 = _mm512_set1_ps(v1[r * row + k]);
        s[0][r] = _mm512_fmadd_ps(x0, w0, s[0][r]);
        s[1][r] = _mm512_fmadd_ps(x1, w0, s[1][r]);
        s[2][r] = _mm512_fmadd_ps(x0, w1, s[2][r]);
        s[3][r] = _mm512_fmadd_ps(x1, w1, s[3][r]);
      }
    }
    u0 += 128;
    u1 += 128;
  }
}
__attribute__((target("avx512f"), always_inline)) inline void quad_add_avx512(
    __m512 (&s)[4][6], const float* v0, const float* v1, std::int64_t row, std::int64_t stride,
    const float* u0, const float* u1, std::int64_t blocks, const float* const* ahead) {
  if (row == 8)
    quad_add_rows_avx512<8>(s, v0, v1, row, stride, u0, u1, blocks, ahead);
  else
    quad_add_rows_avx512<0>(s, v0, v1, row, stride, u0, u1, blocks, ahead);
}

// quad_product_avx512's sums, s[q], in registers.
__attribute__((target("avx512f"), always_inline)) inline void quad_sums_avx512(
    __m512 (&s)[4][6], const float* v0, const float* v1, std::int64_t row, std::int64_t stride,
    const float* u0, const float* u1, std::int64_t blocks, const float* const* init,
    const float* const* ahead) {
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q)
#pragma GCC unroll 6
    for (int r = 0; r < 6; ++r)
      s[q][r] = init[q] != nullptr ? _mm512_loadu_ps(init[q] + r * 16) : _mm512_setzero_ps();
  quad_add_avx512(s, v0, v1, row, stride, u0, u1, blocks, ahead);
}

// The lower 8 lanes of v, the register's lower half as it is (the intrinsic's cast warns on GCC 12).
__attribute__((target("avx512f"), always_inline)) inline __m256 lower_lanes512(__m512 v) {
  return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
}

// quad_sums_avx512 of a second block of the last 8 output channels alone (u1 [depth][8]), its sums
// t in the lower halves' width, each broadcast value's lower half taken by its multiply-add; no
// earlier sums. (Of the second block's weights widened by zeros, taking whole registers, MobileNet
// v2 took 3 % longer on one thread.)
template <std::int64_t Row>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline void quad_half_sums_rows_avx512(
    __m512 (&s)[2][6], __m256 (&t)[2][6], const float* v0, const float* v1, std::int64_t row,
    std::int64_t stride, const float* u0, const float* u1, std::int64_t blocks, const float* const* ahead) {
  if constexpr (Row != 0) row = Row;
#pragma GCC unroll 6
  for (int r = 0; r < 6; ++r) {
    s[0][r] = s[1][r] = _mm512_setzero_ps();
    t[0][r] = t[1][r] = _mm256_setzero_ps();
  }
  for (std::int64_t block = 0; block < blocks; ++block, v0 += stride, v1 += stride, u0 += 128, u1 += 64) {
    for (int q = 0; q < 4; ++q) {
      if (ahead[q] != nullptr)
        _mm_prefetch(reinterpret_cast<const char*>(ahead[q] + block * 16), _MM_HINT_T0);
    }
    // A channel at a time, as quad_add_rows_avx512 goes (MnasNet's 72 to 24 channels over 56x56
    // took 68.5 us on one thread unrolled, 66 so).
#pragma GCC unroll 1
    for (int k = 0; k < 8; ++k) {
      const __m512 w0 = _mm512_loadu_ps(u0 + k * 16);
      const __m256 w1 = _mm256_loadu_ps(u1 + k * 8);
#pragma GCC unroll 6
      for (int r = 0; r < 6; ++r) {
        const __m512 x0 = _mm512_set1_ps(v0[r * row + k]), x1 = _mm512_set1_ps(v1[r * row + k]);
        s[0][r] = _mm512_fmadd_ps(x0, w0, s[0][r]);
        s[1][r] = _mm512_fmadd_ps(x1, w0, s[1][r]);
        t[0][r] = _mm256_fmadd_ps(lower_lanes512(x0), w1, t[0][r]);
        t[1][r] = _mm256_fmadd_ps(lower_lanes512(x1), w1, t[1][r]);
      }
    }
  }
}

__attribute__((target("avx512f,avx2,fma"), always_inline)) inline void quad_half_sums_avx512(
    __m512 (&s)[2][6], __m256 (&t)[2][6], const float* v0, const float* v1, std::int64_t row,
    std::int64_t stride, const float* u0, const float* u1, std::int64_t blocks, const float* const* ahead) {
  if (row == 8)
    quad_half_sums_rows_avx512<8>(s, t, v0, v1, row, stride, u0, u1, blocks, ahead);
  else
    quad_half_sums_rows_avx512<0>(s, t, v0, v1, row, stride, u0, u1, blocks, ahead);
}

__attribute__((target("avx512f"), noinline)) inline void quad_product_avx512(
    const float* v0, const float* v1, std::int64_t row, std::int64_t stride, const float* u0, const float* u1,
    std::int64_t blocks, float* const* m, const float* const* init, const float* const* ahead) {
  __m512 s[4][6];
  quad_sums_avx512(s, v0, v1, row, stride, u0, u1, blocks, init, ahead);
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q)
#pragma GCC unroll 6
    for (int r = 0; r < 6; ++r) _mm512_storeu_ps(m[q] + r * 16, s[q][r]);
}

// Rows R (patches, pixels) x 8 V output channels of one product: m = v u, or m += v u when
// `Add`. `v` holds, for each block of 8 input channels, the R rows' 8 channels, the rows `row`
// floats apart; the blocks lie `stride` floats apart. u is [depth][8 V]. A product taken in runs
// of blocks, each adding to the last, rounds as the whole one: m holds the sums as floats.
// `ahead`, when not null, is read into the cache on the way, one line of 64 bytes a block: what a
// later product will take from memory.
// The sums of product_block, acc[r * V + h] for row r and block of 8 output channels h: `blocks`
// blocks of its product added to them.
template <int R, int V>
__attribute__((target("avx2,fma"), always_inline)) inline void add_product_blocks(
    __m256* acc, const float* v, std::int64_t row, std::int64_t stride, const float* u, std::int64_t blocks,
    const float* ahead) {
  if constexpr (V == 2) {
    if (has_avx512()) {
      // Through a copy: the accumulators' own address taken would keep them in memory on the AVX2
      // path too.
      alignas(64) float sums[R * 16];
#pragma GCC unroll 12
      for (int i = 0; i < R * 2; ++i) _mm256_store_ps(sums + i * 8, acc[i]);
      add_product_rows_avx512<R>(sums, v, row, stride, u, blocks, ahead);
#pragma GCC unroll 12
      for (int i = 0; i < R * 2; ++i) acc[i] = _mm256_load_ps(sums + i * 8);
      return;
    }
  }
  for (std::int64_t block = 0; block < blocks; ++block, v += stride) {
    if (ahead != nullptr) _mm_prefetch(reinterpret_cast<const char*>(ahead + block * 16), _MM_HINT_T0);
    for (int k = 0; k < 8; ++k, u += 8 * V) {
      __m256 w[V];
      for (int h = 0; h < V; ++h) w[h] = _mm256_loadu_ps(u + 8 * h);
#pragma GCC unroll 6
      for (int r = 0; r < R; ++r) {
        const __m256 b = _mm256_broadcast_ss(v + r * row + k);
        for (int h = 0; h < V; ++h) acc[r * V + h] = _mm256_fmadd_ps(b, w[h], acc[r * V + h]);
      }
    }
  }
}

template <int R, int V, bool Add = false>
__attribute__((target("avx2,fma"))) void product_block(const float* v, std::int64_t row, std::int64_t stride,
                                                       const float* u, std::int64_t blocks, float* m,
                                                       const float* ahead) {
  if constexpr (V == 2) {
    if (has_avx512()) {
      // m holds row r's 16 sums at [r][16].
      if constexpr (!Add) std::fill(m, m + R * 16, 0.0f);
      add_product_rows_avx512<R>(m, v, row, stride, u, blocks, ahead);
      return;
    }
  }
  // The loops over the rows are unrolled so that the accumulators stay in registers.
  __m256 acc[R * V];
#pragma GCC unroll 12
  for (int i = 0; i < R * V; ++i) acc[i] = Add ? _mm256_loadu_ps(m + i * 8) : _mm256_setzero_ps();
  add_product_blocks<R, V>(acc, v, row, stride, u, blocks, ahead);
#pragma GCC unroll 12
  for (int i = 0; i < R * V; ++i) _mm256_storeu_ps(m + i * 8, acc[i]);
}

using product_function = void (*)(const float*, std::int64_t, std::int64_t, const float*, std::int64_t,
                                  float*, const float*);
template <int V, bool Add = false>
static constexpr product_function products[group_tiles + 1] = {nullptr,
                                                               product_block<1, V, Add>,
                                                               product_block<2, V, Add>,
                                                               product_block<3, V, Add>,
                                                               product_block<4, V, Add>,
                                                               product_block<5, V, Add>,
                                                               product_block<6, V, Add>};

// The 1x1 filter of `out` by `in` channels, output channel o's weight of input channel i at
// filter[o * out_stride + i * in_stride], as the 1x1 products of `depth` input channels read it
// ([16-channel block][input channel][16], a last block of 8 channels as [input channel][8]), the
// weights of the inputs past `in` zero, and of the outputs from `filled` on where it is given (a
// filter of fewer outputs than whole blocks). The blocks are written over the calling thread's
// OpenMP threads, parts of at least a megabyte: the matrices of a transformer (ViT-B/16's 330 MB)
// took a fifth of its plan's build on one thread.
inline void pack_pointwise(const float* filter, std::int64_t out, std::int64_t in, std::int64_t depth,
                           std::int64_t out_stride, std::int64_t in_stride, float* u,
                           std::int64_t filled = -1) {
  if (filled < 0) filled = out;
  const std::int64_t blocks = (out + block_out - 1) / block_out;
  const std::int64_t least =
      std::max<std::int64_t>(1, (std::int64_t{1} << 18) / std::max<std::int64_t>(1, depth * block_out));
  parallel_parts(blocks, least, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t j = begin; j < end; ++j) {
      const std::int64_t width = std::min(block_out, out - j * block_out);
      for (std::int64_t o = j * block_out; o < j * block_out + width; ++o)
        for (std::int64_t i = 0; i < depth; ++i)
          u[j * depth * block_out + i * width + o % block_out] =
              i < in && o < filled ? filter[o * out_stride + i * in_stride] : 0.0f;
    }
  });
}

// The bands of output rows that a run cuts an image of `rows` output rows into, `items` items a
// band, on the calling thread's thread count: `least` on one thread; on several the fewest from
// `least` on, of at least 2 rows each, whose items keep the threads busy alike (items a thread
// within 10 % of the same), or else the busiest.
inline std::int64_t balanced_bands(std::int64_t items, std::int64_t rows, std::int64_t least) {
  const std::int64_t threads = host::parallel_thread_count();
  if (threads == 1) return least;
  std::int64_t best = least;
  double best_share = 0.0;
  for (std::int64_t bands = least; bands <= std::max(least, rows / 2); ++bands) {
    const std::int64_t all = items * bands, rounds = (all + threads - 1) / threads;
    const double share = static_cast<double>(all) / static_cast<double>(rounds * threads);
    if (share >= 0.9) return bands;
    if (share > best_share) best = bands, best_share = share;
  }
  return best;
}

// The steps that a sum of the blocked layout may take in its registers (light_sum_steps_): relus,
// clamps and an added tensor.
inline bool finishes_in_registers(const conv_step& step) {
  return step.what == conv_step::kind::relu || step.what == conv_step::kind::clamp ||
         step.what == conv_step::kind::add_tensor;
}

// What the kernels of this file share: the shape, the bias and steps, and the layouts they name
// for the data, the output and the added tensor (fused_sum_kernel keeps which the plan chose).
class blocked_conv_kernel : public fused_sum_kernel {
 public:
  blocked_conv_kernel(const conv_shape& s, std::vector<float> bias, std::vector<conv_step> steps,
                      std::size_t input_count, kernel_ptr fallback)
      : fallback_(std::move(fallback)),
        s_(s),
        out_height_(s.out_height()),
        out_width_(s.out_width()),
        bias_(std::move(bias)),
        steps_(std::move(steps)) {
    input_count_ = input_count;
    // A bias of whole blocks: of channels short of a last whole block (take_part_blocks), those past
    // it zero.
    bias_.resize(static_cast<std::size_t>(s_.out_channels), 0.0f);
    for (const conv_step& step : steps_) {
      if (step.what == conv_step::kind::add_tensor) adds_tensor_ = true;
      if (step.what != conv_step::kind::relu && step.what != conv_step::kind::clamp &&
          step.what != conv_step::kind::swish && step.what != conv_step::kind::hard_swish &&
          step.what != conv_step::kind::hard_sigmoid_gate && step.what != conv_step::kind::add_tensor)
        wide_steps_ = false;
      if (step.what != conv_step::kind::relu && step.what != conv_step::kind::clamp) light_steps_ = false;
      if (!finishes_in_registers(step)) light_sum_steps_ = false;
    }
    const dnnl::memory::dims out = tensor_dims(s_, s_.out_channels, s_.out_height(), s_.out_width());
    output_shape_.assign(out.begin(), out.end());
    in_layout_ = blocked_layout_of(tensor_dims(s_, s_.in_channels, s_.height, s_.width));
    out_layout_ = blocked_layout_of(out);
  }

  std::string native_output_layout() const override { return rows_ ? std::string() : out_layout_; }
  // Of an output short of a whole last block (take_part_blocks), the blocked layout pads the block.
  std::uint64_t native_output_bytes() const override {
    if (out_filled_ == s_.out_channels) return 0;
    std::uint64_t floats = 1;
    for (const dnnl::memory::dim d : tensor_dims(s_, s_.out_channels, out_height_, out_width_))
      floats *= static_cast<std::uint64_t>(d);
    return floats * sizeof(float);
  }
  std::string native_input_layout(std::size_t index) const override {
    if (rows_) return {};
    if (index == 0) return in_layout_;
    if (is_added(index)) return out_layout_;
    return {};
  }

  // Of a shape whose channels the kernel's rounds up to whole blocks of 8: the data's and the
  // output's own channel counts. In the plain layout the data is copied into blocks, its missing
  // channels zero, and the output's channels past its own are not written; in the blocked one
  // (whose last block is padded, the padding zero) the data is read where it is, its padding
  // times zero weights, and the output's padding written zero: its sums are, and the steps keep
  // a zero (else the output is of the plain layout alone).
  void take_part_blocks(std::int64_t in_channels, std::int64_t out_channels) {
    in_filled_ = in_channels;
    out_filled_ = out_channels;
    const dnnl::memory::dims out = tensor_dims(s_, out_channels, out_height_, out_width_);
    output_shape_.assign(out.begin(), out.end());
    in_layout_ = blocked_layout_of(tensor_dims(s_, in_channels, s_.height, s_.width));
    out_layout_ = steps_keep_zero() ? blocked_layout_of(out) : std::string();
  }

  // Of channels short of a whole last block, the kernel's shape of whole blocks (take_part_blocks).
  static conv_shape whole_blocks(conv_shape s) {
    s.in_channels = (s.in_channels + 7) / 8 * 8;
    s.out_channels = (s.out_channels + 7) / 8 * 8;
    return s;
  }

  // Whether the steps take a sum of zero (with an added value of zero) to zero.
  bool steps_keep_zero() const {
    for (const conv_step& step : steps_)
      if (step.what == conv_step::kind::clamp && (step.low > 0.0f || step.high < 0.0f)) return false;
    return true;
  }

  // The data, the output and the added tensor as rows of channels, a row a position (a matrix
  // product's operands), of the node's result shape `output`; no other layout then.
  void take_rows(const core::static_shape& output) {
    rows_ = true;
    output_shape_ = output;
  }

 protected:
  // The dimensions of a tensor of the shape `s` of these channels, height and width: of videos,
  // [videos, channels, frames, height, width] (of frames folded into the height, height /
  // frame_rows frames); of a 1-D convolution, [batch, channels, width].
  static dnnl::memory::dims tensor_dims(const conv_shape& s, std::int64_t channels, std::int64_t height,
                                        std::int64_t width) {
    if (s.frame_rows > 0) return {s.batch, channels, height / s.frame_rows, s.frame_rows, width};
    dnnl::memory::dims d{s.batch / s.frames, channels, height, width};
    if (s.frames > 1) d.insert(d.begin() + 2, s.frames);
    if (s.line) d.erase(d.begin() + 2);
    return d;
  }

  // The name of the blocked layout (8 channels a block) of a tensor of these dimensions (of an
  // image, a video or a line).
  static std::string blocked_layout_of(const dnnl::memory::dims& dims) {
    const auto tag = dims.size() == 5   ? dnnl::memory::format_tag::nCdhw8c
                     : dims.size() == 3 ? dnnl::memory::format_tag::nCw8c
                                        : dnnl::memory::format_tag::nChw8c;
    return native_layout_of(dense_f32(dims), dnnl::memory::desc(dims, dnnl::memory::data_type::f32, tag));
  }

  // Plain data [images][channels][positions] in the blocked layout [images][blocks][positions][8]
  // (the channels in whole blocks of 8, those past the data's zero), in the calling thread's buffer,
  // over the run's threads in parts of 8 KiB at least: on the calling thread alone, ShuffleNet v2's
  // 1x1 convolutions after its shuffles spent 130 us each on it with the team waiting.
  static const float* blocked_copy(const float* x, std::int64_t images, std::int64_t channels,
                                   std::int64_t positions) {
    const std::int64_t per_image = (channels + 7) / 8, blocks = images * per_image;
    auto* blocked = static_cast<float*>(
        thread_buffer(buffer_slot::source, static_cast<std::size_t>(blocks * 8 * positions) * 4));
    parallel_parts(blocks, std::max<std::int64_t>(1, 256 / positions),
                   [&](std::int64_t begin, std::int64_t end) {
                     for (std::int64_t b = begin; b < end; ++b)
                       block_of_planes(x, b / per_image, b % per_image * 8, channels, positions,
                                       blocked + b * 8 * positions);
                   });
    return blocked;
  }

  // Channels [first, first + 8) of image n of plain data (those from `channels` on zero) into `to`,
  // [position][8].
  __attribute__((target("avx2,fma"))) static void block_of_planes(const float* x, std::int64_t n,
                                                                  std::int64_t first, std::int64_t channels,
                                                                  std::int64_t positions, float* to) {
    const std::int64_t lanes = std::min<std::int64_t>(8, channels - first);
    const float* from = x + (n * channels + first) * positions;
    std::int64_t p = 0;
    if (lanes == 8)
      for (; p + 8 <= positions; p += 8) transposed8x8(from + p, positions, to + p * 8, 8);
    for (; p < positions; ++p)
      for (std::int64_t l = 0; l < 8; ++l) to[p * 8 + l] = l < lanes ? from[l * positions + p] : 0.0f;
  }

  // The output of a run over dense tensors, or null when the fallback has run it.
  float* dense_output(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const {
    core::tensor_handle* dense_out =
        dense_output_or_fallback(outputs, inputs, input_count_, output_shape_, fallback_.get(), context);
    if (dense_out == nullptr) return nullptr;
    return static_cast<float*>(core::tensor_handle_data(*dense_out));
  }
  const float* added_tensor(const tensor_list& inputs) const {
    return static_cast<const float*>(added_data(inputs));
  }
  channel_access access(bool native) const {
    if (rows_) return channel_access{true, s_.height * s_.width, s_.in_channels};
    return channel_access{native, s_.height * s_.width, 0, s_.frames};
  }
  channel_access out_access(bool native) const {
    if (rows_) return channel_access{true, out_height_ * out_width_, s_.out_channels};
    return channel_access{native, out_height_ * out_width_, 0, s_.frames};
  }

  // The sums with the bias and the steps, written, for `count` values of `image` at once, a step at
  // a time over all of them: value i is of output block blocks[i] at position positions[i] (row by
  // row) of the plane.
  __attribute__((target("avx2,fma"), always_inline)) void finish(__m256* values, int count,
                                                                 std::int64_t image,
                                                                 const std::int64_t* blocks,
                                                                 const std::int64_t* positions,
                                                                 const float* added, float* out) const {
    for (int i = 0; i < count; ++i)
      values[i] = _mm256_add_ps(values[i], _mm256_loadu_ps(bias_.data() + blocks[i] * 8));
    // Relus and clamps alone into the blocked output: the steps over the values and the stores at
    // their places. Through the general steps and the layouts' stores, ResNeXt-50's 128 channels in
    // groups of 4 over 56x56 took 645 us on one thread, 560 so (bench_grouped_conv).
    if (finishes_light()) {
      apply_steps(values, count, values);  // relus and clamps read no added tensor
      const std::int64_t plane = out_height_ * out_width_;
      float* at = out + image * s_.out_channels * plane;
      for (int i = 0; i < count; ++i)
        _mm256_storeu_ps(at + (blocks[i] * plane + positions[i]) * 8, values[i]);
      return;
    }
    // Of an output short of a whole last block (take_part_blocks), its channels in that block, of
    // the plain layout (the blocked one pads the block).
    const std::int64_t last = out_filled_ / 8;
    const int tail = static_cast<int>(out_filled_ % 8);
    // The added tensor's values, which its step alone reads; a kernel without one has no such
    // step, and its steps are given the values themselves (zeroing a table of addends cost a run
    // of stores for every few values).
    __m256 addends[group_tiles * 2];
    const __m256* addend = values;
    if (adds_tensor_) {
      const channel_access add = out_access(native_added_);
      const int part = native_added_ ? 0 : tail;
      const float* from = added + add.image_start(image, native_added_ ? s_.out_channels : out_filled_);
      for (int i = 0; i < count; ++i) {
        const float* place = from + add.offset(blocks[i], positions[i]);
        addends[i] = part != 0 && blocks[i] == last ? add.load_first(place, part) : add.load(place);
      }
      addend = addends;
    }
    apply_steps(values, count, addend);
    const channel_access to = out_access(native_output_);
    const int part = native_output_ ? 0 : tail;
    float* at = out + to.image_start(image, native_output_ ? s_.out_channels : out_filled_);
    for (int i = 0; i < count; ++i) {
      float* place = at + to.offset(blocks[i], positions[i]);
      if (part != 0 && blocks[i] == last)
        to.store_first(place, values[i], part);
      else
        to.store(place, values[i]);
    }
  }

  // The steps over `count` values (at most group_tiles * 2), a step at a time over all of them;
  // addends[i] is value i's element of the added tensor, where the steps add one.
  __attribute__((target("avx2,fma"), always_inline)) void apply_steps(__m256* values, int count,
                                                                      const __m256* addends) const {
    for (const conv_step& step : steps_) {
      switch (step.what) {
        case conv_step::kind::relu:  // a NaN kept (bounds_avx2.hpp)
          for (int i = 0; i < count; ++i) values[i] = dnnl_other::relu_avx2(values[i]);
          break;
        case conv_step::kind::clamp: {
          const __m256 low = _mm256_set1_ps(step.low), high = _mm256_set1_ps(step.high);
          for (int i = 0; i < count; ++i) values[i] = dnnl_other::bounded_avx2(values[i], low, high);
          break;
        }
        case conv_step::kind::add_tensor:
          for (int i = 0; i < count; ++i) values[i] = _mm256_add_ps(values[i], addends[i]);
          break;
        case conv_step::kind::swish:
          for (int i = 0; i < count; ++i) values[i] = dnnl_other::swish_avx2(values[i]);
          break;
        case conv_step::kind::hard_swish:
          for (int i = 0; i < count; ++i) values[i] = dnnl_other::hard_swish_avx2(values[i]);
          break;
        case conv_step::kind::gelu_erf:
          for (int i = 0; i < count; ++i) values[i] = dnnl_other::gelu_erf_avx2(values[i]);
          break;
        case conv_step::kind::hard_sigmoid_gate: {
          const __m256 alpha = _mm256_set1_ps(step.low), beta = _mm256_set1_ps(step.high);
          for (int i = 0; i < count; ++i)
            values[i] = _mm256_mul_ps(values[i], dnnl_other::hard_sigmoid_avx2(values[i], alpha, beta));
          break;
        }
        case conv_step::kind::tanh:
          for (int i = 0; i < count; ++i) values[i] = dnnl_other::tanh_avx2(values[i]);
          break;
        case conv_step::kind::gelu_tanh:
          for (int i = 0; i < count; ++i) values[i] = dnnl_other::gelu_tanh_avx2(values[i]);
          break;
        case conv_step::kind::leaky_relu: {
          const __m256 slope = _mm256_set1_ps(step.low);
          for (int i = 0; i < count; ++i) values[i] = dnnl_other::leaky_relu_avx2(values[i], slope);
          break;
        }
      }
    }
  }

  // Whether the sums finish with relus and clamps alone into the blocked output of images.
  bool finishes_light() const { return light_steps_ && native_output_ && !rows_ && s_.frames == 1; }

  // Whether finish_wide takes the run's sums: every step of its kinds, the output of images in the
  // blocked layout and an added tensor in it too, on a processor with AVX-512.
  bool finishes_wide() const {
    return wide_steps_ && has_avx512() && !rows_ && s_.frames == 1 && native_output_ &&
           (!adds_tensor_ || native_added_);
  }

  // The most values finish_wide takes at once.
  static constexpr int wide_values = 16;

  // The sums m ([value][16]) of R values, value i's first block of 8 channels at at[i], finished
  // and written (finish_wide). Of a count known here, so that the values stay in registers: in
  // memory, the loads of each half of what a step stored waited for the store (the 1x1 kernel's
  // finish took 15% of a convolution of 128 input channels).
  template <int R>
  __attribute__((target("avx512f,avx512dq,avx2,fma"))) void finish_wide_of(const float* m,
                                                                           const std::int64_t* at,
                                                                           std::int64_t j, const float* added,
                                                                           float* y) const {
    __m512 values[R];
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) values[i] = _mm512_loadu_ps(m + i * block_out);
    finish_values512<R>(values, at, j, added, y);
  }
  // finish_wide_of of the sums in registers, `values`, which it changes. Of `Paired` values, each
  // value is two consecutive positions' 8 channels of output block of 8 j, as they lie in the
  // blocked layout from at[i] on; of `HalfLast` ones, the last value's first position alone.
  template <int R, bool Paired = false, bool HalfLast = false>
  __attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) void finish_values512(
      __m512 (&values)[R], const std::int64_t* at, std::int64_t j, const float* added, float* y) const {
    const std::int64_t high = 8 * out_height_ * out_width_;
    const __m512 bias = Paired ? _mm512_broadcast_f32x8(_mm256_loadu_ps(bias_.data() + j * 8))
                               : _mm512_loadu_ps(bias_.data() + j * block_out);
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) values[i] = _mm512_add_ps(values[i], bias);
    for (const conv_step& step : steps_) {
      switch (step.what) {
        case conv_step::kind::relu:
#pragma GCC unroll 16
          for (int i = 0; i < R; ++i) values[i] = dnnl_other::max512(_mm512_setzero_ps(), values[i]);
          break;
        case conv_step::kind::clamp: {
          const __m512 floor = _mm512_set1_ps(step.low), ceiling = _mm512_set1_ps(step.high);
#pragma GCC unroll 16
          for (int i = 0; i < R; ++i)
            values[i] = dnnl_other::min512(ceiling, dnnl_other::max512(floor, values[i]));
          break;
        }
        case conv_step::kind::swish:
#pragma GCC unroll 16
          for (int i = 0; i < R; ++i) values[i] = dnnl_other::swish_avx512(values[i]);
          break;
        case conv_step::kind::hard_swish:
#pragma GCC unroll 16
          for (int i = 0; i < R; ++i) values[i] = dnnl_other::hard_swish_avx512(values[i]);
          break;
        case conv_step::kind::hard_sigmoid_gate: {
          const __m512 alpha = _mm512_set1_ps(step.low), beta = _mm512_set1_ps(step.high);
#pragma GCC unroll 16
          for (int i = 0; i < R; ++i)
            values[i] = dnnl_other::hard_sigmoid_gate_avx512(values[i], alpha, beta);
          break;
        }
        case conv_step::kind::add_tensor:
#pragma GCC unroll 16
          for (int i = 0; i < R; ++i)
            values[i] = _mm512_add_ps(
                values[i], HalfLast && i == R - 1 ? _mm512_maskz_loadu_ps(0xff, added + at[i])
                           : Paired               ? _mm512_loadu_ps(added + at[i])
                                                  : dnnl_other::halves512(_mm256_loadu_ps(added + at[i]),
                                                                          _mm256_loadu_ps(added + at[i] + high)));
          break;
        default:  // not taken (finishes_wide)
          break;
      }
    }
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
      if constexpr (Paired) {
        if (HalfLast && i == R - 1)
          _mm512_mask_storeu_ps(y + at[i], 0xff, values[i]);
        else
          _mm512_storeu_ps(y + at[i], values[i]);
      } else {
        _mm256_storeu_ps(y + at[i], dnnl_other::low_half512(values[i]));
        _mm256_storeu_ps(y + at[i] + high, dnnl_other::high_half512(values[i]));
      }
    }
  }
  // finish_wide_of<R> at index R, 1 to wide_values.
  using wide_finish = void (blocked_conv_kernel::*)(const float*, const std::int64_t*, std::int64_t,
                                                    const float*, float*) const;
  template <std::size_t... R>
  static constexpr std::array<wide_finish, sizeof...(R) + 1> wide_finishes_of(std::index_sequence<R...>) {
    return {nullptr, &blocked_conv_kernel::finish_wide_of<static_cast<int>(R) + 1>...};
  }

  // The place of position `first` of image n's output block of 16 j in the blocked output (of its
  // first block of 8 channels; the second lies a plane on).
  std::int64_t wide_start(std::int64_t n, std::int64_t j, std::int64_t first) const {
    return (n * s_.out_channels + j * block_out) * out_height_ * out_width_ + first * 8;
  }

  // The sums m ([line][column][16]) of `lines` lines of `columns` consecutive positions of image n
  // (at most wide_values in all), the first line's from `first`, each next one's `line_step`
  // positions on, of output block of 16 j, finished and written as finish does it, in the same
  // bits, at AVX-512's width (finishes_wide).
  void finish_wide(const float* m, int lines, int columns, std::int64_t line_step, std::int64_t n,
                   std::int64_t j, std::int64_t first, const float* added, float* y) const {
    if (lines * columns == 0) return;
    // Each value's place in the output block's first block of 8 channels; the second lies a block on.
    const std::int64_t start = wide_start(n, j, first);
    std::int64_t at[wide_values];
    for (int l = 0, i = 0; l < lines; ++l)
      for (int c = 0; c < columns; ++c, ++i) at[i] = start + (l * line_step + c) * 8;
    static constexpr auto finishes = wide_finishes_of(std::make_index_sequence<wide_values>());
    (this->*finishes[static_cast<std::size_t>(lines * columns)])(m, at, j, added, y);
  }

  // A whole group's sums of image n and output block j from position `first` finished and written
  // (finishes_wide).
  __attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) void finish_group(
      __m512 (&v)[group_tiles], std::int64_t n, std::int64_t j, std::int64_t first, const float* added,
      float* y) const {
    const std::int64_t start = wide_start(n, j, first);
    std::int64_t at[group_tiles];
#pragma GCC unroll 6
    for (int i = 0; i < group_tiles; ++i) at[i] = start + i * 8;
    finish_values512<group_tiles>(v, at, j, added, y);
  }

  // The sums of `rows` consecutive positions from `first` of image n and output block of 16 j,
  // finished and written: m holds each position's `per_row` blocks of 8 (2, or 1 for a last block
  // of 8 channels) one after the other.
  __attribute__((target("avx2,fma"))) void finish_rows(std::int64_t n, std::int64_t j, std::int64_t first,
                                                       int rows, int per_row, const float* m,
                                                       const float* added, float* y) const {
    // Value i is row i / per_row, output block j * 2 + i % per_row.
    std::int64_t blocks[group_tiles * 2], positions[group_tiles * 2];
    __m256 values[group_tiles * 2];
    int count = 0;
    for (int r = 0; r < rows; ++r) {
      for (int h = 0; h < per_row; ++h, ++count) {
        blocks[count] = j * 2 + h;
        positions[count] = first + r;
        values[count] = _mm256_loadu_ps(m + count * 8);
      }
    }
    finish(values, count, n, blocks, positions, added, y);
  }

  kernel_ptr fallback_;
  conv_shape s_;
  // The data's and the output's own channels (take_part_blocks), s_'s but for a kernel of part
  // blocks.
  std::int64_t in_filled_ = s_.in_channels, out_filled_ = s_.out_channels;
  // The output's size, kept: every value's place is found from them, and the shape's own
  // functions divide by the stride.
  std::int64_t out_height_, out_width_;
  std::vector<float> bias_;
  std::vector<conv_step> steps_;
  core::static_shape output_shape_;
  std::string in_layout_, out_layout_;
  bool rows_ = false;
  bool wide_steps_ = true;  // every step of finish_wide's kinds
  // Relus and clamps alone, a few instructions a value: a product's sums may be finished in its
  // registers (not so with a swish, or the loads of an added tensor).
  bool light_steps_ = true;
  // Relus, clamps and an added tensor: a sum of the blocked layout finished in its registers too.
  bool light_sum_steps_ = true;
};

// A kernel of type Kernel made from `args` where the shape fits it, else null.
template <typename Kernel, typename... Args>
kernel_ptr made_if(bool fits, Args&&... args) {
  if (!fits) return nullptr;
  return std::make_unique<Kernel>(std::forward<Args>(args)...);
}

// Whether the shape is of the frames of videos or of a window over frames, which only Winograd
// and the direct kernel (of one frame a window) read.
inline bool video_frames(const conv_shape& s) { return s.frames != 1 || s.frame_window != 1; }

}  // namespace inferium::compute::dnnl_conv
