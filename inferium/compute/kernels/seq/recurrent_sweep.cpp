// The recurrent sweep (recurrent_sweep.hpp): the activations, the packed recurrent weights, the
// step's products and the gate equations.

#include "inferium/compute/kernels/seq/recurrent_sweep.hpp"

#include <immintrin.h>
#include <oneapi/dnnl/dnnl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/seq/seq_support.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/activation/activation_registry.hpp"
#include "inferium/ops/recurrent/recurrent_op_base.hpp"

namespace inferium::compute::seq {
namespace {

// The sigmoid and tanh of eight values: e^y by the softmax kernels' polynomial (exp_avx2.hpp,
// within 2e-7 relative), tanh |x| as -(e^y - 1) / (e^y + 1) with y = -2 |x|, which keeps its
// relative precision near 0.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 sigmoid_avx2(__m256 x) {
  // 1 / (1 + e^-x), -x held within [-87, 87].
  const __m256 limit = _mm256_set1_ps(87.0f);
  const __m256 m = _mm256_max_ps(_mm256_min_ps(_mm256_sub_ps(_mm256_setzero_ps(), x), limit),
                                 _mm256_sub_ps(_mm256_setzero_ps(), limit));
  const dnnl_other::exp_factors_avx2 e = dnnl_other::exp_factors(m);
  const __m256 one = _mm256_set1_ps(1.0f);
  return _mm256_div_ps(one, _mm256_add_ps(dnnl_other::exp_of(e), one));
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 tanh_avx2(__m256 x) {
  const __m256 sign = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f);
  const __m256 magnitude = _mm256_min_ps(_mm256_andnot_ps(sign, x), _mm256_set1_ps(43.0f));
  const dnnl_other::exp_factors_avx2 e =
      dnnl_other::exp_factors(_mm256_mul_ps(magnitude, _mm256_set1_ps(-2.0f)));
  // e^y - 1 = (e^r - 1) 2^k + (2^k - 1).
  const __m256 less_one =
      _mm256_fmadd_ps(e.power_of_r_less_one, e.power_of_2, _mm256_sub_ps(e.power_of_2, one));
  const __m256 t = _mm256_div_ps(_mm256_sub_ps(_mm256_setzero_ps(), less_one),
                                 _mm256_add_ps(less_one, _mm256_set1_ps(2.0f)));
  return _mm256_or_ps(t, _mm256_and_ps(sign, x));
}

// The activation over n values in place, each first bounded to [-clip, clip] when clip is
// positive, the sigmoid and tanh eight values at a time where the processor has AVX2.
__attribute__((target("avx2,fma"))) void activate_avx2(const activation& a, float* v, std::int64_t n,
                                                       float clip) {
  const __m256 hi = _mm256_set1_ps(clip), lo = _mm256_set1_ps(-clip);
  std::int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256 x = _mm256_loadu_ps(v + k);
    if (clip > 0.0f) x = _mm256_min_ps(hi, _mm256_max_ps(lo, x));
    _mm256_storeu_ps(v + k, a.kind == activation_kind::sigmoid ? sigmoid_avx2(x) : tanh_avx2(x));
  }
  for (; k < n; ++k) {
    float x = v[k];
    if (clip > 0.0f) x = std::min(clip, std::max(-clip, x));
    v[k] = a(x);
  }
}

