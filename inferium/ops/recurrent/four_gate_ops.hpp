#pragma once
// Long short-term memory units: four gate blocks stacked along one axis of W, R and B, and two
// states (hidden and cell). four_gate_peephole_cell_op is one step with peephole weights, a cell
// flag and a declared gate order; four_gate_cell_op is one step without them;
// four_gate_sequence_op runs the recurrence over a sequence in one or both directions. None
// evaluates on the host.
//
// Cell inputs: 0 X, 1 H, 2 C, 3 W [4 hidden, input], 4 R [4 hidden, hidden], 5 B [4 hidden], and
// for the peephole cell 6 P [3 hidden]. Outputs: 0 next hidden state, 1 next cell state.
// Sequence inputs: 0 X, 1 H, 2 C, 3 sequence lengths, 4 W, 5 R, 6 B (leading directions axis).
// Outputs: 0 Y, 1 last hidden state, 2 last cell state.

#include <memory>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/recurrent/recurrent_op_base.hpp"
#include "inferium/ops/recurrent/recurrent_shape_inference.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(four_gate_peephole_cell_op)
INFERIUM_OP_DECLARE(four_gate_cell_op)
INFERIUM_OP_DECLARE(four_gate_sequence_op)

inline constexpr const char* cell_flag_name = "input_forget";
inline constexpr const char* gate_format_name = "weights_format";

// The gate order code with the same number; a value outside 0 to 4 is a check failure.
INFERIUM_API gate_order_format gate_format_to_gate_order(std::int32_t value);

// The three activation entries of the four-gate cells.
struct INFERIUM_API four_gate_activations {
  activation_entry first;
  activation_entry second;
  activation_entry third;
};

class INFERIUM_API four_gate_peephole_cell_op final : public recurrent_op_base {
 public:
  // Activations "sigmoid", "tanh", "tanh"; gate format 2; no inputs.
  four_gate_peephole_cell_op();
  // Inputs X, H, C, W, R and optionally B and P; a missing B is a zero [4 hidden_width] and a
  // missing P a zero [3 hidden_width], both of X's element type.
  four_gate_peephole_cell_op(const graph::output_port_list& inputs, std::int64_t hidden_width,
                             gate_order_format gate_format, const std::vector<std::string>& activation_names,
                             const std::vector<float>& activation_alphas,
                             const std::vector<float>& activation_betas, float clip_threshold,
                             bool cell_flag);

  INFERIUM_OP_TABLE_RECORD(four_gate_peephole_cell_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  const four_gate_activations& activations() const { return activations_; }
  bool cell_flag() const { return cell_flag_; }
  gate_order_format gate_format() const { return gate_format_; }

 private:
  four_gate_activations activations_;
  bool cell_flag_ = false;
  gate_order_format gate_format_ = gate_order_format::ifco;
};

class INFERIUM_API four_gate_cell_op final : public recurrent_op_base {
 public:
  four_gate_cell_op();
  // Inputs X, H, C, W, R and optionally B (a zero [4 hidden_width] of X's element type when missing).
  four_gate_cell_op(const graph::output_port_list& inputs, std::int64_t hidden_width,
                    const std::vector<std::string>& activation_names,
                    const std::vector<float>& activation_alphas, const std::vector<float>& activation_betas,
                    float clip_threshold);

  INFERIUM_OP_TABLE_RECORD(four_gate_cell_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  const four_gate_activations& activations() const { return activations_; }

 private:
  four_gate_activations activations_;
};

class INFERIUM_API four_gate_sequence_op final : public recurrent_op_base {
 public:
  four_gate_sequence_op() = default;
  // Inputs X, H, C, sequence lengths, W, R, B.
  four_gate_sequence_op(const graph::output_port_list& inputs, std::int64_t hidden_width,
                        sweep_direction direction, const std::vector<float>& activation_alphas,
                        const std::vector<float>& activation_betas,
                        const std::vector<std::string>& activation_names, float clip_threshold);

  INFERIUM_OP_TABLE_RECORD(four_gate_sequence_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  sweep_direction direction() const { return direction_; }

 private:
  sweep_direction direction_ = sweep_direction::forward;
};

}  // namespace inferium::ops
