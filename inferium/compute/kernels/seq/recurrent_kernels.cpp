// Recurrent cells and sequences: the plain unit (one gate block), the gated recurrent unit (three
// blocks z, r, h) and the long short-term memory unit (four blocks, kept internally in the order
// f, i, c, o). The input projection W x + B of every step of a direction is one matrix product
// (oneDNN's, over the run's threads); each step then computes R h with vector dot products and the
// gate equations, over the run's threads by ranges of hidden units. A positive clip bounds every
// activation's input to [-clip, clip]. Values are computed in single precision whatever the real
// element type.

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

inline float dot_plain(const float* a, const float* b, std::int64_t n) {
  float s = 0.0f;
  for (std::int64_t k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// The same sum over four vectors of eight lanes (another order of the additions).
__attribute__((target("avx2,fma"))) float dot_avx2(const float* a, const float* b, std::int64_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(),
         s3 = _mm256_setzero_ps();
  std::int64_t k = 0;
  for (; k + 32 <= n; k += 32) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 8), _mm256_loadu_ps(b + k + 8), s1);
    s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 16), _mm256_loadu_ps(b + k + 16), s2);
    s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 24), _mm256_loadu_ps(b + k + 24), s3);
  }
  for (; k + 8 <= n; k += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), s0);
  const __m256 s = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
  __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
  h = _mm_add_ps(h, _mm_movehl_ps(h, h));
  h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
  float total = _mm_cvtss_f32(h);
  for (; k < n; ++k) total += a[k] * b[k];
  return total;
}

using dot_function = float (*)(const float*, const float*, std::int64_t);