// A gate's input of eight units, W x + B plus R h, bounded to [-clip, clip] when clip is positive.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 lstm_gate_avx2(const float* in, const float* rh,
                                                                             float clip) {
  const __m256 x = _mm256_add_ps(_mm256_loadu_ps(in), _mm256_loadu_ps(rh));
  return clip > 0.0f ? _mm256_min_ps(_mm256_set1_ps(clip), _mm256_max_ps(_mm256_set1_ps(-clip), x)) : x;
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline void lstm_eight_avx2(const float* const* in,
                                                                            const float* const* rh,
                                                                            std::int64_t j, const float* c_in,
                                                                            float* c_out, float* h_out,
                                                                            float clip) {
  const __m256 f = sigmoid_avx2(lstm_gate_avx2(in[0] + j, rh[0] + j, clip));
  const __m256 i = sigmoid_avx2(lstm_gate_avx2(in[1] + j, rh[1] + j, clip));
  const __m256 g = tanh_avx2(lstm_gate_avx2(in[2] + j, rh[2] + j, clip));
  const __m256 o = sigmoid_avx2(lstm_gate_avx2(in[3] + j, rh[3] + j, clip));
  const __m256 c = _mm256_fmadd_ps(f, _mm256_loadu_ps(c_in), _mm256_mul_ps(i, g));
  _mm256_storeu_ps(c_out, c);
  _mm256_storeu_ps(h_out, _mm256_mul_ps(o, tanh_avx2(c)));
}

// The LSTM step of `count` units of one row with the default activations (sigmoid, tanh, tanh)
// and no peepholes, in one pass eight units at a time: each gate's input is its W x + B (in[q])
// plus its R h (rh[q]), bounded to [-clip, clip] when clip is positive; f, i and o (q = 0, 1, 3)
// through the sigmoid, the candidate (q = 2) through tanh, then c = f c_in + i g and h = o tanh(c),
// c unbounded. A last part of fewer than eight goes through the same vector code on padded copies.
__attribute__((target("avx2,fma"))) void lstm_units_avx2(const float* const* in, const float* const* rh,
                                                         const float* c_in, float* c_out, float* h_out,
                                                         std::int64_t count, float clip) {
  std::int64_t j = 0;
  for (; j + 8 <= count; j += 8) lstm_eight_avx2(in, rh, j, c_in + j, c_out + j, h_out + j, clip);
  if (j == count) return;
  const std::int64_t rest = count - j;
  alignas(32) float pad_in[4][8] = {}, pad_rh[4][8] = {}, pad_c[8] = {}, c_to[8], h_to[8];
  for (std::int64_t q = 0; q < 4; ++q) {
    std::copy_n(in[q] + j, rest, pad_in[q]);
    std::copy_n(rh[q] + j, rest, pad_rh[q]);
  }
  std::copy_n(c_in + j, rest, pad_c);
  const float* const padded_in[4] = {pad_in[0], pad_in[1], pad_in[2], pad_in[3]};
  const float* const padded_rh[4] = {pad_rh[0], pad_rh[1], pad_rh[2], pad_rh[3]};
  lstm_eight_avx2(padded_in, padded_rh, 0, pad_c, c_to, h_to, clip);
  std::copy_n(c_to, rest, c_out + j);
  std::copy_n(h_to, rest, h_out + j);
}

void activate_all(const activation& a, float* v, std::int64_t n, float clip) {
  static const bool avx2 = has_avx2_fma();
  if (avx2 && (a.kind == activation_kind::sigmoid || a.kind == activation_kind::tanh)) {
    activate_avx2(a, v, n, clip);
    return;
  }
  for (std::int64_t k = 0; k < n; ++k) {
    float x = v[k];
    if (clip > 0.0f) x = std::min(clip, std::max(-clip, x));
    v[k] = a(x);
  }
}

// The first `count` activations of the node (its defaults when it names none); false for a name
// the kernels do not know or too few names.
bool read_activations(const ops::recurrent_op_base& op, std::size_t count,
                      const std::vector<std::string>& defaults, activation* out) {
  const std::vector<std::string>& names = op.activation_names().empty() ? defaults : op.activation_names();
  if (names.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = ops::lowercase_ascii(names[i]);
    activation a;
    if (name == ops::sigmoid_activation_name) {
      a.kind = activation_kind::sigmoid;
    } else if (name == ops::tanh_activation_name) {
      a.kind = activation_kind::tanh;
    } else if (name == ops::relu_activation_name) {
      a.kind = activation_kind::relu;
    } else if (name == ops::hard_sigmoid_activation_name) {
      a.kind = activation_kind::hard_sigmoid;
      a.alpha = ops::hard_sigmoid_default_alpha;
      a.beta = ops::hard_sigmoid_default_beta;
    } else {
      return false;
    }
    if (i < op.activation_alphas().size()) a.alpha = op.activation_alphas()[i];
    if (i < op.activation_betas().size()) a.beta = op.activation_betas()[i];
    out[i] = a;
  }
  return true;
}

// The first `lanes` of the eight sums at `to`.
__attribute__((target("avx2,fma"))) inline void store_sums(__m256 sums, float* to, std::int64_t lanes) {
  if (lanes == unit_block) {
    _mm256_storeu_ps(to, sums);
    return;
  }
  alignas(32) float lane[unit_block];
  _mm256_store_ps(lane, sums);
  std::copy_n(lane, lanes, to);
}

// sums[q][j - j0] = R_(first + q) row j . h for the units j of blocks [u0, u1) (j0 = 8 u0), gates
// first .. first + Q - 1 of the packed weights: each sum over k in order, the even and odd columns
// apart and then added. The 2 Q sums are named registers, not an array: GCC kept an array's
// accumulators in registers but also stored each of them to the stack on every column pair, which
// took the store port's whole throughput (one store a cycle) and doubled the loop's time.
template <int Q>
__attribute__((target("avx2,fma"))) void packed_products_avx2(const float* packed, std::int64_t gates,
                                                              std::int64_t first, std::int64_t hidden,
                                                              std::int64_t u0, std::int64_t u1,
                                                              const float* h, float* const* sums) {
  static_assert(Q >= 1 && Q <= 4);
  const std::int64_t gate_stride = hidden * unit_block;
  for (std::int64_t u = u0; u < u1; ++u) {
    const float* c0 = packed + (u * gates + first) * gate_stride;
    const float* c1 = c0 + gate_stride;
    const float* c2 = c1 + gate_stride;
    const float* c3 = c2 + gate_stride;
    __m256 e0 = _mm256_setzero_ps(), e1 = e0, e2 = e0, e3 = e0;
    __m256 o0 = e0, o1 = e0, o2 = e0, o3 = e0;
    std::int64_t k = 0;
    for (; k + 2 <= hidden; k += 2) {
      const __m256 h0 = _mm256_broadcast_ss(h + k), h1 = _mm256_broadcast_ss(h + k + 1);
      const std::int64_t at = k * unit_block;
      e0 = _mm256_fmadd_ps(_mm256_loadu_ps(c0 + at), h0, e0);
      o0 = _mm256_fmadd_ps(_mm256_loadu_ps(c0 + at + unit_block), h1, o0);
      if constexpr (Q > 1) {
        e1 = _mm256_fmadd_ps(_mm256_loadu_ps(c1 + at), h0, e1);
        o1 = _mm256_fmadd_ps(_mm256_loadu_ps(c1 + at + unit_block), h1, o1);
      }
      if constexpr (Q > 2) {
        e2 = _mm256_fmadd_ps(_mm256_loadu_ps(c2 + at), h0, e2);
        o2 = _mm256_fmadd_ps(_mm256_loadu_ps(c2 + at + unit_block), h1, o2);
      }
      if constexpr (Q > 3) {
        e3 = _mm256_fmadd_ps(_mm256_loadu_ps(c3 + at), h0, e3);
        o3 = _mm256_fmadd_ps(_mm256_loadu_ps(c3 + at + unit_block), h1, o3);
      }
    }
    if (k < hidden) {
      const __m256 h0 = _mm256_broadcast_ss(h + k);
      const std::int64_t at = k * unit_block;
      e0 = _mm256_fmadd_ps(_mm256_loadu_ps(c0 + at), h0, e0);
      if constexpr (Q > 1) e1 = _mm256_fmadd_ps(_mm256_loadu_ps(c1 + at), h0, e1);
      if constexpr (Q > 2) e2 = _mm256_fmadd_ps(_mm256_loadu_ps(c2 + at), h0, e2);
      if constexpr (Q > 3) e3 = _mm256_fmadd_ps(_mm256_loadu_ps(c3 + at), h0, e3);
    }
    const std::int64_t lanes = std::min(unit_block, hidden - u * unit_block);
    const std::int64_t out = (u - u0) * unit_block;
    store_sums(_mm256_add_ps(e0, o0), sums[0] + out, lanes);
    if constexpr (Q > 1) store_sums(_mm256_add_ps(e1, o1), sums[1] + out, lanes);
    if constexpr (Q > 2) store_sums(_mm256_add_ps(e2, o2), sums[2] + out, lanes);
    if constexpr (Q > 3) store_sums(_mm256_add_ps(e3, o3), sums[3] + out, lanes);
  }
}

// The sums of packed_products_avx2 for M rows of the state at once (h[m], sums[m][q]), each column
// of R loaded once for all M rows: a step of several rows is bound by the multiply-adds, not by the
// loads. Each sum over k in order in one accumulator (other roundings than the one row's even and
// odd halves, within the same bounds).
template <int Q, int M>
__attribute__((target("avx2,fma"))) void packed_row_products_avx2(const float* packed, std::int64_t gates,
                                                                  std::int64_t first, std::int64_t hidden,
                                                                  std::int64_t u0, std::int64_t u1,
                                                                  const float* const* h,
                                                                  float* const (*sums)[4]) {
  static_assert(Q >= 1 && Q <= 4 && M >= 2 && M <= 3);
  const std::int64_t gate_stride = hidden * unit_block;
  const float* h0 = h[0];
  const float* h1 = h[1];
  const float* h2 = M > 2 ? h[2] : h[1];
  // Named accumulators (a<row><gate>): arrays of them went through the stack on every column.
  for (std::int64_t u = u0; u < u1; ++u) {
    const float* c0 = packed + (u * gates + first) * gate_stride;
    const float* c1 = c0 + gate_stride;
    const float* c2 = c1 + gate_stride;
    const float* c3 = c2 + gate_stride;
    __m256 a00 = _mm256_setzero_ps(), a01 = a00, a02 = a00, a03 = a00;
    __m256 a10 = a00, a11 = a00, a12 = a00, a13 = a00;
    __m256 a20 = a00, a21 = a00, a22 = a00, a23 = a00;
    for (std::int64_t k = 0; k < hidden; ++k) {
      const std::int64_t at = k * unit_block;
      const __m256 x0 = _mm256_broadcast_ss(h0 + k), x1 = _mm256_broadcast_ss(h1 + k);
      const __m256 x2 = M > 2 ? _mm256_broadcast_ss(h2 + k) : x1;
      {
        const __m256 col = _mm256_loadu_ps(c0 + at);
        a00 = _mm256_fmadd_ps(col, x0, a00);
        a10 = _mm256_fmadd_ps(col, x1, a10);
        if constexpr (M > 2) a20 = _mm256_fmadd_ps(col, x2, a20);
      }
      if constexpr (Q > 1) {
        const __m256 col = _mm256_loadu_ps(c1 + at);
        a01 = _mm256_fmadd_ps(col, x0, a01);
        a11 = _mm256_fmadd_ps(col, x1, a11);
        if constexpr (M > 2) a21 = _mm256_fmadd_ps(col, x2, a21);
      }
      if constexpr (Q > 2) {
        const __m256 col = _mm256_loadu_ps(c2 + at);
        a02 = _mm256_fmadd_ps(col, x0, a02);
        a12 = _mm256_fmadd_ps(col, x1, a12);
        if constexpr (M > 2) a22 = _mm256_fmadd_ps(col, x2, a22);
      }
      if constexpr (Q > 3) {
        const __m256 col = _mm256_loadu_ps(c3 + at);
        a03 = _mm256_fmadd_ps(col, x0, a03);
        a13 = _mm256_fmadd_ps(col, x1, a13);
        if constexpr (M > 2) a23 = _mm256_fmadd_ps(col, x2, a23);
      }
    }
    const std::int64_t lanes = std::min(unit_block, hidden - u * unit_block);
    const std::int64_t out = (u - u0) * unit_block;
    store_sums(a00, sums[0][0] + out, lanes);
    store_sums(a10, sums[1][0] + out, lanes);
    if constexpr (M > 2) store_sums(a20, sums[2][0] + out, lanes);
    if constexpr (Q > 1) {
      store_sums(a01, sums[0][1] + out, lanes);
      store_sums(a11, sums[1][1] + out, lanes);
      if constexpr (M > 2) store_sums(a21, sums[2][1] + out, lanes);
    }
    if constexpr (Q > 2) {
      store_sums(a02, sums[0][2] + out, lanes);
      store_sums(a12, sums[1][2] + out, lanes);
      if constexpr (M > 2) store_sums(a22, sums[2][2] + out, lanes);
    }
    if constexpr (Q > 3) {
      store_sums(a03, sums[0][3] + out, lanes);
      store_sums(a13, sums[1][3] + out, lanes);
      if constexpr (M > 2) store_sums(a23, sums[2][3] + out, lanes);
    }
  }
}

// The most rows of the state that one product takes (packed_products_of_rows).
constexpr int most_product_rows = 6;

// The sums of packed_row_products_avx2 for M = 4 to 6 rows of the state, of gates first .. first +
// Q - 1 (Q one or two; sums[m][first + q]), each column of R loaded once for all M rows: a tile of R
// that a step's rows share goes from the core's cache once for each group of rows, and the more rows
// a group holds the fewer its bytes a multiply-add (two columns for eight or twelve sums here, four
// for twelve of three rows). Each sum over k in order in one accumulator, as for two and three rows.
// An LSTM of 512 units over a batch of 8 (two groups of four) took 20.3-20.7 ms a run on one thread,
// 20.9-21.5 in groups of three, three and two.
template <int Q, int M>
__attribute__((target("avx2,fma"))) void packed_wide_row_products_avx2(const float* packed,
                                                                       std::int64_t gates, std::int64_t first,
                                                                       std::int64_t hidden, std::int64_t u0,
                                                                       std::int64_t u1, const float* const* h,
                                                                       float* const (*sums)[4]) {
  static_assert(Q >= 1 && Q <= 2 && M >= 4 && M <= 6);
  const std::int64_t gate_stride = hidden * unit_block;
  const float* h0 = h[0];
  const float* h1 = h[1];
  const float* h2 = h[2];
  const float* h3 = h[3];
  const float* h4 = M > 4 ? h[4] : h[3];
  const float* h5 = M > 5 ? h[5] : h[3];
  // Named accumulators (a<row><gate>), as for fewer rows; each row's value is broadcast just before
  // its two multiply-adds, so that the twelve sums, the two columns and one row value fit the
  // sixteen registers.
  for (std::int64_t u = u0; u < u1; ++u) {
    const float* c0 = packed + (u * gates + first) * gate_stride;
    const float* c1 = c0 + gate_stride;
    __m256 a00 = _mm256_setzero_ps(), a01 = a00, a10 = a00, a11 = a00, a20 = a00, a21 = a00;
    __m256 a30 = a00, a31 = a00, a40 = a00, a41 = a00, a50 = a00, a51 = a00;
    for (std::int64_t k = 0; k < hidden; ++k) {
      const std::int64_t at = k * unit_block;
      const __m256 col0 = _mm256_loadu_ps(c0 + at);
      const __m256 col1 = Q > 1 ? _mm256_loadu_ps(c1 + at) : col0;
      __m256 x = _mm256_broadcast_ss(h0 + k);
      a00 = _mm256_fmadd_ps(col0, x, a00);
      if constexpr (Q > 1) a01 = _mm256_fmadd_ps(col1, x, a01);
      x = _mm256_broadcast_ss(h1 + k);
      a10 = _mm256_fmadd_ps(col0, x, a10);
      if constexpr (Q > 1) a11 = _mm256_fmadd_ps(col1, x, a11);
      x = _mm256_broadcast_ss(h2 + k);
      a20 = _mm256_fmadd_ps(col0, x, a20);
      if constexpr (Q > 1) a21 = _mm256_fmadd_ps(col1, x, a21);
      x = _mm256_broadcast_ss(h3 + k);
      a30 = _mm256_fmadd_ps(col0, x, a30);
      if constexpr (Q > 1) a31 = _mm256_fmadd_ps(col1, x, a31);
      if constexpr (M > 4) {
        x = _mm256_broadcast_ss(h4 + k);
        a40 = _mm256_fmadd_ps(col0, x, a40);
        if constexpr (Q > 1) a41 = _mm256_fmadd_ps(col1, x, a41);
      }
      if constexpr (M > 5) {
        x = _mm256_broadcast_ss(h5 + k);
        a50 = _mm256_fmadd_ps(col0, x, a50);
        if constexpr (Q > 1) a51 = _mm256_fmadd_ps(col1, x, a51);
      }
    }
    const std::int64_t lanes = std::min(unit_block, hidden - u * unit_block);
    const std::int64_t out = (u - u0) * unit_block;
    store_sums(a00, sums[0][first] + out, lanes);
    store_sums(a10, sums[1][first] + out, lanes);
    store_sums(a20, sums[2][first] + out, lanes);
    store_sums(a30, sums[3][first] + out, lanes);
    if constexpr (M > 4) store_sums(a40, sums[4][first] + out, lanes);
    if constexpr (M > 5) store_sums(a50, sums[5][first] + out, lanes);
    if constexpr (Q > 1) {
      store_sums(a01, sums[0][first + 1] + out, lanes);
      store_sums(a11, sums[1][first + 1] + out, lanes);
      store_sums(a21, sums[2][first + 1] + out, lanes);
      store_sums(a31, sums[3][first + 1] + out, lanes);
      if constexpr (M > 4) store_sums(a41, sums[4][first + 1] + out, lanes);
      if constexpr (M > 5) store_sums(a51, sums[5][first + 1] + out, lanes);
    }
  }
}

// The same sums without AVX2, in the same order (without fused multiply-adds).
void packed_products_plain(const float* packed, std::int64_t gates, std::int64_t first, std::int64_t count,
                           std::int64_t hidden, std::int64_t u0, std::int64_t u1, const float* h,
                           float* const* sums) {
  for (std::int64_t u = u0; u < u1; ++u) {
    const std::int64_t lanes = std::min(unit_block, hidden - u * unit_block);
    for (std::int64_t q = 0; q < count; ++q) {
      const float* base = packed + (u * gates + first + q) * hidden * unit_block;
      for (std::int64_t l = 0; l < lanes; ++l) {
        float even = 0.0f, odd = 0.0f;
        std::int64_t k = 0;
        for (; k + 2 <= hidden; k += 2) {
          even += base[k * unit_block + l] * h[k];
          odd += base[(k + 1) * unit_block + l] * h[k + 1];
        }
        if (k < hidden) even += base[k * unit_block + l] * h[k];
        sums[q][(u - u0) * unit_block + l] = even + odd;
      }
    }
  }
}

// R_q h for gates first .. first + count - 1 (count at most 4) and the units of blocks [u0, u1).
void packed_products(const float* packed, std::int64_t gates, std::int64_t first, std::int64_t count,
                     std::int64_t hidden, std::int64_t u0, std::int64_t u1, const float* h,
                     float* const* sums) {
  static const bool avx2 = has_avx2_fma();
  if (!avx2) {
    packed_products_plain(packed, gates, first, count, hidden, u0, u1, h, sums);
    return;
  }
  switch (count) {
    case 1:
      packed_products_avx2<1>(packed, gates, first, hidden, u0, u1, h, sums);
      break;
    case 2:
      packed_products_avx2<2>(packed, gates, first, hidden, u0, u1, h, sums);
      break;
    case 3:
      packed_products_avx2<3>(packed, gates, first, hidden, u0, u1, h, sums);
      break;
    default:
      packed_products_avx2<4>(packed, gates, first, hidden, u0, u1, h, sums);
      break;
  }
}

// R_q h_m for rows m < rows (at most most_product_rows) of the state: packed_products for one row
// (and without AVX2, row by row), packed_row_products_avx2 for two and three, and
// packed_wide_row_products_avx2 for more, two gates at a time.
void packed_products_of_rows(const float* packed, std::int64_t gates, std::int64_t count, std::int64_t hidden,
                             std::int64_t u0, std::int64_t u1, const float* const* h, float* const (*sums)[4],
                             int rows) {
  static const bool avx2 = has_avx2_fma();
  if (rows == 1 || !avx2) {
    for (int m = 0; m < rows; ++m) packed_products(packed, gates, 0, count, hidden, u0, u1, h[m], sums[m]);
    return;
  }
  if (rows > 3) {
    const auto wide = [&]<int Q>(std::int64_t first) {
      if (rows == 4) {
        packed_wide_row_products_avx2<Q, 4>(packed, gates, first, hidden, u0, u1, h, sums);
      } else if (rows == 5) {
        packed_wide_row_products_avx2<Q, 5>(packed, gates, first, hidden, u0, u1, h, sums);
      } else {
        packed_wide_row_products_avx2<Q, 6>(packed, gates, first, hidden, u0, u1, h, sums);
      }
    };
    for (std::int64_t first = 0; first < count; first += 2) {
      if (count - first >= 2) {
        wide.template operator()<2>(first);
      } else {
        wide.template operator()<1>(first);
      }
    }
    return;
  }
  const auto run = [&]<int Q>() {
    if (rows == 2) {
      packed_row_products_avx2<Q, 2>(packed, gates, 0, hidden, u0, u1, h, sums);
    } else {
      packed_row_products_avx2<Q, 3>(packed, gates, 0, hidden, u0, u1, h, sums);
    }
  };
  switch (count) {
    case 1:
      run.template operator()<1>();
      break;
    case 2:
      run.template operator()<2>();
      break;
    case 3:
      run.template operator()<3>();
      break;
    default:
      run.template operator()<4>();
      break;
  }
}

// out[m * columns + j] = sum over k of a[m * depth + k] * b[j * depth + k] for m < rows: the product
// of the rows of `a` by the transposed `b`, on oneDNN's matrix product (itself over the run's threads).
void rows_times_transposed(const float* a, const float* b, float* out, std::int64_t rows,
                           std::int64_t columns, std::int64_t depth) {
  if (rows == 0 || columns == 0) return;
  if (depth == 0) {
    std::fill_n(out, rows * columns, 0.0f);
    return;
  }
  const dnnl_status_t status =
      dnnl_sgemm('N', 'T', rows, columns, depth, 1.0f, a, depth, b, depth, 0.0f, out, columns);
  INFERIUM_CHECK(status == dnnl_success, "The input projection of a recurrent step failed (", status, ")");
}

const std::vector<std::string>& default_activations(unit_kind kind) {
  static const std::vector<std::string> single = {"tanh"};
  static const std::vector<std::string> gru = {"sigmoid", "tanh"};
  static const std::vector<std::string> lstm = {"sigmoid", "tanh", "tanh"};
  return kind == unit_kind::single ? single : kind == unit_kind::gru ? gru : lstm;
}

}  // namespace

