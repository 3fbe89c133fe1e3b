// Recurrent cells and sequences: the plain unit (one gate block), the gated recurrent unit (three
// blocks z, r, h) and the long short-term memory unit (four blocks, kept internally in the order
// f, i, c, o), each direction of each run one recurrent sweep (recurrent_sweep.hpp). Constant
// weights are read and packed once, when the kernel is made; others on each run. Values are
// computed in single precision whatever the real element type.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/seq/seq_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/recurrent/four_gate_ops.hpp"
#include "inferium/ops/recurrent/recurrent_op_base.hpp"
#include "inferium/ops/recurrent/single_gate_ops.hpp"
#include "inferium/ops/recurrent/three_gate_ops.hpp"
#include "inferium/compute/kernels/seq/recurrent_sweep.hpp"

namespace inferium::compute::seq {
namespace {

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
  std::size_t r_count = 0;            // R's elements, all directions
  std::vector<packed_floats> packed;  // per direction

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
    const packed_floats packed_run =
        ready ? packed_floats{} : pack_recurrent(r_run.data(), gates, hidden, r_.block);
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

    const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    // Y [batch, directions, steps, hidden] is written in place when it is f32; the steps past a
    // row's length are zeros.
    const core::tensor_handle& y_out =
        output_shaped(outputs, 0, {u(batch), u(directions), u(steps), u(hidden)});
    const bool y_in_place = core::tensor_handle_element_type(y_out) == core::element_type_f32 &&
                            core::tensor_handle_is_dense(y_out);
    std::vector<float> y_copy(y_in_place ? 0 : batch * directions * steps * hidden);
    float* y = y_in_place ? static_cast<float*>(core::tensor_handle_data(y_out)) : y_copy.data();
    for (std::int64_t n = 0; n < batch * directions; ++n)
      std::fill(y + (n * steps + lengths[n / directions]) * hidden, y + (n + 1) * steps * hidden, 0.0f);
    std::vector<float> h_last(batch * directions * hidden),
        c_last(has_cell_state_ ? batch * directions * hidden : 0);
    for (std::int64_t d = 0; d < directions; ++d) {
      // R of this direction packed for the steps' products: once when the kernel was made, else now.
      const packed_floats packed_run =
          ready ? packed_floats{} : pack_recurrent(r_run.data() + d * r_size, gates, hidden, r_.block);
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
      v.y = y + d * steps * hidden;
      v.y_rows = directions * steps;
      run_sweep(r_, v);
    }
    if (!y_in_place) write_floats(y_out, y_copy);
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

void add_recurrent_kernels(kernel_table& table) {
  table.add("rnn_cell", "opset1", make_rnn_cell);
  table.add("gru_cell", "opset3", make_gru_cell);
  table.add("lstm_cell", "opset1", make_lstm_cell_v1);
  table.add("lstm_cell", "opset4", make_lstm_cell_v4);
  table.add("rnn_sequence", "opset5", make_rnn_sequence);
  table.add("gru_sequence", "opset5", make_gru_sequence);
  table.add("lstm_sequence", "opset5", make_lstm_sequence);
}

}  // namespace inferium::compute::seq
