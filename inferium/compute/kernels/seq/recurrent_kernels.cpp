// Recurrent cells and sequences: the plain unit (one gate block), the gated recurrent unit (three
// blocks z, r, h) and the long short-term memory unit (four blocks, kept internally in the order
// f, i, c, o). The input projection W x + B of every step of a direction is one matrix product
// (oneDNN's, over the run's threads); each step then computes R h as a blocked matrix-vector
// product (R packed by blocks of 8 hidden units, each gate's 8 rows interleaved by column, so that
// one multiply-add takes a column of 8 rows by one value of h) and the gate equations, over the
// run's threads by ranges of blocks. A step of several sequences takes their states three at a
// time, each column of R loaded once for the three, over tiles of blocks whose R stays in the
// core's cache while every sequence reads it. Constant weights are read and packed once, when the kernel is
// made; others on each run. A positive clip bounds every activation's input to [-clip, clip].
// Values are computed in single precision whatever the real element type.

#include <immintrin.h>
#include <oneapi/dnnl/dnnl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/dnnl/exp_avx2.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/seq/seq_support.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/activation/activation_registry.hpp"
#include "inferium/ops/recurrent/four_gate_ops.hpp"
#include "inferium/ops/recurrent/recurrent_op_base.hpp"
#include "inferium/ops/recurrent/single_gate_ops.hpp"
#include "inferium/ops/recurrent/three_gate_ops.hpp"

namespace inferium::compute::seq {
namespace {

enum class activation_kind { sigmoid, tanh, relu, hard_sigmoid };

struct activation {
  activation_kind kind = activation_kind::sigmoid;
  float alpha = 0.0f;
  float beta = 0.0f;

