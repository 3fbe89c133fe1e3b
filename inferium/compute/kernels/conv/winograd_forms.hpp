#pragma once
// The forms of Winograd's 3x3 transforms that the dense kernel (winograd_conv_kernels.cpp) and the
// grouped one (grouped_conv_kernels.cpp) take.

#include <immintrin.h>

namespace inferium::compute::dnnl_conv {

// The two forms of the transforms: patches of 6x6 for output tiles of 4x4 (`large_tiles`), and of
// 4x4 for tiles of 2x2 (`small_tiles`), for images of few large tiles and filters too large to hold
// at 36 points a pair. Each gives B', A' and G for `size` points a line, and the order of its held
// filter: point by point, [point][16-channel block][input channel][16], or block by block
// (`by_block`), [16-channel block][point][input channel][16], which the products of a block then
// read from memory in one run (a layer of 512 channels over 7x7 within ResNet-18 took 2% less).
struct large_tiles {
  static constexpr int size = 6, step = 4;
  static constexpr bool by_block = false;
  // G, the filter transform (6x3) for the points 0, 1, -1, 2, -2 and infinity.
  static constexpr double filter_transform[6][3] = {
      {1.0 / 4, 0.0, 0.0},           {-1.0 / 6, -1.0 / 6, -1.0 / 6}, {-1.0 / 6, 1.0 / 6, -1.0 / 6},
      {1.0 / 24, 1.0 / 12, 1.0 / 6}, {1.0 / 24, -1.0 / 12, 1.0 / 6}, {0.0, 0.0, 1.0}};

  // B' applied to six vectors (a column or a row of a patch).
  __attribute__((target("avx2,fma"), always_inline)) static inline void data_transform(const __m256* d,
                                                                                       __m256* r) {
    const __m256 two = _mm256_set1_ps(2.0f), four = _mm256_set1_ps(4.0f), five = _mm256_set1_ps(5.0f);
    r[0] = _mm256_fmadd_ps(four, d[0], _mm256_fnmadd_ps(five, d[2], d[4]));
    r[1] = _mm256_fnmadd_ps(four, _mm256_add_ps(d[1], d[2]), _mm256_add_ps(d[3], d[4]));
    r[2] = _mm256_fmadd_ps(four, _mm256_sub_ps(d[1], d[2]), _mm256_sub_ps(d[4], d[3]));
    r[3] = _mm256_fmadd_ps(two, _mm256_sub_ps(d[3], d[1]), _mm256_sub_ps(d[4], d[2]));
    r[4] = _mm256_fmadd_ps(two, _mm256_sub_ps(d[1], d[3]), _mm256_sub_ps(d[4], d[2]));
    r[5] = _mm256_fmadd_ps(four, d[1], _mm256_fnmadd_ps(five, d[3], d[5]));
  }

  // A' applied to six vectors: four.
  __attribute__((target("avx2,fma"), always_inline)) static inline void output_transform(const __m256* m,
                                                                                         __m256* o) {
    const __m256 two = _mm256_set1_ps(2.0f), four = _mm256_set1_ps(4.0f), eight = _mm256_set1_ps(8.0f);
    const __m256 sum12 = _mm256_add_ps(m[1], m[2]), diff12 = _mm256_sub_ps(m[1], m[2]);
    const __m256 sum34 = _mm256_add_ps(m[3], m[4]), diff34 = _mm256_sub_ps(m[3], m[4]);
    o[0] = _mm256_add_ps(_mm256_add_ps(m[0], sum12), sum34);
    o[1] = _mm256_fmadd_ps(two, diff34, diff12);
    o[2] = _mm256_fmadd_ps(four, sum34, sum12);
    o[3] = _mm256_add_ps(_mm256_fmadd_ps(eight, diff34, diff12), m[5]);
  }