packed_floats pack_recurrent(const float* r, std::int64_t gates, std::int64_t hidden,
                             const std::int64_t* block) {
  const std::int64_t blocks = unit_blocks(hidden);
  packed_floats packed(static_cast<std::size_t>(blocks * gates * hidden * unit_block), 0.0f);
  for (std::int64_t u = 0; u < blocks; ++u)
    for (std::int64_t q = 0; q < gates; ++q)
      for (std::int64_t l = 0; l < unit_block && u * unit_block + l < hidden; ++l) {
        const float* row = r + (block[q] * hidden + u * unit_block + l) * hidden;
        float* out = packed.data() + (u * gates + q) * hidden * unit_block + l;
        for (std::int64_t k = 0; k < hidden; ++k) out[k * unit_block] = row[k];
      }
  return packed;
}

void run_sweep(const recurrence& u, const sweep_values& v) {
  const std::int64_t hidden = v.hidden, batch = v.batch, steps = v.steps;
  const std::int64_t gates = u.gate_count();
  const std::int64_t width = gates * hidden;
  const bool lstm = u.kind == unit_kind::lstm;
  const bool gru = u.kind == unit_kind::gru;
  const bool reset_first = gru && !u.linear_before_reset;
  // An LSTM of the default activations without peepholes takes its gate equations in one pass.
  static const bool avx2 = has_avx2_fma();
  const bool fused_lstm = avx2 && lstm && v.p == nullptr && u.f.kind == activation_kind::sigmoid &&
                          u.g.kind == activation_kind::tanh && u.h.kind == activation_kind::tanh;

  // The input projection of every (row, step), bias of the W blocks added.
  // In the calling thread's buffer, which the product writes whole: memory that a run of its own
  // would take anew and fault in page by page.
  float* const xw = static_cast<float*>(dnnl_conv::thread_buffer(
      dnnl_conv::buffer_slot::source, static_cast<std::size_t>(batch * steps * width) * sizeof(float)));
  rows_times_transposed(v.x, v.w, xw, batch * steps, width, v.input_size);
  parallel_parts(batch * steps, std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, width)),
                 [&](std::int64_t begin, std::int64_t end) {
                   for (std::int64_t row = begin; row < end; ++row) {
                     float* out = xw + row * width;
                     for (std::int64_t k = 0; k < width; ++k) out[k] += v.b[k];
                   }
                 });

  std::vector<float> h_cur(batch * hidden), h_next(batch * hidden), c_cur, c_next;
  std::vector<float> gated(reset_first ? batch * hidden : 0), update(reset_first ? batch * hidden : 0);
  for (std::int64_t n = 0; n < batch; ++n)
    std::copy_n(v.h0 + n * v.state_stride, hidden, h_cur.data() + n * hidden);
  if (lstm) {
    c_cur.resize(batch * hidden);
    c_next.resize(batch * hidden);
    for (std::int64_t n = 0; n < batch; ++n)
      std::copy_n(v.c0 + n * v.state_stride, hidden, c_cur.data() + n * hidden);
  }
  std::int64_t longest = 0;
  for (std::int64_t n = 0; n < batch; ++n) longest = std::max(longest, v.lengths[n]);
  // A part of a step holds 16 Ki products at least.
  const std::int64_t least =
      std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, width * batch * unit_block));
  const std::int64_t blocks = unit_blocks(hidden);
  // Blocks whose R (all gates) takes some 256 KiB, half a core's L2: a tile that the rows of a step
  // share.
  const std::int64_t tile_blocks =
      std::max<std::int64_t>(1, 262144 / std::max<std::int64_t>(1, width * unit_block * 4));
  const float* r = v.r;
  const float* b = v.b;
  std::vector<std::int64_t> active;  // the rows a step runs (the others have ended)
  active.reserve(static_cast<std::size_t>(batch));

  for (std::int64_t s = 0; s < longest; ++s) {
    // The step's source row of the projection for row n, or -1 when the row has ended.
    const auto source_step = [&](std::int64_t n) -> std::int64_t {
      if (s >= v.lengths[n]) return -1;
      return v.reverse ? v.lengths[n] - 1 - s : s;
    };
    active.clear();
    for (std::int64_t n = 0; n < batch; ++n) {
      if (source_step(n) >= 0) active.push_back(n);
    }
    parallel_parts(blocks, least, [&](std::int64_t part_begin, std::int64_t part_end) {
      // With several rows, the part's blocks go in tiles whose R stays in the core's cache while
      // every row reads it: R is read from memory once a step, not once a row.
      const std::int64_t tile = batch == 1 ? part_end - part_begin : tile_blocks;
      const std::int64_t most = std::min(part_end - part_begin, tile) * unit_block;
      // A tile's gate inputs for a group of rows (at most the batch's), one run of `count` values a
      // gate, and the cell state's activation.
      const std::int64_t group_rows = std::min<std::int64_t>(batch, most_product_rows);
      std::vector<float> scratch(static_cast<std::size_t>(group_rows * 5 * most));
      // The gates' inputs W x + B + R h; a gated unit's candidate reads R (r * h) below.
      const std::int64_t computed = reset_first ? 2 : gates;
      for (std::int64_t u0 = part_begin; u0 < part_end; u0 += tile) {
        const std::int64_t u1 = std::min(part_end, u0 + tile);
        const std::int64_t j0 = u0 * unit_block, j1 = std::min(hidden, u1 * unit_block);
        const std::int64_t count = j1 - j0;
        // The rows of the step go through the product in groups of up to most_product_rows, as
        // even as they come (eight as two of four), then one by one through the gate equations.
        const std::size_t groups = (active.size() + most_product_rows - 1) / most_product_rows;
        for (std::size_t i = 0; i < groups; ++i) {
          const std::size_t g = i * active.size() / groups;
          const int rows = static_cast<int>((i + 1) * active.size() / groups - g);
          const float* hs[most_product_rows];
          float* row_sums[most_product_rows][4];
          for (int m = 0; m < rows; ++m) {
            hs[m] = h_cur.data() + active[g + m] * hidden;
            for (int q = 0; q < 4; ++q) row_sums[m][q] = scratch.data() + (m * 5 + q) * count;
          }
          // The rows' projections of the tile's units, read after the product: short runs of a
          // few lines each, which the hardware does not fetch ahead.
          for (int m = 0; m < rows; ++m) {
            const std::int64_t n = active[g + m];
            const float* in = xw + (n * steps + source_step(n)) * width;
            for (std::int64_t q = 0; q < gates; ++q) {
              for (std::int64_t j = j0; j < j1; j += 16)
                _mm_prefetch(in + u.block[q] * hidden + j, _MM_HINT_T0);
            }
          }
          packed_products_of_rows(r, gates, computed, hidden, u0, u1, hs, row_sums, rows);
          for (int m = 0; m < rows; ++m) {
            const std::int64_t n = active[g + m];
            const std::int64_t t = source_step(n);
            float* const* pre = row_sums[m];
            float* state = scratch.data() + (m * 5 + 4) * count;
            const float* hx = hs[m];
            const float* in = xw + (n * steps + t) * width;
            float* h_out = h_next.data() + n * hidden;
            if (fused_lstm) {
              const float* const ins[4] = {in + u.block[0] * hidden + j0, in + u.block[1] * hidden + j0,
                                           in + u.block[2] * hidden + j0, in + u.block[3] * hidden + j0};
              lstm_units_avx2(ins, pre, c_cur.data() + n * hidden + j0, c_next.data() + n * hidden + j0,
                              h_out + j0, count, u.clip);
              continue;
            }
            for (std::int64_t q = 0; q < computed; ++q) {
              float* __restrict to = pre[q];
              if (gru && q == 2) {
                // R h alone for the candidate of a GRU, which adds its own bias before r multiplies it.
                for (std::int64_t j = 0; j < count; ++j) to[j] = 0.0f + to[j];
                continue;
              }
              const float* __restrict add = in + u.block[q] * hidden + j0;
              for (std::int64_t j = 0; j < count; ++j) to[j] = add[j] + to[j];
            }
            switch (u.kind) {
              case unit_kind::single:
                activate_all(u.f, pre[0], count, u.clip);
                std::copy_n(pre[0], count, h_out + j0);
                break;
              case unit_kind::gru: {
                activate_all(u.f, pre[0], 2 * count, u.clip);  // z and r, adjacent
                if (reset_first) {
                  for (std::int64_t j = j0; j < j1; ++j) {
                    update[n * hidden + j] = pre[0][j - j0];
                    gated[n * hidden + j] = pre[1][j - j0] * hx[j];
                  }
                  break;
                }
                // The candidate's input W x + B + r (R h + B of R).
                for (std::int64_t j = j0; j < j1; ++j) {
                  pre[2][j - j0] = in[2 * hidden + j] + pre[1][j - j0] * (pre[2][j - j0] + b[3 * hidden + j]);
                }
                activate_all(u.g, pre[2], count, u.clip);
                for (std::int64_t j = j0; j < j1; ++j) {
                  const float z = pre[0][j - j0];
                  h_out[j] = (1.0f - z) * pre[2][j - j0] + z * hx[j];
                }
                break;
              }
              case unit_kind::lstm: {
                const float* c_in = c_cur.data() + n * hidden;
                float* c_out = c_next.data() + n * hidden;
                // Peepholes are stacked i, o, f.
                if (v.p != nullptr) {
                  for (std::int64_t j = j0; j < j1; ++j) {
                    pre[1][j - j0] += v.p[j] * c_in[j];
                    pre[0][j - j0] += v.p[2 * hidden + j] * c_in[j];
                  }
                }
                activate_all(u.f, pre[0], 2 * count, u.clip);  // f and i, adjacent
                activate_all(u.g, pre[2], count, u.clip);
                for (std::int64_t j = j0; j < j1; ++j) {
                  const float c = pre[0][j - j0] * c_in[j] + pre[1][j - j0] * pre[2][j - j0];
                  c_out[j] = c;
                  state[j - j0] = c;
                  if (v.p != nullptr) pre[3][j - j0] += v.p[hidden + j] * c;
                }
                activate_all(u.f, pre[3], count, u.clip);
                // The cell state's activation takes the state unbounded.
                activate_all(u.h, state, count, 0.0f);
                for (std::int64_t j = j0; j < j1; ++j) h_out[j] = pre[3][j - j0] * state[j - j0];
                break;
              }
            }
          }
        }
      }
    });
    if (reset_first) {
      // The candidate reads R over (r * h) of every unit: a second pass once the first has ended.
      parallel_parts(blocks, std::max<std::int64_t>(1, least * 3), [&](std::int64_t u0, std::int64_t u1) {
        const std::int64_t j0 = u0 * unit_block, j1 = std::min(hidden, u1 * unit_block);
        std::vector<float> candidate(static_cast<std::size_t>(j1 - j0));
        float* sums[1] = {candidate.data()};
        for (std::int64_t n = 0; n < batch; ++n) {
          const std::int64_t t = source_step(n);
          if (t < 0) continue;
          const float* hx = h_cur.data() + n * hidden;
          const float* in = xw + (n * steps + t) * width;
          const float* gate = gated.data() + n * hidden;
          float* h_out = h_next.data() + n * hidden;
          packed_products(r, gates, 2, 1, hidden, u0, u1, gate, sums);
          for (std::int64_t j = j0; j < j1; ++j)
            candidate[j - j0] = in[u.block[2] * hidden + j] + candidate[j - j0];
          activate_all(u.g, candidate.data(), j1 - j0, u.clip);
          for (std::int64_t j = j0; j < j1; ++j) {
            const float z = update[n * hidden + j];
            h_out[j] = (1.0f - z) * candidate[j - j0] + z * hx[j];
          }
        }
      });
    }
    // Rows that ended keep their state; the others take the step's (all of it when every row ran).
    const bool all_ran = static_cast<std::int64_t>(active.size()) == batch;
    if (all_ran) {
      h_cur.swap(h_next);
      if (lstm) c_cur.swap(c_next);
    }
    for (const std::int64_t n : active) {
      if (!all_ran) {
        std::copy_n(h_next.data() + n * hidden, hidden, h_cur.data() + n * hidden);
        if (lstm) std::copy_n(c_next.data() + n * hidden, hidden, c_cur.data() + n * hidden);
      }
      if (v.y != nullptr)
        std::copy_n(h_cur.data() + n * hidden, hidden, v.y + (n * v.y_rows + source_step(n)) * hidden);
    }
  }
  for (std::int64_t n = 0; n < batch; ++n) {
    std::copy_n(h_cur.data() + n * hidden, hidden, v.h_last + n * v.state_stride);
    if (lstm) std::copy_n(c_cur.data() + n * hidden, hidden, v.c_last + n * v.state_stride);
  }
}

bool read_recurrence(const ops::recurrent_op_base& op, unit_kind kind, recurrence& out) {
  out.kind = kind;
  activation acts[3];
  const std::size_t count = kind == unit_kind::single ? 1 : kind == unit_kind::gru ? 2 : 3;
  if (!read_activations(op, count, default_activations(kind), acts)) return false;
  out.f = acts[0];
  out.g = count > 1 ? acts[1] : acts[0];
  out.h = count > 2 ? acts[2] : acts[0];
  out.clip = op.clip_threshold();
  return std::isfinite(out.clip) && out.clip >= 0.0f;
}

}  // namespace inferium::compute::seq
