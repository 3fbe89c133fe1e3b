#include "inferium/ops/reference/transpose_copy.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/host/executor/parallel_split.hpp"
#include "inferium/ops/reference/element_move.hpp"

namespace inferium::ops {

namespace {

// Below this many elements per unit of concurrency a copy stays on the calling thread.
constexpr std::uint64_t serial_elements_per_thread = 512;

constexpr const char* swap_rank_message = "swapping the last two axes needs at least two axes, got ";

std::uint64_t max_concurrency() { return static_cast<std::uint64_t>(host::parallel_thread_count()); }

// --- The tiled walk ---------------------------------------------------------------------------
//
// The copy is first reduced: output axes of length 1 are dropped, and neighbouring output axes
// that stay neighbours, in the same order, in the input are merged into one. What is left is one
// of two shapes of work:
//  - the innermost output axis is also the innermost input axis: rows of contiguous bytes move
//    as whole rows;
//  - otherwise one output axis `q` walks the input contiguously. Every combination of the other
//    axes but the innermost one ("outer" axes) then names a plane [q, innermost] that is copied
//    tile by tile, so that reads and writes both stay within a few cache lines. The work is cut
//    into strips of one tile height of one plane, and threads take contiguous runs of strips.

// Tiles stacked along q in one strip of a plane.
constexpr std::uint64_t strip_tiles = 4;
// Copies of at least this many bytes ask for each next strip's source lines ahead of time.
constexpr std::uint64_t prefetched_copy_bytes = std::uint64_t{8} << 20;

struct reduced_axis {
  std::uint64_t length;
  std::uint64_t in_stride;   // bytes
  std::uint64_t out_stride;  // bytes
};

struct tiled_plan {
  const char* source;
  char* destination;
  std::uint64_t element_size;
  // Outer axes, outermost first (lengths and byte strides on both sides).
  std::vector<reduced_axis> outer;
  std::uint64_t outer_count = 1;
  // Row mode: rows of row_bytes contiguous bytes, one per outer combination.
  bool rows = false;
  std::uint64_t row_bytes = 0;
  // Plane mode: axis q (input stride = element size) and the innermost output axis.
  std::uint64_t q_length = 0;
  std::uint64_t q_out_stride = 0;
  std::uint64_t inner_length = 0;
  std::uint64_t inner_in_stride = 0;
  // A narrow innermost output axis is grouped with the output axes just outside it (up to q):
  // the plane's columns then run over all of them, each with its own source offset in bytes.
  // Empty when the columns are the innermost axis alone (source offset b * inner_in_stride).
  std::vector<std::uint64_t> inner_offsets;
  std::uint64_t tile = 0;
  std::uint64_t strip_height = 0;
  std::uint64_t strips_per_plane = 0;
  // Whether each strip asks for the next strip's source lines (see run_units).
  bool prefetch_next_strip = false;

