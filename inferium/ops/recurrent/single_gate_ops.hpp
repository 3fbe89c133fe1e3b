#pragma once
// The plain recurrent unit with one gate block: one step (single_gate_cell_op) or a whole sequence
// in one or both directions (single_gate_sequence_op). Neither evaluates on the host.
//
// Cell inputs: 0 X [batch, input], 1 H [batch, hidden], 2 W [hidden, input], 3 R [hidden, hidden],
// 4 B [hidden]. Output: the next hidden state [batch, hidden].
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

INFERIUM_OP_DECLARE(single_gate_cell_op)
INFERIUM_OP_DECLARE(single_gate_sequence_op)

class INFERIUM_API single_gate_cell_op final : public recurrent_op_base {
 public:
  // The activation "tanh", no inputs.
  single_gate_cell_op();
  single_gate_cell_op(const graph::output_port& x, const graph::output_port& h, const graph::output_port& w,
                      const graph::output_port& r, const graph::output_port& b, std::int64_t hidden_width,
                      const std::vector<std::string>& activation_names,
                      const std::vector<float>& activation_alphas, const std::vector<float>& activation_betas,
                      float clip_threshold);
  // The bias is a zero constant of X's element type and shape [hidden_width].
  single_gate_cell_op(const graph::output_port& x, const graph::output_port& h, const graph::output_port& w,
                      const graph::output_port& r, std::int64_t hidden_width,
                      const std::vector<std::string>& activation_names,
                      const std::vector<float>& activation_alphas, const std::vector<float>& activation_betas,
                      float clip_threshold);

  INFERIUM_OP_TABLE_RECORD(single_gate_cell_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  const activation_entry& cell_activation() const { return cell_activation_; }

 private:
  activation_entry cell_activation_;
};

class INFERIUM_API single_gate_sequence_op final : public recurrent_op_base {
 public:
  single_gate_sequence_op() = default;
  single_gate_sequence_op(const graph::output_port& x, const graph::output_port& h,
                          const graph::output_port& sequence_lengths, const graph::output_port& w,
                          const graph::output_port& r, const graph::output_port& b, std::int64_t hidden_width,
                          sweep_direction direction, const std::vector<std::string>& activation_names,
                          const std::vector<float>& activation_alphas,
                          const std::vector<float>& activation_betas, float clip_threshold);

  INFERIUM_OP_TABLE_RECORD(single_gate_sequence_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  sweep_direction direction() const { return direction_; }

 private:
  sweep_direction direction_ = sweep_direction::forward;
};

INFERIUM_API std::shared_ptr<single_gate_sequence_op> make_single_gate_sequence_op(
    const graph::output_port& x, const graph::output_port& h, const graph::output_port& sequence_lengths,
    const graph::output_port& w, const graph::output_port& r, const graph::output_port& b,
    std::int64_t hidden_width, sweep_direction direction, const std::vector<std::string>& activation_names,
    const std::vector<float>& activation_alphas, const std::vector<float>& activation_betas,
    float clip_threshold);

}  // namespace inferium::ops
