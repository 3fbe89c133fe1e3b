#pragma once
// Gated recurrent unit with three gate blocks stacked along one axis of W, R and B: one step
// (three_gate_cell_op) or a whole sequence in one or both directions (three_gate_sequence_op). With
// `extra_bias_block` set the bias holds a fourth block. Neither evaluates on the host.
//
// Cell inputs: 0 X [batch, input], 1 H [batch, hidden], 2 W [3 hidden, input], 3 R [3 hidden,
// hidden], 4 B [3 hidden] (or [4 hidden]). Output: the next hidden state [batch, hidden].
// Sequence inputs: 0 X [batch, steps, input], 1 H [batch, directions, hidden], 2 sequence lengths
// [batch], 3 W, 4 R, 5 B with a leading directions axis. Outputs: 0 Y [batch, directions, steps,
// hidden], 1 the last hidden state [batch, directions, hidden].

#include <memory>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/recurrent/recurrent_op_base.hpp"
#include "inferium/ops/recurrent/recurrent_shape_inference.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(three_gate_cell_op)
INFERIUM_OP_DECLARE(three_gate_sequence_op)

inline constexpr const char* extra_bias_block_name = "linear_before_reset";

class INFERIUM_API three_gate_cell_op final : public recurrent_op_base {
 public:
  // The activations "sigmoid" and "tanh", no inputs.
  three_gate_cell_op();
  three_gate_cell_op(const graph::output_port& x, const graph::output_port& h, const graph::output_port& w,
                     const graph::output_port& r, const graph::output_port& b, std::int64_t hidden_width,
                     const std::vector<std::string>& activation_names,
                     const std::vector<float>& activation_alphas, const std::vector<float>& activation_betas,
                     float clip_threshold, bool extra_bias_block);
  // The bias is a zero constant of X's element type and shape [(3 or 4) hidden_width].
  three_gate_cell_op(const graph::output_port& x, const graph::output_port& h, const graph::output_port& w,
                     const graph::output_port& r, std::int64_t hidden_width,
                     const std::vector<std::string>& activation_names,
                     const std::vector<float>& activation_alphas, const std::vector<float>& activation_betas,
                     float clip_threshold, bool extra_bias_block);

  INFERIUM_OP_TABLE_RECORD(three_gate_cell_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  bool extra_bias_block() const { return extra_bias_block_; }
  const activation_entry& first_activation() const { return first_activation_; }
  const activation_entry& second_activation() const { return second_activation_; }

 private:
  activation_entry first_activation_;
  activation_entry second_activation_;
  bool extra_bias_block_ = false;
};

class INFERIUM_API three_gate_sequence_op final : public recurrent_op_base {
 public:
  three_gate_sequence_op() = default;
  three_gate_sequence_op(const graph::output_port& x, const graph::output_port& h,
                         const graph::output_port& sequence_lengths, const graph::output_port& w,
                         const graph::output_port& r, const graph::output_port& b, std::int64_t hidden_width,
                         sweep_direction direction, const std::vector<std::string>& activation_names,
                         const std::vector<float>& activation_alphas,
                         const std::vector<float>& activation_betas, float clip_threshold,
                         bool extra_bias_block);

  INFERIUM_OP_TABLE_RECORD(three_gate_sequence_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  sweep_direction direction() const { return direction_; }
  bool extra_bias_block() const { return extra_bias_block_; }

 private:
  sweep_direction direction_ = sweep_direction::forward;
  bool extra_bias_block_ = false;
};

}  // namespace inferium::ops