  std::uint64_t unit_count() const { return rows ? outer_count : outer_count * strips_per_plane; }
};

tiled_plan make_tiled_plan(const char* source, char* destination, const shape_lengths& input_shape,
                           const axis_order& order, std::uint64_t element_size) {
  const std::size_t rank = input_shape.size();
  std::vector<std::uint64_t> in_strides(rank);
  std::uint64_t stride = element_size;
  for (std::size_t k = rank; k-- > 0;) {
    in_strides[k] = stride;
    stride *= input_shape[k];
  }
  std::vector<reduced_axis> axes;
  std::uint64_t out_stride = element_size;
  for (std::size_t k = rank; k-- > 0;) {
    const auto axis = static_cast<std::size_t>(order[k]);
    const std::uint64_t length = input_shape[axis];
    const std::uint64_t in_stride = in_strides[axis];
    if (length != 1) {
      // Walking output axes innermost first: this axis merges into the one after it when the
      // input steps over that whole axis exactly once per step of this one.
      if (!axes.empty() && in_stride == axes.back().in_stride * axes.back().length) {
        axes.back().length *= length;
      } else {
        axes.push_back({length, in_stride, out_stride});
      }
    }
    out_stride *= length;
  }
  std::reverse(axes.begin(), axes.end());

  tiled_plan plan;
  plan.source = source;
  plan.destination = destination;
  plan.element_size = element_size;
  const reduced_axis inner = axes.back();
  if (inner.in_stride == element_size) {
    plan.rows = true;
    plan.row_bytes = inner.length * element_size;
    plan.outer.assign(axes.begin(), axes.end() - 1);
  } else {
    std::size_t q = 0;
    while (axes[q].in_stride != element_size) ++q;
    plan.q_length = axes[q].length;
    plan.q_out_stride = axes[q].out_stride;
    plan.inner_length = inner.length;
    plan.inner_in_stride = inner.in_stride;
    // Output rows shorter than a cache line would leave every write a part of a line: the axes
    // outside the innermost one join it (they are contiguous in the output) until the rows are
    // a few lines long, q is reached or the next axis would make the rows (and the table of
    // source offsets) longer than a page.
    std::size_t first_inner = axes.size() - 1;
    if (inner.length * element_size < 64) {
      while (first_inner > 0 && first_inner - 1 != q && plan.inner_length * element_size < 256 &&
             plan.inner_length * axes[first_inner - 1].length * element_size <= 4096) {
        --first_inner;
        plan.inner_length *= axes[first_inner].length;
      }
    }
    if (first_inner + 1 < axes.size()) {
      plan.inner_offsets.resize(plan.inner_length);
      for (std::uint64_t b = 0; b < plan.inner_length; ++b) {
        std::uint64_t rest = b, offset = 0;
        for (std::size_t k = axes.size(); k-- > first_inner;) {
          offset += rest % axes[k].length * axes[k].in_stride;
          rest /= axes[k].length;
        }
        plan.inner_offsets[b] = offset;
      }
    }
    for (std::size_t k = 0; k < first_inner; ++k) {
      if (k != q) plan.outer.push_back(axes[k]);
    }
    // Tiles of 64 bytes a side for small elements (one cache line per tile row on both sides),
    // at least 8 elements a side. A strip is several tiles tall, so that each source row of it
    // is a run of a few whole lines that the processor's stream prefetch follows. A narrow
    // innermost axis makes the strips taller still, so that each moves about 4 KiB.
    plan.tile = std::max<std::uint64_t>(8, 64 / element_size);
    plan.strip_height = plan.tile * strip_tiles;
    const std::uint64_t strip_row_bytes = plan.inner_length * element_size;
    if (strip_row_bytes * plan.strip_height < 4096) {
      plan.strip_height = std::max(plan.strip_height, (4096 / strip_row_bytes + 7) / 8 * 8);
    }
    plan.strips_per_plane = (plan.q_length + plan.strip_height - 1) / plan.strip_height;
    // A copy small enough to stay in the caches between uses finds its source lines there; asking
    // for them again only costs instructions.
    plan.prefetch_next_strip =
        plan.inner_length >= 8 && shape_element_count(input_shape) * element_size >= prefetched_copy_bytes;
  }
  for (const reduced_axis& a : plan.outer) plan.outer_count *= a.length;
  return plan;
}

// Byte offsets of outer combination `index` in the source and the destination.
inline void outer_offsets(const tiled_plan& plan, std::uint64_t index, std::uint64_t& in,
                          std::uint64_t& out) {
  in = 0;
  out = 0;
  for (std::size_t k = plan.outer.size(); k-- > 0;) {
    const reduced_axis& a = plan.outer[k];
    const std::uint64_t c = index % a.length;
    index /= a.length;
    in += c * a.in_stride;
    out += c * a.out_stride;
  }
}

template <std::uint64_t ES>
inline void move_element(char* destination, const char* source, std::uint64_t element_size) {
  if constexpr (ES == 0) {
    std::memcpy(destination, source, element_size);
  } else {
    copy_element_of_size(destination, source, ES);
  }
}

// out[a * out_step + b * ES] = in[a * ES + b * in_step] for a < rows_a, b < cols_b.
// A narrow tile keeps the long side innermost.
template <std::uint64_t ES>
inline void copy_tile(const char* in, char* out, std::uint64_t rows_a, std::uint64_t cols_b,
                      std::uint64_t in_step, std::uint64_t out_step, std::uint64_t element_size) {
  const std::uint64_t es = ES == 0 ? element_size : ES;
  if (cols_b < rows_a) {
    for (std::uint64_t b = 0; b < cols_b; ++b) {
      const char* from = in + b * in_step;
      char* to = out + b * es;
      for (std::uint64_t a = 0; a < rows_a; ++a)
        move_element<ES>(to + a * out_step, from + a * es, element_size);
    }
    return;
  }
  for (std::uint64_t a = 0; a < rows_a; ++a) {
    const char* from = in + a * es;
    char* to = out + a * out_step;
    for (std::uint64_t b = 0; b < cols_b; ++b)
      move_element<ES>(to + b * es, from + b * in_step, element_size);
  }
}

// out[a * out_step + b * ES] = in[a * ES + offsets[b]] for a < rows_a, b < cols_b.
template <std::uint64_t ES>
inline void copy_tile_offsets(const char* in, char* out, std::uint64_t rows_a, const std::uint64_t* offsets,
                              std::uint64_t cols_b, std::uint64_t out_step, std::uint64_t element_size) {
  const std::uint64_t es = ES == 0 ? element_size : ES;
  for (std::uint64_t a = 0; a < rows_a; ++a) {
    const char* from = in + a * es;
    char* to = out + a * out_step;
    for (std::uint64_t b = 0; b < cols_b; ++b) move_element<ES>(to + b * es, from + offsets[b], element_size);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define INFERIUM_TRANSPOSE_AVX2 1

// One 8 x 8 block of 4-byte elements: eight source rows (b) of eight elements (a) become eight
// destination rows (a) of eight elements (b).
__attribute__((target("avx2"))) inline void transpose_block_8x8(const char* in, char* out,
                                                                std::uint64_t in_step,
                                                                std::uint64_t out_step) {
  __m256 r0 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 0 * in_step));
  __m256 r1 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 1 * in_step));
  __m256 r2 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 2 * in_step));
  __m256 r3 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 3 * in_step));
  __m256 r4 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 4 * in_step));
  __m256 r5 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 5 * in_step));
  __m256 r6 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 6 * in_step));
  __m256 r7 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + 7 * in_step));
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
  const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
  const __m256 t4 = _mm256_unpacklo_ps(r4, r5);
  const __m256 t5 = _mm256_unpackhi_ps(r4, r5);
  const __m256 t6 = _mm256_unpacklo_ps(r6, r7);
  const __m256 t7 = _mm256_unpackhi_ps(r6, r7);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44);
  const __m256 s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44);
  const __m256 s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44);
  const __m256 s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44);
  const __m256 s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r0 = _mm256_permute2f128_ps(s0, s4, 0x20);
  r1 = _mm256_permute2f128_ps(s1, s5, 0x20);
  r2 = _mm256_permute2f128_ps(s2, s6, 0x20);
  r3 = _mm256_permute2f128_ps(s3, s7, 0x20);
  r4 = _mm256_permute2f128_ps(s0, s4, 0x31);
  r5 = _mm256_permute2f128_ps(s1, s5, 0x31);
  r6 = _mm256_permute2f128_ps(s2, s6, 0x31);
  r7 = _mm256_permute2f128_ps(s3, s7, 0x31);
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 0 * out_step), r0);
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 1 * out_step), r1);
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 2 * out_step), r2);
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 3 * out_step), r3);
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 4 * out_step), r4);
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 5 * out_step), r5);
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 6 * out_step), r6);
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 7 * out_step), r7);
}