  float operator()(float x) const {
    switch (kind) {
      case activation_kind::sigmoid:
        return 1.0f / (1.0f + std::exp(-x));
      case activation_kind::tanh:
        return std::tanh(x);
      case activation_kind::relu:  // as the host's relu: a NaN and -0 kept
        return 0.0f > x ? 0.0f : x;
      case activation_kind::hard_sigmoid:
        return std::max(0.0f, std::min(1.0f, alpha * x + beta));
    }
    return x;
  }
};

// The activation over n values in place, each first bounded to [-clip, clip] when clip is
// positive. The sigmoid and tanh take eight values at a time where the processor has AVX2: e^y by
// the softmax kernels' polynomial (exp_avx2.hpp, within 2e-7 relative), tanh |x| as -(e^y - 1) /
// (e^y + 1) with y = -2 |x|, which keeps its relative precision near 0.
__attribute__((target("avx2,fma"))) void activate_avx2(const activation& a, float* v, std::int64_t n,
                                                       float clip) {
  const __m256 limit = _mm256_set1_ps(87.0f), one = _mm256_set1_ps(1.0f), sign = _mm256_set1_ps(-0.0f);
  const __m256 hi = _mm256_set1_ps(clip), lo = _mm256_set1_ps(-clip);
  std::int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256 x = _mm256_loadu_ps(v + k);
    if (clip > 0.0f) x = _mm256_min_ps(hi, _mm256_max_ps(lo, x));
    __m256 y;
    if (a.kind == activation_kind::sigmoid) {
      // 1 / (1 + e^-x), -x held within [-87, 87].
      const __m256 m = _mm256_max_ps(_mm256_min_ps(_mm256_sub_ps(_mm256_setzero_ps(), x), limit),
                                     _mm256_sub_ps(_mm256_setzero_ps(), limit));
      const dnnl_other::exp_factors_avx2 e = dnnl_other::exp_factors(m);
      y = _mm256_div_ps(one, _mm256_add_ps(dnnl_other::exp_of(e), one));
    } else {
      const __m256 magnitude = _mm256_min_ps(_mm256_andnot_ps(sign, x), _mm256_set1_ps(43.0f));
      const dnnl_other::exp_factors_avx2 e =
          dnnl_other::exp_factors(_mm256_mul_ps(magnitude, _mm256_set1_ps(-2.0f)));
      // e^y - 1 = (e^r - 1) 2^k + (2^k - 1).
      const __m256 less_one =
          _mm256_fmadd_ps(e.power_of_r_less_one, e.power_of_2, _mm256_sub_ps(e.power_of_2, one));
      const __m256 t = _mm256_div_ps(_mm256_sub_ps(_mm256_setzero_ps(), less_one),
                                     _mm256_add_ps(less_one, _mm256_set1_ps(2.0f)));
      y = _mm256_or_ps(t, _mm256_and_ps(sign, x));
    }
    _mm256_storeu_ps(v + k, y);
  }
  for (; k < n; ++k) {
    float x = v[k];
    if (clip > 0.0f) x = std::min(clip, std::max(-clip, x));
    v[k] = a(x);
  }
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

enum class unit_kind { single, gru, lstm };

// Hidden units a block of the packed recurrent weights holds.
constexpr std::int64_t unit_block = 8;

std::int64_t unit_blocks(std::int64_t hidden) { return (hidden + unit_block - 1) / unit_block; }

// R [gates * hidden, hidden] (gate q's rows at block[q] * hidden) packed for the step's product:
// for block u of 8 units and gate q, column k of the block's 8 rows at ((u * gates + q) * hidden +
// k) * 8, lane l being unit u * 8 + l (zero past the last unit).
std::vector<float> pack_recurrent(const float* r, std::int64_t gates, std::int64_t hidden,
                                  const std::int64_t* block) {
  const std::int64_t blocks = unit_blocks(hidden);
  std::vector<float> packed(static_cast<std::size_t>(blocks * gates * hidden * unit_block), 0.0f);
  for (std::int64_t u = 0; u < blocks; ++u)
    for (std::int64_t q = 0; q < gates; ++q)
      for (std::int64_t l = 0; l < unit_block && u * unit_block + l < hidden; ++l) {
        const float* row = r + (block[q] * hidden + u * unit_block + l) * hidden;
        float* out = packed.data() + (u * gates + q) * hidden * unit_block + l;
        for (std::int64_t k = 0; k < hidden; ++k) out[k * unit_block] = row[k];
      }
  return packed;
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

// R_q h_m for rows m < rows (at most 3) of the state: packed_products for one row (and without
// AVX2, row by row), packed_row_products_avx2 for more.
void packed_products_of_rows(const float* packed, std::int64_t gates, std::int64_t count, std::int64_t hidden,
                             std::int64_t u0, std::int64_t u1, const float* const* h, float* const (*sums)[4],
                             int rows) {
  static const bool avx2 = has_avx2_fma();
  if (rows == 1 || !avx2) {
    for (int m = 0; m < rows; ++m) packed_products(packed, gates, 0, count, hidden, u0, u1, h[m], sums[m]);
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

// What one step of a unit needs besides the values: the kind, activations, clip and layout.
struct recurrence {
  unit_kind kind = unit_kind::single;
  activation f, g, h;
  float clip = 0.0f;
  bool linear_before_reset = false;
  bool peepholes = false;
  // The block of W, R and B that holds gate q of the internal order.
  std::int64_t block[4] = {0, 1, 2, 3};

  std::int64_t gate_count() const { return kind == unit_kind::single ? 1 : kind == unit_kind::gru ? 3 : 4; }

  float clipped(float x) const {
    if (clip > 0.0f) return std::min(clip, std::max(-clip, x));
    return x;
  }
};

// One direction of a sweep (a cell is a sweep of one step). The input projection X W^T + B of every
// step is one matrix product before the sweep; each step then multiplies the state by R^T and
// applies the gate equations, both over the run's threads by ranges of blocks of 8 hidden units
// (the rows of all gates of a unit go to the same part, so that a part finishes its units without
// waiting for the others). The sweep waits for its parts once a step (twice for a gated unit whose
// candidate reads R over r * h).
struct sweep_values {
  std::int64_t batch = 0, steps = 0, input_size = 0, hidden = 0;
  const float* x = nullptr;               // [batch, steps, input]
  const float* w = nullptr;               // [gates * hidden, input]
  const float* r = nullptr;               // packed by pack_recurrent
  const float* b = nullptr;               // [bias blocks * hidden]
  const float* p = nullptr;               // peepholes [3 * hidden] (i, o, f), or null
  const std::int64_t* lengths = nullptr;  // per batch row, within [0, steps]
  bool reverse = false;
  // Initial state at h0 + n * state_stride, results likewise; y at y + (n * y_rows + t) * y_row_stride.
  const float* h0 = nullptr;
  const float* c0 = nullptr;
  std::int64_t state_stride = 0;
  float* h_last = nullptr;
  float* c_last = nullptr;
  float* y = nullptr;
  std::int64_t y_rows = 0;
};

void run_sweep(const recurrence& u, const sweep_values& v) {
  const std::int64_t hidden = v.hidden, batch = v.batch, steps = v.steps;
  const std::int64_t gates = u.gate_count();
  const std::int64_t width = gates * hidden;
  const bool lstm = u.kind == unit_kind::lstm;
  const bool gru = u.kind == unit_kind::gru;
  const bool reset_first = gru && !u.linear_before_reset;

  // The input projection of every (row, step), bias of the W blocks added.
  std::vector<float> xw(static_cast<std::size_t>(batch * steps * width));
  rows_times_transposed(v.x, v.w, xw.data(), batch * steps, width, v.input_size);
  parallel_parts(batch * steps, std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, width)),
                 [&](std::int64_t begin, std::int64_t end) {
                   for (std::int64_t row = begin; row < end; ++row) {
                     float* out = xw.data() + row * width;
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
      // A tile's gate inputs for up to three rows, one run of `count` values a gate, and the cell
      // state's activation.
      std::vector<float> scratch(static_cast<std::size_t>(3 * 5 * most));
      // The gates' inputs W x + B + R h; a gated unit's candidate reads R (r * h) below.
      const std::int64_t computed = reset_first ? 2 : gates;
      for (std::int64_t u0 = part_begin; u0 < part_end; u0 += tile) {
        const std::int64_t u1 = std::min(part_end, u0 + tile);
        const std::int64_t j0 = u0 * unit_block, j1 = std::min(hidden, u1 * unit_block);
        const std::int64_t count = j1 - j0;
        // The rows of the step go three at a time through the product, then one by one through
        // the gate equations.
        for (std::size_t g = 0; g < active.size(); g += 3) {
          const int rows = static_cast<int>(std::min<std::size_t>(3, active.size() - g));
          const float* hs[3];
          float* row_sums[3][4];
          for (int m = 0; m < rows; ++m) {
            hs[m] = h_cur.data() + active[g + m] * hidden;
            for (int q = 0; q < 4; ++q) row_sums[m][q] = scratch.data() + (m * 5 + q) * count;
          }
          // The rows' projections of the tile's units, read after the product: short runs of a
          // few lines each, which the hardware does not fetch ahead.
          for (int m = 0; m < rows; ++m) {
            const std::int64_t n = active[g + m];
            const float* in = xw.data() + (n * steps + source_step(n)) * width;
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
            const float* in = xw.data() + (n * steps + t) * width;
            float* h_out = h_next.data() + n * hidden;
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
          const float* in = xw.data() + (n * steps + t) * width;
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
    // Rows that ended keep their state; the others take the step's.
    for (std::int64_t n = 0; n < batch; ++n) {
      const std::int64_t t = source_step(n);
      if (t < 0) continue;
      std::copy_n(h_next.data() + n * hidden, hidden, h_cur.data() + n * hidden);
      if (lstm) std::copy_n(c_next.data() + n * hidden, hidden, c_cur.data() + n * hidden);
      if (v.y != nullptr) std::copy_n(h_cur.data() + n * hidden, hidden, v.y + (n * v.y_rows + t) * hidden);
    }
  }
  for (std::int64_t n = 0; n < batch; ++n) {
    std::copy_n(h_cur.data() + n * hidden, hidden, v.h_last + n * v.state_stride);
    if (lstm) std::copy_n(c_cur.data() + n * hidden, hidden, v.c_last + n * v.state_stride);
  }
}

const std::vector<std::string>& default_activations(unit_kind kind) {
  static const std::vector<std::string> single = {"tanh"};
  static const std::vector<std::string> gru = {"sigmoid", "tanh"};
  static const std::vector<std::string> lstm = {"sigmoid", "tanh", "tanh"};
  return kind == unit_kind::single ? single : kind == unit_kind::gru ? gru : lstm;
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

bool types_taken(const graph::node_base& node, std::initializer_list<std::uint64_t> real_inputs) {
  for (std::uint64_t i : real_inputs) {
    if (i < node.input_count() && !is_float_type(node.input_element_type(i))) return false;
  }
  return is_float_type(node.output_element_type(0));
}

// The values of a real tensor in single precision: the tensor's own memory for f32, a widened
// copy else (none when made empty).
class float_values {
 public:
  float_values() = default;
  float_values(const float_values&) = delete;
  float_values& operator=(const float_values&) = delete;
  // A move keeps the widened copy's memory, which data() points into.
  float_values(float_values&&) = default;
  float_values& operator=(float_values&&) = default;
  explicit float_values(const core::tensor_handle& t) {
    if (core::tensor_handle_element_type(t) == core::element_type_f32) {
      data_ = static_cast<const float*>(core::tensor_handle_data(t));
      size_ = core::tensor_handle_element_count(t);
    } else {
      copy_ = read_floats(t);
      data_ = copy_.data();
      size_ = copy_.size();
    }
  }
  const float* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::vector<float> copy_;
  const float* data_ = nullptr;
  std::size_t size_ = 0;
};

// W, R and B of a unit's directions as the sweep reads them: W and B in single precision, R packed
// per direction (pack_recurrent). Made once when the kernel is made from constants; else (`ready`
// false) the run reads its tensors.
struct sweep_weights {
  bool ready = false;
  // W and B: an f32 constant's values read in place (the plan that holds the kernel holds the
  // model, and so the constant), a widened copy of another type's.
  const float* w_in_place = nullptr;
  const float* b_in_place = nullptr;
  std::vector<float> w_copy, b_copy;
  std::size_t w_count = 0, b_count = 0;
  std::size_t r_count = 0;                 // R's elements, all directions
  std::vector<std::vector<float>> packed;  // per direction

  const float* w() const { return w_in_place != nullptr ? w_in_place : w_copy.data(); }
  const float* b() const { return b_in_place != nullptr ? b_in_place : b_copy.data(); }
};

// W, R and B of one run: the sweep weights when they were made with the kernel, else the run's
// inputs first, first + 1 and first + 2 (R then read plain, to be packed by the run).
struct run_weights {
  run_weights(const sweep_weights& made, const tensor_list& inputs, std::size_t first) {
    if (made.ready) {
      w = made.w();
      b = made.b();
      w_count = made.w_count;
      r_count = made.r_count;
      b_count = made.b_count;
      return;
    }
    w_run = float_values(inputs[first]);
    r_run = float_values(inputs[first + 1]);
    b_run = float_values(inputs[first + 2]);
    w = w_run.data();
    b = b_run.data();
    w_count = w_run.size();
    r_count = r_run.size();
    b_count = b_run.size();
  }
  float_values w_run, r_run, b_run;
  const float* w = nullptr;
  const float* b = nullptr;
  std::size_t w_count = 0, r_count = 0, b_count = 0;
};

// The sweep weights of the node's inputs first, first + 1 and first + 2 when all three are dense
// constants whose R holds `directions` directions of the unit's gates (its last axis the hidden
// size); not ready else.
sweep_weights constant_weights(const graph::node_base& node, std::size_t first, std::int64_t directions,
                               const recurrence& u) {
  sweep_weights out;
  if (node.input_count() < first + 3) return out;
  core::tensor_handle t[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* c = dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(first + i));
    if (c == nullptr || c->shape().empty()) return out;
    t[i] = c->as_tensor();
    if (!core::handle_is_set(t[i]) || !core::tensor_handle_is_dense(t[i]) ||
        !is_float_type(core::tensor_handle_element_type(t[i])))
      return out;
  }
  const auto hidden = static_cast<std::int64_t>(core::tensor_handle_shape(t[1]).back());
  const std::int64_t gates = u.gate_count();
  if (hidden <= 0 || static_cast<std::int64_t>(core::tensor_handle_element_count(t[1])) !=
                         directions * gates * hidden * hidden)
    return out;
  const auto values = [](const core::tensor_handle& tensor, const float*& in_place,
                         std::vector<float>& copy) {
    if (core::tensor_handle_element_type(tensor) == core::element_type_f32) {
      in_place = static_cast<const float*>(core::tensor_handle_data(tensor));
    } else {
      copy = read_floats(tensor);
    }
    return static_cast<std::size_t>(core::tensor_handle_element_count(tensor));
  };
  out.w_count = values(t[0], out.w_in_place, out.w_copy);
  out.b_count = values(t[2], out.b_in_place, out.b_copy);
  const std::vector<float> r = read_floats(t[1]);
  out.r_count = r.size();
  for (std::int64_t d = 0; d < directions; ++d)
    out.packed.push_back(pack_recurrent(r.data() + d * gates * hidden * hidden, gates, hidden, u.block));
  out.ready = true;
  return out;
}

// One step: inputs X [batch, input], H [batch, hidden], (C), W, R, B, (P).
class cell_kernel final : public kernel {
 public:
  cell_kernel(const graph::node_base& node, recurrence r, bool has_cell_state)
      : r_(r),
        has_cell_state_(has_cell_state),
        weights_(constant_weights(node, has_cell_state ? 3 : 2, 1, r)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const std::size_t first_weight = has_cell_state_ ? 3 : 2;
    const core::static_shape& x_shape = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& h_shape = core::tensor_handle_shape(inputs[1]);
    INFERIUM_CHECK(x_shape.size() == 2 && h_shape.size() == 2, "a recurrent cell takes X and H of rank 2");
    const std::int64_t batch = x_shape[0], input_size = x_shape[1], hidden = h_shape[1];
    INFERIUM_CHECK(static_cast<std::int64_t>(h_shape[0]) == batch, "a recurrent cell's H has ", h_shape[0],
                   " rows for ", batch, " rows of X");
    const std::int64_t gates = r_.gate_count();
    const float_values x(inputs[0]);
    const float_values h(inputs[1]);
    const float_values c = has_cell_state_ ? float_values(inputs[2]) : float_values();
    const bool ready = weights_.ready;
    const run_weights run(weights_, inputs, first_weight);
    const float_values& r_run = run.r_run;
    const float* w = run.w;
    const float* b = run.b;
    const std::size_t w_count = run.w_count, r_count = run.r_count, b_count = run.b_count;
    const float_values p = r_.peepholes ? float_values(inputs[first_weight + 3]) : float_values();
    const std::int64_t bias_blocks = r_.kind == unit_kind::gru && r_.linear_before_reset ? 4 : gates;
    INFERIUM_CHECK(static_cast<std::int64_t>(w_count) == gates * hidden * input_size &&
                       static_cast<std::int64_t>(r_count) == gates * hidden * hidden &&
                       static_cast<std::int64_t>(b_count) == bias_blocks * hidden &&
                       (!has_cell_state_ || static_cast<std::int64_t>(c.size()) == batch * hidden) &&
                       (!r_.peepholes || static_cast<std::int64_t>(p.size()) == 3 * hidden),
                   "the weights of a recurrent cell do not match its inputs");
    std::vector<float> h_out(batch * hidden), c_out(has_cell_state_ ? batch * hidden : 0);
    const std::vector<std::int64_t> lengths(batch, 1);
    sweep_values v;
    v.batch = batch;
    v.steps = 1;
    v.input_size = input_size;
    v.hidden = hidden;
    const std::vector<float> packed_run =
        ready ? std::vector<float>{} : pack_recurrent(r_run.data(), gates, hidden, r_.block);
    v.x = x.data();
    v.w = w;
    v.r = ready ? weights_.packed[0].data() : packed_run.data();
    v.b = b;
    v.p = r_.peepholes ? p.data() : nullptr;
    v.lengths = lengths.data();
    v.h0 = h.data();
    v.c0 = c.data();
    v.state_stride = hidden;
    v.h_last = h_out.data();
    v.c_last = c_out.data();
    run_sweep(r_, v);
    const core::static_shape out_shape{static_cast<std::uint64_t>(batch), static_cast<std::uint64_t>(hidden)};
    write_floats(output_shaped(outputs, 0, out_shape), h_out);
    if (has_cell_state_) write_floats(output_shaped(outputs, 1, out_shape), c_out);
  }

 private:
  recurrence r_;
  bool has_cell_state_;
  sweep_weights weights_;
};

// A sweep over a sequence: inputs X [batch, steps, input], H [batch, directions, hidden], (C),
// lengths [batch], W, R, B with a leading directions axis. Steps at and beyond a row's length
// leave zeros in Y and do not change the state; the reverse direction walks each row from its
// last valid step back to the first.
class sequence_kernel final : public kernel {
 public:
  sequence_kernel(const graph::node_base& node, recurrence r, bool has_cell_state,
                  ops::sweep_direction direction)
      : r_(r),
        has_cell_state_(has_cell_state),
        direction_(direction),
        weights_(constant_weights(node, has_cell_state ? 4 : 3,
                                  direction == ops::sweep_direction::bidirectional ? 2 : 1, r)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const std::size_t lengths_index = has_cell_state_ ? 3 : 2;
    const std::size_t first_weight = lengths_index + 1;
    const core::static_shape& x_shape = core::tensor_handle_shape(inputs[0]);
    const core::static_shape& h_shape = core::tensor_handle_shape(inputs[1]);
    INFERIUM_CHECK(x_shape.size() == 3 && h_shape.size() == 3,
                   "a recurrent sequence takes X and H of rank 3");
    const std::int64_t batch = x_shape[0], steps = x_shape[1], input_size = x_shape[2];
    const std::int64_t directions = h_shape[1], hidden = h_shape[2];
    INFERIUM_CHECK(static_cast<std::int64_t>(h_shape[0]) == batch, "a recurrent sequence's H has ",
                   h_shape[0], " rows for ", batch, " rows of X");
    const std::int64_t gates = r_.gate_count();
    const float_values x(inputs[0]);
    const float_values h0(inputs[1]);
    const float_values c0 = has_cell_state_ ? float_values(inputs[2]) : float_values();
    std::vector<std::int64_t> lengths = read_indices(inputs[lengths_index]);
    const bool ready = weights_.ready;
    const run_weights run(weights_, inputs, first_weight);
    const float_values& r_run = run.r_run;
    const float* w = run.w;
    const float* b = run.b;
    const std::size_t w_count = run.w_count, r_count = run.r_count, b_count = run.b_count;
    const std::int64_t bias_blocks = r_.kind == unit_kind::gru && r_.linear_before_reset ? 4 : gates;
    const std::int64_t w_size = gates * hidden * input_size, r_size = gates * hidden * hidden;
    const std::int64_t b_size = bias_blocks * hidden;
    INFERIUM_CHECK(static_cast<std::int64_t>(lengths.size()) == batch &&
                       static_cast<std::int64_t>(w_count) == directions * w_size &&
                       static_cast<std::int64_t>(r_count) == directions * r_size &&
                       static_cast<std::int64_t>(b_count) == directions * b_size &&
                       (!has_cell_state_ || c0.size() == h0.size()),
                   "the weights of a recurrent sequence do not match its inputs");
    INFERIUM_CHECK(directions == (direction_ == ops::sweep_direction::bidirectional ? 2 : 1),
                   "a recurrent sequence of ", directions, " directions");
    for (std::int64_t& length : lengths) length = std::clamp<std::int64_t>(length, 0, steps);

    std::vector<float> y(batch * directions * steps * hidden, 0.0f);
    std::vector<float> h_last(batch * directions * hidden),
        c_last(has_cell_state_ ? batch * directions * hidden : 0);
    for (std::int64_t d = 0; d < directions; ++d) {
      // R of this direction packed for the steps' products: once when the kernel was made, else now.
      const std::vector<float> packed_run =
          ready ? std::vector<float>{} : pack_recurrent(r_run.data() + d * r_size, gates, hidden, r_.block);
      sweep_values v;
      v.batch = batch;
      v.steps = steps;
      v.input_size = input_size;
      v.hidden = hidden;
      v.x = x.data();
      v.w = w + d * w_size;
      v.r = ready ? weights_.packed[static_cast<std::size_t>(d)].data() : packed_run.data();
      v.b = b + d * b_size;
      v.lengths = lengths.data();
      v.reverse = direction_ == ops::sweep_direction::reverse || d == 1;
      v.h0 = h0.data() + d * hidden;
      v.c0 = has_cell_state_ ? c0.data() + d * hidden : nullptr;
      v.state_stride = directions * hidden;
      v.h_last = h_last.data() + d * hidden;
      v.c_last = has_cell_state_ ? c_last.data() + d * hidden : nullptr;
      // Y [batch, directions, steps, hidden]: row n of direction d starts at (n * directions + d) * steps.
      v.y = y.data() + d * steps * hidden;
      v.y_rows = directions * steps;
      run_sweep(r_, v);
    }
    const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    write_floats(output_shaped(outputs, 0, {u(batch), u(directions), u(steps), u(hidden)}), y);
    write_floats(output_shaped(outputs, 1, {u(batch), u(directions), u(hidden)}), h_last);
    if (has_cell_state_)
      write_floats(output_shaped(outputs, 2, {u(batch), u(directions), u(hidden)}), c_last);
  }

 private:
  recurrence r_;
  bool has_cell_state_;
  ops::sweep_direction direction_;
  sweep_weights weights_;
};

bool direction_taken(ops::sweep_direction d) {
  return d == ops::sweep_direction::forward || d == ops::sweep_direction::reverse ||
         d == ops::sweep_direction::bidirectional;
}

kernel_ptr make_rnn_cell(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::single_gate_cell_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 2, 3, 4})) return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::single, r)) return nullptr;
  return std::make_unique<cell_kernel>(node, r, false);
}

kernel_ptr make_gru_cell(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::three_gate_cell_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 2, 3, 4})) return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::gru, r)) return nullptr;
  r.linear_before_reset = op->extra_bias_block();
  return std::make_unique<cell_kernel>(node, r, false);
}

