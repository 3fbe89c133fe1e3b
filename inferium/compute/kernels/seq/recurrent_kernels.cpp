// Recurrent cells and sequences: the plain unit (one gate block), the gated recurrent unit (three
// blocks z, r, h) and the long short-term memory unit (four blocks, kept internally in the order
// f, i, c, o). Every step computes W x and R h per gate row with contiguous dot products, then the
// gate equations per hidden unit; a positive clip bounds every activation's input to
// [-clip, clip]. Values are computed in single precision whatever the real element type.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "inferium/compute/kernel.hpp"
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

// The first `count` activations of the node (its defaults when it names none); false for a name
// the kernels do not know or too few names.
bool read_activations(const ops::recurrent_op_base& op, std::size_t count, const std::vector<std::string>& defaults,
                      activation* out) {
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

inline float dot(const float* a, const float* b, std::int64_t n) {
  float s = 0.0f;
  for (std::int64_t k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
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

  // One step for one batch row. `wx` and `rh` are scratch of gate_count * hidden floats. The
  // outputs do not overlap the inputs.
  void step(std::int64_t input_size, std::int64_t hidden, const float* x, const float* h_in, const float* c_in,
            const float* w, const float* r, const float* b, const float* p, float* h_out, float* c_out, float* wx,
            float* rh) const {
    const std::int64_t gates = gate_count();
    for (std::int64_t q = 0; q < gates; ++q) {
      const std::int64_t rows = block[q] * hidden;
      for (std::int64_t j = 0; j < hidden; ++j) {
        wx[q * hidden + j] = dot(w + (rows + j) * input_size, x, input_size);
        // The candidate of a gated unit without linear_before_reset reads R over (r * h): computed below.
        if (kind == unit_kind::gru && q == 2 && !linear_before_reset) continue;
        rh[q * hidden + j] = dot(r + (rows + j) * hidden, h_in, hidden);
      }
    }
    switch (kind) {
      case unit_kind::single:
        for (std::int64_t j = 0; j < hidden; ++j) h_out[j] = f(clipped(wx[j] + rh[j] + b[j]));
        break;
      case unit_kind::gru: {
        float* z = wx;
        float* reset = wx + hidden;
        for (std::int64_t j = 0; j < hidden; ++j) {
          z[j] = f(clipped(wx[j] + rh[j] + b[j]));
          reset[j] = f(clipped(wx[hidden + j] + rh[hidden + j] + b[hidden + j]));
        }
        const float* wx_h = wx + 2 * hidden;
        if (linear_before_reset) {
          for (std::int64_t j = 0; j < hidden; ++j) {
            const float candidate =
                g(clipped(wx_h[j] + b[2 * hidden + j] + reset[j] * (rh[2 * hidden + j] + b[3 * hidden + j])));
            h_out[j] = (1.0f - z[j]) * candidate + z[j] * h_in[j];
          }
        } else {
          float* gated = rh;  // the z and r rows of rh are no longer read
          for (std::int64_t k = 0; k < hidden; ++k) gated[k] = reset[k] * h_in[k];
          for (std::int64_t j = 0; j < hidden; ++j) {
            const float rh_h = dot(r + (2 * hidden + j) * hidden, gated, hidden);
            const float candidate = g(clipped(wx_h[j] + rh_h + b[2 * hidden + j]));
            h_out[j] = (1.0f - z[j]) * candidate + z[j] * h_in[j];
          }
        }
        break;
      }
      case unit_kind::lstm:
        for (std::int64_t j = 0; j < hidden; ++j) {
          float in_f = wx[j] + rh[j] + b[block[0] * hidden + j];
          float in_i = wx[hidden + j] + rh[hidden + j] + b[block[1] * hidden + j];
          const float in_c = wx[2 * hidden + j] + rh[2 * hidden + j] + b[block[2] * hidden + j];
          float in_o = wx[3 * hidden + j] + rh[3 * hidden + j] + b[block[3] * hidden + j];
          // Peepholes are stacked i, o, f.
          if (peepholes) {
            in_i += p[j] * c_in[j];
            in_f += p[2 * hidden + j] * c_in[j];
          }
          const float gate_i = f(clipped(in_i));
          const float gate_f = f(clipped(in_f));
          const float candidate = g(clipped(in_c));
          const float c = gate_f * c_in[j] + gate_i * candidate;
          if (peepholes) in_o += p[hidden + j] * c;
          const float gate_o = f(clipped(in_o));
          c_out[j] = c;
          h_out[j] = gate_o * h(c);
        }
        break;
    }
  }
};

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
    const std::int64_t gates = r_.gate_count();
    const std::vector<float> x = read_floats(inputs[0]);
    const std::vector<float> h = read_floats(inputs[1]);
    const std::vector<float> c = has_cell_state_ ? read_floats(inputs[2]) : std::vector<float>();
    const std::vector<float> w = read_floats(inputs[first_weight]);
    const std::vector<float> rw = read_floats(inputs[first_weight + 1]);
    const std::vector<float> b = read_floats(inputs[first_weight + 2]);
    std::vector<float> p;
    if (r_.peepholes) p = read_floats(inputs[first_weight + 3]);
    const std::int64_t bias_blocks = r_.kind == unit_kind::gru && r_.linear_before_reset ? 4 : gates;
    INFERIUM_CHECK(static_cast<std::int64_t>(w.size()) == gates * hidden * input_size &&
                       static_cast<std::int64_t>(rw.size()) == gates * hidden * hidden &&
                       static_cast<std::int64_t>(b.size()) == bias_blocks * hidden &&
                       (!r_.peepholes || static_cast<std::int64_t>(p.size()) == 3 * hidden),
                   "the weights of a recurrent cell do not match its inputs");
    std::vector<float> h_out(batch * hidden), c_out(has_cell_state_ ? batch * hidden : 0);
    std::vector<float> wx(gates * hidden), rh(gates * hidden);
    for (std::int64_t n = 0; n < batch; ++n) {
      r_.step(input_size, hidden, x.data() + n * input_size, h.data() + n * hidden,
              has_cell_state_ ? c.data() + n * hidden : nullptr, w.data(), rw.data(), b.data(), p.data(),
              h_out.data() + n * hidden, has_cell_state_ ? c_out.data() + n * hidden : nullptr, wx.data(), rh.data());
    }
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
    INFERIUM_CHECK(x_shape.size() == 3 && h_shape.size() == 3, "a recurrent sequence takes X and H of rank 3");
    const std::int64_t batch = x_shape[0], steps = x_shape[1], input_size = x_shape[2];
    const std::int64_t directions = h_shape[1], hidden = h_shape[2];
    const std::int64_t gates = r_.gate_count();
    const std::vector<float> x = read_floats(inputs[0]);
    const std::vector<float> h0 = read_floats(inputs[1]);
    const std::vector<float> c0 = has_cell_state_ ? read_floats(inputs[2]) : std::vector<float>();
    const std::vector<std::int64_t> lengths = read_indices(inputs[lengths_index]);
    const std::vector<float> w = read_floats(inputs[first_weight]);
    const std::vector<float> rw = read_floats(inputs[first_weight + 1]);
    const std::vector<float> b = read_floats(inputs[first_weight + 2]);
    const std::int64_t bias_blocks = r_.kind == unit_kind::gru && r_.linear_before_reset ? 4 : gates;
    const std::int64_t w_size = gates * hidden * input_size, r_size = gates * hidden * hidden;
    const std::int64_t b_size = bias_blocks * hidden;
    INFERIUM_CHECK(static_cast<std::int64_t>(lengths.size()) == batch &&
                       static_cast<std::int64_t>(w.size()) == directions * w_size &&
                       static_cast<std::int64_t>(rw.size()) == directions * r_size &&
                       static_cast<std::int64_t>(b.size()) == directions * b_size,
                   "the weights of a recurrent sequence do not match its inputs");
    INFERIUM_CHECK(directions == (direction_ == ops::sweep_direction::bidirectional ? 2 : 1),
                   "a recurrent sequence of ", directions, " directions");

    std::vector<float> y(batch * directions * steps * hidden, 0.0f);
    std::vector<float> h_last(batch * directions * hidden), c_last(has_cell_state_ ? batch * directions * hidden : 0);
    std::vector<float> h_cur(hidden), c_cur(hidden), h_next(hidden), c_next(hidden);
    std::vector<float> wx(gates * hidden), rh(gates * hidden);
    for (std::int64_t d = 0; d < directions; ++d) {
      const bool reverse = direction_ == ops::sweep_direction::reverse || d == 1;
      const float* wd = w.data() + d * w_size;
      const float* rd = rw.data() + d * r_size;
      const float* bd = b.data() + d * b_size;
      for (std::int64_t n = 0; n < batch; ++n) {
        const std::int64_t length = std::clamp<std::int64_t>(lengths[n], 0, steps);
        const std::int64_t state = (n * directions + d) * hidden;
        std::copy_n(h0.data() + state, hidden, h_cur.data());
        if (has_cell_state_) std::copy_n(c0.data() + state, hidden, c_cur.data());
        for (std::int64_t s = 0; s < length; ++s) {
          const std::int64_t t = reverse ? length - 1 - s : s;
          r_.step(input_size, hidden, x.data() + (n * steps + t) * input_size, h_cur.data(), c_cur.data(), wd, rd, bd,
                  nullptr, h_next.data(), c_next.data(), wx.data(), rh.data());
          std::swap(h_cur, h_next);
          if (has_cell_state_) std::swap(c_cur, c_next);
          std::copy_n(h_cur.data(), hidden, y.data() + ((n * directions + d) * steps + t) * hidden);
        }
        std::copy_n(h_cur.data(), hidden, h_last.data() + state);
        if (has_cell_state_) std::copy_n(c_cur.data(), hidden, c_last.data() + state);
      }
    }
    const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    write_floats(output_shaped(outputs, 0, {u(batch), u(directions), u(steps), u(hidden)}), y);
    write_floats(output_shaped(outputs, 1, {u(batch), u(directions), u(hidden)}), h_last);
    if (has_cell_state_) write_floats(output_shaped(outputs, 2, {u(batch), u(directions), u(hidden)}), c_last);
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