// copy_tile for 4-byte elements through 8 x 8 blocks; the edges take the plain loop. The blocks
// only move bit patterns (no arithmetic), so any 4-byte element type passes unchanged.
__attribute__((target("avx2"))) void copy_tile_4_avx2(const char* in, char* out, std::uint64_t rows_a,
                                                      std::uint64_t cols_b, std::uint64_t in_step,
                                                      std::uint64_t out_step) {
  const std::uint64_t full_a = rows_a / 8 * 8;
  const std::uint64_t full_b = cols_b / 8 * 8;
  for (std::uint64_t a = 0; a < full_a; a += 8) {
    for (std::uint64_t b = 0; b < full_b; b += 8) {
      transpose_block_8x8(in + a * 4 + b * in_step, out + a * out_step + b * 4, in_step, out_step);
    }
  }
  if (full_b < cols_b) {
    copy_tile<4>(in + full_b * in_step, out + full_b * 4, full_a, cols_b - full_b, in_step, out_step, 4);
  }
  if (full_a < rows_a) {
    copy_tile<4>(in + full_a * 4, out + full_a * out_step, rows_a - full_a, cols_b, in_step, out_step, 4);
  }
}

// One 8 x 8 block of 4-byte elements whose eight source rows start at in + offsets[0..7].
__attribute__((target("avx2"))) inline void transpose_block_8x8_offsets(const char* in,
                                                                        const std::uint64_t* offsets,
                                                                        char* out, std::uint64_t out_step) {
  __m256 r0 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + offsets[0]));
  __m256 r1 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + offsets[1]));
  __m256 r2 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + offsets[2]));
  __m256 r3 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + offsets[3]));
  __m256 r4 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + offsets[4]));
  __m256 r5 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + offsets[5]));
  __m256 r6 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + offsets[6]));
  __m256 r7 = _mm256_loadu_ps(reinterpret_cast<const float*>(in + offsets[7]));
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
  const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
  const __m256 t4 = _mm256_unpacklo_ps(r4, r5);
  const __m256 t5 = _mm256_unpackhi_ps(r4, r5);
  const __m256 t6 = _mm256_unpacklo_ps(r6, r7);
  const __m256 t7 = _mm256_unpackhi_ps(r6, r7);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44);
  const __m256 s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44);
  const __m256 s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44);
  const __m256 s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44);
  const __m256 s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 0 * out_step), _mm256_permute2f128_ps(s0, s4, 0x20));
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 1 * out_step), _mm256_permute2f128_ps(s1, s5, 0x20));
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 2 * out_step), _mm256_permute2f128_ps(s2, s6, 0x20));
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 3 * out_step), _mm256_permute2f128_ps(s3, s7, 0x20));
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 4 * out_step), _mm256_permute2f128_ps(s0, s4, 0x31));
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 5 * out_step), _mm256_permute2f128_ps(s1, s5, 0x31));
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 6 * out_step), _mm256_permute2f128_ps(s2, s6, 0x31));
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 7 * out_step), _mm256_permute2f128_ps(s3, s7, 0x31));
}