kernel_ptr make_lstm_cell_v4(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::four_gate_cell_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 2, 3, 4, 5})) return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::lstm, r)) return nullptr;
  return std::make_unique<cell_kernel>(node, r, true);
}

kernel_ptr make_lstm_cell_v1(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::four_gate_peephole_cell_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 2, 3, 4, 5, 6})) return nullptr;
  // The coupled input and forget gates are not taken.
  if (op->cell_flag() || !ops::gate_order_format_is_valid(op->gate_format())) return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::lstm, r)) return nullptr;
  // Block k of the declared format is gate positions[k] of the order f, i, c, o.
  const std::vector<std::int64_t>& positions = ops::gate_order_positions(op->gate_format());
  for (std::int64_t k = 0; k < 4; ++k) r.block[positions[k]] = k;
  r.peepholes = true;
  return std::make_unique<cell_kernel>(node, r, true);
}

kernel_ptr make_rnn_sequence(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::single_gate_sequence_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 3, 4, 5}) || !is_index_type(node.input_element_type(2)) ||
      !direction_taken(op->direction()))
    return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::single, r)) return nullptr;
  return std::make_unique<sequence_kernel>(node, r, false, op->direction());
}

kernel_ptr make_gru_sequence(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::three_gate_sequence_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 3, 4, 5}) || !is_index_type(node.input_element_type(2)) ||
      !direction_taken(op->direction()))
    return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::gru, r)) return nullptr;
  r.linear_before_reset = op->extra_bias_block();
  return std::make_unique<sequence_kernel>(node, r, false, op->direction());
}