dot_function chosen_dot() { return has_avx2_fma() ? dot_avx2 : dot_plain; }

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
// applies the gate equations, both over the run's threads by ranges of hidden units (the columns
// of all gates of a unit go to the same part, so that a part finishes its units without waiting
// for the others). The sweep waits for its parts once a step (twice for a gated unit whose
// candidate reads R over r * h).
struct sweep_values {
  std::int64_t batch = 0, steps = 0, input_size = 0, hidden = 0;
  const float* x = nullptr;               // [batch, steps, input]
  const float* w = nullptr;               // [gates * hidden, input]
  const float* r = nullptr;               // [gates * hidden, hidden]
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
  const dot_function dot = chosen_dot();
  // A part of a step holds 16 Ki products at least.
  const std::int64_t least = std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, width * batch));
  const float* r = v.r;
  const float* b = v.b;

  for (std::int64_t s = 0; s < longest; ++s) {
    // The step's source row of the projection for row n, or -1 when the row has ended.
    const auto source_step = [&](std::int64_t n) -> std::int64_t {
      if (s >= v.lengths[n]) return -1;
      return v.reverse ? v.lengths[n] - 1 - s : s;
    };
    parallel_parts(hidden, least, [&](std::int64_t j0, std::int64_t j1) {
      const std::int64_t count = j1 - j0;
      // The part's gate inputs, one run of `count` values a gate, and the cell state's activation.
      std::vector<float> scratch(static_cast<std::size_t>(5 * count));
      float* pre[4] = {scratch.data(), scratch.data() + count, scratch.data() + 2 * count,
                       scratch.data() + 3 * count};
      float* state = scratch.data() + 4 * count;
      for (std::int64_t n = 0; n < batch; ++n) {
        const std::int64_t t = source_step(n);
        if (t < 0) continue;
        const float* hx = h_cur.data() + n * hidden;
        const float* in = xw.data() + (n * steps + t) * width;
        float* h_out = h_next.data() + n * hidden;
        // The gates' inputs W x + B + R h; a gated unit's candidate reads R (r * h) below.
        const std::int64_t computed = reset_first ? 2 : gates;
        for (std::int64_t q = 0; q < computed; ++q) {
          for (std::int64_t j = j0; j < j1; ++j) {
            const std::int64_t row = u.block[q] * hidden + j;
            // (R h alone for the candidate of a GRU, which adds its own bias before r multiplies it.)
            pre[q][j - j0] = (gru && q == 2 ? 0.0f : in[row]) + dot(r + row * hidden, hx, hidden);
          }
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
    });
    if (reset_first) {
      // The candidate reads R over (r * h) of every unit: a second pass once the first has ended.
      parallel_parts(hidden, std::max<std::int64_t>(1, least * 3), [&](std::int64_t j0, std::int64_t j1) {
        std::vector<float> candidate(static_cast<std::size_t>(j1 - j0));
        for (std::int64_t n = 0; n < batch; ++n) {
          const std::int64_t t = source_step(n);
          if (t < 0) continue;
          const float* hx = h_cur.data() + n * hidden;
          const float* in = xw.data() + (n * steps + t) * width;
          const float* gate = gated.data() + n * hidden;
          float* h_out = h_next.data() + n * hidden;
          for (std::int64_t j = j0; j < j1; ++j) {
            const std::int64_t row = 2 * hidden + j;
            candidate[j - j0] = in[row] + dot(r + row * hidden, gate, hidden);
          }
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

// One step: inputs X [batch, input], H [batch, hidden], (C), W, R, B, (P).
class cell_kernel final : public kernel {
 public:
  cell_kernel(recurrence r, bool has_cell_state) : r_(r), has_cell_state_(has_cell_state) {}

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
    const float_values w(inputs[first_weight]);
    const float_values rw(inputs[first_weight + 1]);
    const float_values b(inputs[first_weight + 2]);
    const float_values p = r_.peepholes ? float_values(inputs[first_weight + 3]) : float_values();
    const std::int64_t bias_blocks = r_.kind == unit_kind::gru && r_.linear_before_reset ? 4 : gates;
    INFERIUM_CHECK(static_cast<std::int64_t>(w.size()) == gates * hidden * input_size &&
                       static_cast<std::int64_t>(rw.size()) == gates * hidden * hidden &&
                       static_cast<std::int64_t>(b.size()) == bias_blocks * hidden &&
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
    v.x = x.data();
    v.w = w.data();
    v.r = rw.data();
    v.b = b.data();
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
};

// A sweep over a sequence: inputs X [batch, steps, input], H [batch, directions, hidden], (C),
// lengths [batch], W, R, B with a leading directions axis. Steps at and beyond a row's length
// leave zeros in Y and do not change the state; the reverse direction walks each row from its
// last valid step back to the first.
class sequence_kernel final : public kernel {
 public:
  sequence_kernel(recurrence r, bool has_cell_state, ops::sweep_direction direction)
      : r_(r), has_cell_state_(has_cell_state), direction_(direction) {}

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
    const float_values w(inputs[first_weight]);
    const float_values rw(inputs[first_weight + 1]);
    const float_values b(inputs[first_weight + 2]);
    const std::int64_t bias_blocks = r_.kind == unit_kind::gru && r_.linear_before_reset ? 4 : gates;
    const std::int64_t w_size = gates * hidden * input_size, r_size = gates * hidden * hidden;
    const std::int64_t b_size = bias_blocks * hidden;
    INFERIUM_CHECK(static_cast<std::int64_t>(lengths.size()) == batch &&
                       static_cast<std::int64_t>(w.size()) == directions * w_size &&
                       static_cast<std::int64_t>(rw.size()) == directions * r_size &&
                       static_cast<std::int64_t>(b.size()) == directions * b_size &&
                       (!has_cell_state_ || c0.size() == h0.size()),
                   "the weights of a recurrent sequence do not match its inputs");
    INFERIUM_CHECK(directions == (direction_ == ops::sweep_direction::bidirectional ? 2 : 1),
                   "a recurrent sequence of ", directions, " directions");
    for (std::int64_t& length : lengths) length = std::clamp<std::int64_t>(length, 0, steps);

    std::vector<float> y(batch * directions * steps * hidden, 0.0f);
    std::vector<float> h_last(batch * directions * hidden),
        c_last(has_cell_state_ ? batch * directions * hidden : 0);
    for (std::int64_t d = 0; d < directions; ++d) {
      sweep_values v;
      v.batch = batch;
      v.steps = steps;
      v.input_size = input_size;
      v.hidden = hidden;
      v.x = x.data();
      v.w = w.data() + d * w_size;
      v.r = rw.data() + d * r_size;
      v.b = b.data() + d * b_size;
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
  return std::make_unique<cell_kernel>(r, false);
}

kernel_ptr make_gru_cell(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::three_gate_cell_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 2, 3, 4})) return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::gru, r)) return nullptr;
  r.linear_before_reset = op->extra_bias_block();
  return std::make_unique<cell_kernel>(r, false);
}

kernel_ptr make_lstm_cell_v4(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::four_gate_cell_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 2, 3, 4, 5})) return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::lstm, r)) return nullptr;
  return std::make_unique<cell_kernel>(r, true);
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
  return std::make_unique<cell_kernel>(r, true);
}

kernel_ptr make_rnn_sequence(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::single_gate_sequence_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 3, 4, 5}) || !is_index_type(node.input_element_type(2)) ||
      !direction_taken(op->direction()))
    return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::single, r)) return nullptr;
  return std::make_unique<sequence_kernel>(r, false, op->direction());
}

kernel_ptr make_gru_sequence(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::three_gate_sequence_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 3, 4, 5}) || !is_index_type(node.input_element_type(2)) ||
      !direction_taken(op->direction()))
    return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::gru, r)) return nullptr;
  r.linear_before_reset = op->extra_bias_block();
  return std::make_unique<sequence_kernel>(r, false, op->direction());
}

kernel_ptr make_lstm_sequence(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::four_gate_sequence_op*>(&node);
  if (op == nullptr || !types_taken(node, {0, 1, 2, 4, 5, 6}) || !is_index_type(node.input_element_type(3)) ||
      !direction_taken(op->direction()))
    return nullptr;
  recurrence r;
  if (!read_recurrence(*op, unit_kind::lstm, r)) return nullptr;
  return std::make_unique<sequence_kernel>(r, true, op->direction());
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