// copy_tile_offsets for 4-byte elements through 8 x 8 blocks; the edges take the plain loop.
__attribute__((target("avx2"))) void copy_tile_offsets_4_avx2(const char* in, char* out, std::uint64_t rows_a,
                                                              const std::uint64_t* offsets,
                                                              std::uint64_t cols_b, std::uint64_t out_step) {
  const std::uint64_t full_a = rows_a / 8 * 8;
  const std::uint64_t full_b = cols_b / 8 * 8;
  for (std::uint64_t b = 0; b < full_b; b += 8) {
    for (std::uint64_t a = 0; a < full_a; a += 8) {
      transpose_block_8x8_offsets(in + a * 4, offsets + b, out + a * out_step + b * 4, out_step);
    }
  }
  if (full_b < cols_b) {
    copy_tile_offsets<4>(in, out + full_b * 4, full_a, offsets + full_b, cols_b - full_b, out_step, 4);
  }
  if (full_a < rows_a) {
    copy_tile_offsets<4>(in + full_a * 4, out + full_a * out_step, rows_a - full_a, offsets, cols_b, out_step,
                         4);
  }
}

// out[a * K + b] = (4-byte element a of source row b) for a < count_a, b < K: a narrow
// innermost axis whose output rows are contiguous (a channel count of 2 to 7 moved last). Each
// output vector of eight elements is put together from the K source vectors by lane permutes
// and blends with constant lane tables, so every byte is loaded and stored once, whole vectors at
// a time.
constexpr int interleave_lane(int k, int j, int b, int e) {
  return (j * 8 + e) % k == b ? (j * 8 + e) / k : 0;
}

constexpr int interleave_blend(int k, int j, int b) {
  int mask = 0;
  for (int e = 0; e < 8; ++e) {
    if ((j * 8 + e) % k == b) mask |= 1 << e;
  }
  return mask;
}