kernel_ptr make_lstm_sequence(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::four_gate_sequence_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 2, 4, 5, 6}) || !is_index_type(node.input_element_type(3)) ||
      !direction_taken(op->direction()))
    return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::lstm, r)) return nullptr;
  return std::make_unique<sequence_kernel>(node, r, true, op->direction());
}

}  // namespace

INFERIUM_COMPUTE_KERNEL(seq_rnn_cell_v1, "rnn_cell", "opset1", make_rnn_cell);
INFERIUM_COMPUTE_KERNEL(seq_gru_cell_v3, "gru_cell", "opset3", make_gru_cell);
INFERIUM_COMPUTE_KERNEL(seq_lstm_cell_v1, "lstm_cell", "opset1", make_lstm_cell_v1);
INFERIUM_COMPUTE_KERNEL(seq_lstm_cell_v4, "lstm_cell", "opset4", make_lstm_cell_v4);
INFERIUM_COMPUTE_KERNEL(seq_rnn_sequence_v5, "rnn_sequence", "opset5", make_rnn_sequence);
INFERIUM_COMPUTE_KERNEL(seq_gru_sequence_v5, "gru_sequence", "opset5", make_gru_sequence);
INFERIUM_COMPUTE_KERNEL(seq_lstm_sequence_v5, "lstm_sequence", "opset5", make_lstm_sequence);

}  // namespace inferium::compute::seq