  // output_transform at AVX-512's width, in the same bits.
  __attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) static inline void output_transform512(
      const __m512* m, __m512* o) {
    const __m512 two = _mm512_set1_ps(2.0f), four = _mm512_set1_ps(4.0f), eight = _mm512_set1_ps(8.0f);
    const __m512 sum12 = _mm512_add_ps(m[1], m[2]), diff12 = _mm512_sub_ps(m[1], m[2]);
    const __m512 sum34 = _mm512_add_ps(m[3], m[4]), diff34 = _mm512_sub_ps(m[3], m[4]);
    o[0] = _mm512_add_ps(_mm512_add_ps(m[0], sum12), sum34);
    o[1] = _mm512_fmadd_ps(two, diff34, diff12);
    o[2] = _mm512_fmadd_ps(four, sum34, sum12);
    o[3] = _mm512_add_ps(_mm512_fmadd_ps(eight, diff34, diff12), m[5]);
  }

  // G applied to three vectors (a column or a row of a filter): six, as the rows of
  // filter_transform give them, by their common sums.
  __attribute__((target("avx2,fma"), always_inline)) static inline void filter_row_transform(const __m256* g,
                                                                                             __m256* r) {
    const __m256 sum02 = _mm256_add_ps(g[0], g[2]), minus_sixth = _mm256_set1_ps(-1.0f / 6);
    const __m256 odd = _mm256_mul_ps(g[1], _mm256_set1_ps(1.0f / 12));
    const __m256 even =
        _mm256_fmadd_ps(g[2], _mm256_set1_ps(1.0f / 6), _mm256_mul_ps(g[0], _mm256_set1_ps(1.0f / 24)));
    r[0] = _mm256_mul_ps(g[0], _mm256_set1_ps(1.0f / 4));
    r[1] = _mm256_mul_ps(_mm256_add_ps(sum02, g[1]), minus_sixth);
    r[2] = _mm256_mul_ps(_mm256_sub_ps(sum02, g[1]), minus_sixth);
    r[3] = _mm256_add_ps(even, odd);
    r[4] = _mm256_sub_ps(even, odd);
    r[5] = g[2];
  }
};

struct small_tiles {
  static constexpr int size = 4, step = 2;
  static constexpr bool by_block = true;
  // G (4x3) for the points 0, 1, -1 and infinity.
  static constexpr double filter_transform[4][3] = {
      {1.0, 0.0, 0.0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0.0, 0.0, 1.0}};

  __attribute__((target("avx2,fma"), always_inline)) static inline void data_transform(const __m256* d,
                                                                                       __m256* r) {
    r[0] = _mm256_sub_ps(d[0], d[2]);
    r[1] = _mm256_add_ps(d[1], d[2]);
    r[2] = _mm256_sub_ps(d[2], d[1]);
    r[3] = _mm256_sub_ps(d[1], d[3]);
  }

  __attribute__((target("avx2,fma"), always_inline)) static inline void output_transform(const __m256* m,
                                                                                         __m256* o) {
    o[0] = _mm256_add_ps(_mm256_add_ps(m[0], m[1]), m[2]);
    o[1] = _mm256_sub_ps(_mm256_sub_ps(m[1], m[2]), m[3]);
  }

  __attribute__((target("avx512f,avx512dq,avx2,fma"), always_inline)) static inline void output_transform512(
      const __m512* m, __m512* o) {
    o[0] = _mm512_add_ps(_mm512_add_ps(m[0], m[1]), m[2]);
    o[1] = _mm512_sub_ps(_mm512_sub_ps(m[1], m[2]), m[3]);
  }

  __attribute__((target("avx2,fma"), always_inline)) static inline void filter_row_transform(const __m256* g,
                                                                                             __m256* r) {
    const __m256 half = _mm256_set1_ps(0.5f), sum02 = _mm256_add_ps(g[0], g[2]);
    r[0] = g[0];
    r[1] = _mm256_mul_ps(_mm256_add_ps(sum02, g[1]), half);
    r[2] = _mm256_mul_ps(_mm256_sub_ps(sum02, g[1]), half);
    r[3] = g[2];
  }
};

}  // namespace inferium::compute::dnnl_conv