template <int K, int J, int B>
__attribute__((target("avx2"))) inline __m256 interleave_part(__m256 v, const __m256* rows) {
  const __m256i lanes =
      _mm256_setr_epi32(interleave_lane(K, J, B, 0), interleave_lane(K, J, B, 1), interleave_lane(K, J, B, 2),
                        interleave_lane(K, J, B, 3), interleave_lane(K, J, B, 4), interleave_lane(K, J, B, 5),
                        interleave_lane(K, J, B, 6), interleave_lane(K, J, B, 7));
  return _mm256_blend_ps(v, _mm256_permutevar8x32_ps(rows[B], lanes), interleave_blend(K, J, B));
}

template <int K, int J, int... B>
__attribute__((target("avx2"))) inline __m256 interleave_vector(const __m256* rows,
                                                                std::integer_sequence<int, B...>) {
  __m256 v = _mm256_setzero_ps();
  ((v = interleave_part<K, J, B>(v, rows)), ...);
  return v;
}

template <int K, int... J>
__attribute__((target("avx2"))) inline void interleave_block(const __m256* rows, char* out,
                                                             std::integer_sequence<int, J...>) {
  ((_mm256_storeu_ps(reinterpret_cast<float*>(out + J * 32),
                     interleave_vector<K, J>(rows, std::make_integer_sequence<int, K>()))),
   ...);
}

template <int K>
__attribute__((target("avx2"))) void interleave_rows_4(const char* in, char* out, std::uint64_t count_a,
                                                       std::uint64_t in_step) {
  std::uint64_t a = 0;
  for (; a + 8 <= count_a; a += 8) {
    __m256 rows[K];
    for (int b = 0; b < K; ++b) {
      const char* row = in + b * in_step + a * 4;
      // K separate streams, each asked for a few lines ahead.
      __builtin_prefetch(row + 1024);
      rows[b] = _mm256_loadu_ps(reinterpret_cast<const float*>(row));
    }
    interleave_block<K>(rows, out + a * K * 4, std::make_integer_sequence<int, K>());
  }
  if (a < count_a) copy_tile<4>(in + a * 4, out + a * K * 4, count_a - a, K, in_step, K * 4, 4);
}

// Three rows x, y, z of eight elements interleaved into x0 y0 z0 x1 ... z7 with in-lane moves:
// per 128-bit lane the output quarters are (x0 y0 z0 x1), (y1 z1 x2 y2), (z2 x3 y3 z3), and the
// lower lanes of the sources give the first one and a half output vectors, the upper lanes the
// rest. One in-lane permute per source puts each element where one of the three quarters wants
// it, two blends build each quarter, and three lane swaps put the halves in output order.
__attribute__((target("avx2"))) inline void interleave_block_3(const char* in, char* out,
                                                               std::uint64_t in_step) {
  const __m256 x = _mm256_permute_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(in)), 0x6C);  // 0 3 2 1
  const __m256 y =
      _mm256_permute_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(in + in_step)), 0xB1);  // 1 0 3 2
  const __m256 z =
      _mm256_permute_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(in + 2 * in_step)), 0xC6);  // 2 1 0 3
  const __m256 p = _mm256_blend_ps(_mm256_blend_ps(x, y, 0x22), z, 0x44);  // x0 y0 z0 x1 | x4 y4 z4 x5
  const __m256 q = _mm256_blend_ps(_mm256_blend_ps(x, y, 0x99), z, 0x22);  // y1 z1 x2 y2 | y5 z5 x6 y6
  const __m256 r = _mm256_blend_ps(_mm256_blend_ps(x, y, 0x44), z, 0x99);  // z2 x3 y3 z3 | z6 x7 y7 z7
  _mm256_storeu_ps(reinterpret_cast<float*>(out), _mm256_permute2f128_ps(p, q, 0x20));
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 32), _mm256_permute2f128_ps(r, p, 0x30));
  _mm256_storeu_ps(reinterpret_cast<float*>(out + 64), _mm256_permute2f128_ps(q, r, 0x31));
}

// interleave_rows_4 for three rows, sixteen elements (one source line per row) at a time.
template <>
__attribute__((target("avx2"))) void interleave_rows_4<3>(const char* in, char* out, std::uint64_t count_a,
                                                          std::uint64_t in_step) {
  std::uint64_t a = 0;
  for (; a + 16 <= count_a; a += 16) {
    const char* row = in + a * 4;
    __builtin_prefetch(row + 1024);
    __builtin_prefetch(row + in_step + 1024);
    __builtin_prefetch(row + 2 * in_step + 1024);
    interleave_block_3(row, out + a * 12, in_step);
    interleave_block_3(row + 32, out + a * 12 + 96, in_step);
  }
  if (a + 8 <= count_a) {
    interleave_block_3(in + a * 4, out + a * 12, in_step);
    a += 8;
  }
  if (a < count_a) copy_tile<4>(in + a * 4, out + a * 12, count_a - a, 3, in_step, 12, 4);
}

using interleave_routine = void (*)(const char*, char*, std::uint64_t, std::uint64_t);

// The interleaving routine for K = 2 to 7 rows, or null.
interleave_routine interleave_for(std::uint64_t k) {
  switch (k) {
    case 2:
      return interleave_rows_4<2>;
    case 3:
      return interleave_rows_4<3>;
    case 4:
      return interleave_rows_4<4>;
    case 5:
      return interleave_rows_4<5>;
    case 6:
      return interleave_rows_4<6>;
    case 7:
      return interleave_rows_4<7>;
    default:
      return nullptr;
  }
}

bool avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}
#endif

// Units [first, first + count) of the plan: whole rows, or strips of planes.
template <std::uint64_t ES>
void run_units(const tiled_plan& plan, std::uint64_t first, std::uint64_t count) {
  const std::uint64_t end = first + count;
  if (plan.rows) {
    for (std::uint64_t u = first; u < end; ++u) {
      std::uint64_t in = 0, out = 0;
      outer_offsets(plan, u, in, out);
      std::memcpy(plan.destination + out, plan.source + in, plan.row_bytes);
    }
    return;
  }
  const std::uint64_t es = ES == 0 ? plan.element_size : ES;
  const std::uint64_t height = plan.strip_height;
  // Columns of one tile along the innermost axis: wide enough for whole cache lines on the
  // write side, narrow enough that the tile's source lines stay in the first-level cache.
  const std::uint64_t width = plan.tile;
  // With many source rows per strip, each is its own short stream that the processor does not
  // foresee: the next strip's source lines are asked for while this one is copied.
  const bool prefetch_rows = plan.prefetch_next_strip;
  const std::uint64_t* offsets = plan.inner_offsets.empty() ? nullptr : plan.inner_offsets.data();
#ifdef INFERIUM_TRANSPOSE_AVX2
  interleave_routine interleave = nullptr;
  if constexpr (ES == 4) {
    if (offsets == nullptr && plan.q_out_stride == plan.inner_length * 4 && avx2_available())
      interleave = interleave_for(plan.inner_length);
  }
#endif
  for (std::uint64_t u = first; u < end;) {
    const std::uint64_t plane = u / plan.strips_per_plane;
    std::uint64_t in_base = 0, out_base = 0;
    outer_offsets(plan, plane, in_base, out_base);
    const std::uint64_t plane_end = std::min(end, (plane + 1) * plan.strips_per_plane);
    for (std::uint64_t a0 = (u - plane * plan.strips_per_plane) * height; u < plane_end; ++u, a0 += height) {
      const std::uint64_t rows_a = std::min(height, plan.q_length - a0);
      const char* in = plan.source + in_base + a0 * es;
      char* out = plan.destination + out_base + a0 * plan.q_out_stride;
      // The next strip: further down this plane, or the first of the next plane.
      const char* next = nullptr;
      std::uint64_t next_bytes = 0;
      if (prefetch_rows && u + 1 < end) {
        next = in + height * es;
        std::uint64_t next_rows = std::min(height, plan.q_length - std::min(plan.q_length, a0 + height));
        if (u + 1 == plane_end) {
          std::uint64_t next_in = 0, next_out = 0;
          outer_offsets(plan, plane + 1, next_in, next_out);
          next = plan.source + next_in;
          next_rows = std::min(height, plan.q_length);
        }
        next_bytes = next_rows * es;
      }
      if (offsets != nullptr) {
        if (next != nullptr) {
          for (std::uint64_t b = 0; b < plan.inner_length; ++b) {
            __builtin_prefetch(next + offsets[b]);
            __builtin_prefetch(next + offsets[b] + next_bytes - 1);
          }
        }
#ifdef INFERIUM_TRANSPOSE_AVX2
        if constexpr (ES == 4) {
          if (avx2_available()) {
            copy_tile_offsets_4_avx2(in, out, rows_a, offsets, plan.inner_length, plan.q_out_stride);
            continue;
          }
        }
#endif
        copy_tile_offsets<ES>(in, out, rows_a, offsets, plan.inner_length, plan.q_out_stride,
                              plan.element_size);
        continue;
      }
#ifdef INFERIUM_TRANSPOSE_AVX2
      if (interleave != nullptr) {
        interleave(in, out, rows_a, plan.inner_in_stride);
        continue;
      }
#endif
      for (std::uint64_t b0 = 0; b0 < plan.inner_length; b0 += width) {
        const std::uint64_t cols_b = std::min(width, plan.inner_length - b0);
        if (next != nullptr) {
          // Every line of the next strip's rows that this tile's rows continue into, asked for
          // one tile at a time so that the requests spread over the strip's copy.
          for (std::uint64_t b = b0; b < b0 + cols_b; ++b) {
            const char* row = next + b * plan.inner_in_stride;
            for (std::uint64_t at = 0; at < next_bytes; at += 64) __builtin_prefetch(row + at);
            __builtin_prefetch(row + next_bytes - 1);
          }
        }
#ifdef INFERIUM_TRANSPOSE_AVX2
        if constexpr (ES == 4) {
          if (avx2_available()) {
            copy_tile_4_avx2(in + b0 * plan.inner_in_stride, out + b0 * 4, rows_a, cols_b,
                             plan.inner_in_stride, plan.q_out_stride);
            continue;
          }
        }
#endif
        copy_tile<ES>(in + b0 * plan.inner_in_stride, out + b0 * es, rows_a, cols_b, plan.inner_in_stride,
                      plan.q_out_stride, plan.element_size);
      }
    }
  }
}

void run_plan_units(const tiled_plan& plan, std::uint64_t first, std::uint64_t count) {
  if (count == 0) return;
  switch (plan.element_size) {
    case 1:
      return run_units<1>(plan, first, count);
    case 2:
      return run_units<2>(plan, first, count);
    case 4:
      return run_units<4>(plan, first, count);
    case 8:
      return run_units<8>(plan, first, count);
    default:
      return run_units<0>(plan, first, count);
  }
}

// The plan's units over `thread_count` threads (on the parallel loop above one): one contiguous
// run of units per thread, handed out the same way on every call, so that a copy repeated over
// the same tensors finds each run's lines in the cache of the thread that moved them last time.
void run_plan(const tiled_plan& plan, std::uint64_t thread_count) {
  const std::uint64_t units = plan.unit_count();
  const std::uint64_t threads = std::min(units, std::max<std::uint64_t>(thread_count, 1));
  if (threads <= 1) {
    run_plan_units(plan, 0, units);
    return;
  }
  const auto parts = static_cast<std::int64_t>(threads);
  host::run_parts(parts, parts, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t index = begin; index < end; ++index) {
      const thread_block block = thread_block_partition(units, threads, static_cast<std::uint64_t>(index));
      run_plan_units(plan, block.start, block.count);
    }
  });
}

// Copies with at least two elements and an order that is not the identity (any rank).
void transpose_tiled(const void* source, void* destination, const shape_lengths& input_shape,
                     const axis_order& order, std::uint64_t element_size, std::uint64_t thread_count) {
  if (element_size == 0 || shape_element_count(input_shape) == 0) return;
  const tiled_plan plan = make_tiled_plan(static_cast<const char*>(source), static_cast<char*>(destination),
                                          input_shape, order, element_size);
  run_plan(plan, thread_count);
}

void transpose_copy_fixed_rank(const void* source, void* destination, const shape_lengths& input_shape,
                               const axis_order& order, std::uint64_t element_size) {
  const std::uint64_t total = shape_element_count(input_shape);
  const std::uint64_t concurrency = max_concurrency();
  const std::uint64_t threads = total <= serial_elements_per_thread * concurrency ? 1 : concurrency;
  transpose_tiled(source, destination, input_shape, order, element_size, threads);
}

// The order must name every axis once and the output lengths must be the permuted input lengths;
// anything else would make the walks read outside the source.
void check_transpose_arguments(const shape_lengths& input_shape, const axis_order& order,
                               const shape_lengths& output_shape) {
  const std::size_t rank = input_shape.size();
  INFERIUM_CHECK(order.size() == rank && output_shape.size() == rank, "transpose order of ", order.size(),
                 " entries and output rank ", output_shape.size(), " for an input of rank ", rank);
  std::vector<bool> seen(rank, false);
  for (std::size_t k = 0; k < rank; ++k) {
    const std::int64_t axis = order[k];
    INFERIUM_CHECK(axis >= 0 && static_cast<std::uint64_t>(axis) < rank && !seen[axis],
                   "transpose order entry ", axis, " is not an unused axis of rank ", rank);
    seen[axis] = true;
    INFERIUM_CHECK(output_shape[k] == input_shape[axis], "transpose output length ", output_shape[k],
                   " at axis ", k, " differs from input length ", input_shape[axis]);
  }
}

}  // namespace

void transpose_copy(const void* source, void* destination, const shape_lengths& input_shape,
                    const axis_order& order, const shape_lengths& output_shape, std::uint64_t element_size) {
  check_transpose_arguments(input_shape, order, output_shape);
  const char* in = static_cast<const char*>(source);
  char* out = static_cast<char*>(destination);
  axis_order sorted = order;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const std::uint64_t count = shape_element_count(input_shape);
  if (sorted == order) {
    if (count != 0) std::memcpy(out, in, count * element_size);
    return;
  }
  if (count == 1) {
    copy_element_of_size(out, in, element_size);
    return;
  }
  if (count == 0) return;
  transpose_copy_fixed_rank(in, out, input_shape, order, element_size);
}

void transpose_copy_by_value(const void* source, void* destination, const shape_lengths& input_shape,
                             std::uint64_t element_size, axis_order order,
                             const shape_lengths& output_shape) {
  transpose_copy(source, destination, input_shape, order, output_shape, element_size);
}

std::vector<std::uint64_t> permuted_byte_strides(std::uint64_t rank, std::uint64_t element_size,
                                                 const axis_order& order, const shape_lengths& input_shape) {
  std::vector<std::uint64_t> result(rank);
  if (rank == 0) return result;
  std::vector<std::uint64_t> inverse(rank);
  for (std::uint64_t i = 0; i < rank; ++i) inverse[order[i]] = i;
  result[inverse[rank - 1]] = element_size;
  for (std::uint64_t k = rank - 1; k >= 1; --k) result[inverse[k - 1]] = input_shape[k] * result[inverse[k]];
  return result;
}

std::vector<std::uint64_t> permute_by_order(const std::vector<std::uint64_t>& values,
                                            const axis_order& order) {
  INFERIUM_CHECK(order.size() >= values.size(), "an order of ", order.size(), " entries for ", values.size(),
                 " values");
  std::vector<std::uint64_t> result(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (order[i] < 0) throw std::out_of_range("order entry below zero");
    result[i] = values.at(static_cast<std::size_t>(order[i]));
  }
  return result;
}

axis_order order_swapping_last_two_axes(const shape_lengths& shape) {
  INFERIUM_CHECK(shape.size() >= 2, swap_rank_message, shape.size());
  axis_order order(shape.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(i);
  std::swap(order[order.size() - 1], order[order.size() - 2]);
  return order;
}

thread_block thread_block_partition(std::uint64_t item_count, std::uint64_t thread_count,
                                    std::uint64_t index) {
  const host::split_range share = host::split_evenly(item_count, thread_count, index);
  return {share.start, share.count};
}

namespace transpose_detail {

void transpose_fixed_rank_serial(const void* source, void* destination, const shape_lengths& input_shape,
                                 const axis_order& order, const shape_lengths&, std::uint64_t element_size) {
  transpose_tiled(source, destination, input_shape, order, element_size, 1);
}

void transpose_fixed_rank_blocks(const void* source, void* destination, const shape_lengths& input_shape,
                                 const axis_order& order, const shape_lengths&, std::uint64_t element_size,
                                 std::uint64_t thread_count) {
  transpose_tiled(source, destination, input_shape, order, element_size, thread_count);
}

}  // namespace transpose_detail

}  // namespace inferium::ops
