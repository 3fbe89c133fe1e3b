/*
 * Constructs, validates, serialises and copies the nodes of the three-gate recurrent unit, as a
 * single cell and as a whole sequence. The constructors that take inputs hand the shared settings
 * to recurrent_op_base, store their own fields and finish with run_validation(). Each
 * validate_node merges the element types of the value inputs, passes the input shapes to the
 * shared recurrent shape inference and writes the results to the outputs. Copying goes back
 * through those constructors with the stored settings, so a copy is validated on its new inputs.
 */
#include "inferium/ops/recurrent/three_gate_ops.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {
namespace {

// Merges the element types of the listed inputs, starting from the dynamic type.
core::element_type merged_input_type(const graph::node_base& node,
                                     std::initializer_list<std::uint64_t> inputs) {
  // Each step writes its result back into `merged`, so an input is compared with what the earlier
  // ones settled. With f32 first and i32 second, the second merge fails and the message names
  // input and type.
  core::element_type merged = core::element_type_dynamic;
  for (const std::uint64_t i : inputs) {
    INFERIUM_NODE_CHECK(node, core::element_type_merge(merged, merged, node.input_element_type(i)),
                        "The element type ", node.input_element_type(i), " of input ", i, " does not match ",
                        merged);
  }
  return merged;
}

// X, H, W, R and a zero bias of X's element type and shape [(3 or 4) hidden_width].
graph::output_port_list with_default_bias(const graph::output_port& x, const graph::output_port& h,
                                          const graph::output_port& w, const graph::output_port& r,
                                          std::int64_t hidden_width, bool extra_bias_block) {
  // Called while the base class's arguments are still being built, so there is no node yet to
  // report against, hence the plain check. A negative width would become a huge unsigned number in
  // the cast below. The upper limit keeps the product in range: 4 times 2^40 is 2^42. Zero passes
  // and gives an empty bias.
  INFERIUM_CHECK(hidden_width >= 0 && hidden_width <= (std::int64_t{1} << 40), "The hidden size ",
                 hidden_width, " cannot size a default bias");
  const std::uint64_t blocks = extra_bias_block ? 4 : 3;
  // A hidden width of 128 gives [384], or [512] with the extra block.
  const core::static_shape shape{blocks * static_cast<std::uint64_t>(hidden_width)};
  // Taking X's element type keeps the added bias in agreement with X when validate_node merges the
  // types.
  const auto bias = make_constant_node_from_float_values(x.element_type(), shape, {0.0f});
  return {x, h, w, r, bias->default_output_port()};
}

}  // namespace

// The names must be set before activation_at is asked for entries 0 and 1. Validation is not run
// here, because the node has no inputs and validate_node insists on five.
three_gate_cell_op::three_gate_cell_op() {
  set_activation_names({sigmoid_activation_name, tanh_activation_name});
  first_activation_ = activation_at(0);
  second_activation_ = activation_at(1);
}

// The base is initialised before the members, so the activation names are in place when
// activation_at is called. Validation waits for the body because validate_node reads
// extra_bias_block_.
three_gate_cell_op::three_gate_cell_op(const graph::output_port& x, const graph::output_port& h,
                                       const graph::output_port& w, const graph::output_port& r,
                                       const graph::output_port& b, std::int64_t hidden_width,
                                       const std::vector<std::string>& activation_names,
                                       const std::vector<float>& activation_alphas,
                                       const std::vector<float>& activation_betas, float clip_threshold,
                                       bool extra_bias_block)
    : recurrent_op_base(graph::output_port_list{x, h, w, r, b}, 1, hidden_width, clip_threshold,
                        activation_names, activation_alphas, activation_betas),
      first_activation_(activation_at(0)),
      second_activation_(activation_at(1)),
      extra_bias_block_(extra_bias_block) {
  run_validation();
}

// The node still ends up with five inputs, since with_default_bias appends the fifth. The same
// flag sizes that bias and is stored in the node; the two must agree, or the bias length would not
// match the layout that validation expects.
three_gate_cell_op::three_gate_cell_op(const graph::output_port& x, const graph::output_port& h,
                                       const graph::output_port& w, const graph::output_port& r,
                                       std::int64_t hidden_width,
                                       const std::vector<std::string>& activation_names,
                                       const std::vector<float>& activation_alphas,
                                       const std::vector<float>& activation_betas, float clip_threshold,
                                       bool extra_bias_block)
    : recurrent_op_base(with_default_bias(x, h, w, r, hidden_width, extra_bias_block), 1, hidden_width,
                        clip_threshold, activation_names, activation_alphas, activation_betas),
      first_activation_(activation_at(0)),
      second_activation_(activation_at(1)),
      extra_bias_block_(extra_bias_block) {
  run_validation();
}

void three_gate_cell_op::validate_node() {
  // Comes first because the next line reads inputs 0 to 4 by index.
  INFERIUM_NODE_CHECK(*this, input_count() == 5, "The cell takes 5 inputs, not ", input_count());
  const core::element_type type = merged_input_type(*this, {0, 1, 2, 3, 4});
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  // The 3 is the number of gate blocks stacked in W, R and B. The flag goes along because the
  // length of B depends on it: with a hidden width of 8, B holds 24 values, or 32 with the extra
  // block.
  const std::vector<core::partial_shape> out =
      recurrent_cell_shape_infer(*this, shapes, 3, 1, extra_bias_block_);
  set_output_type(0, type, out[0]);
}

bool three_gate_cell_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_bool_attribute(visitor, extra_bias_block_name, extra_bias_block_);
  return recurrent_op_base::visit_attributes(visitor);
}

graph::node_ptr three_gate_cell_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // Without a bias among the new inputs, the copy gets a fresh zero bias sized from hidden_width_
  // and extra_bias_block_; the old node's bias is not carried over.
  if (inputs.size() == 4) {
    return std::make_shared<three_gate_cell_op>(inputs[0], inputs[1], inputs[2], inputs[3], hidden_width_,
                                                activation_names_, activation_alphas_, activation_betas_,
                                                clip_threshold_, extra_bias_block_);
  }
  if (inputs.size() == 5) {
    return std::make_shared<three_gate_cell_op>(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4],
                                                hidden_width_, activation_names_, activation_alphas_,
                                                activation_betas_, clip_threshold_, extra_bias_block_);
  }
  INFERIUM_THROW("The three-gate cell is copied onto 4 or 5 inputs, not ", inputs.size());
}

// The sequence lengths sit at index 2, which moves W, R and B to 3, 4 and 5. Unlike the cell, this
// node keeps no activation entries of its own; the names, alphas and betas go to the base.
three_gate_sequence_op::three_gate_sequence_op(
    const graph::output_port& x, const graph::output_port& h, const graph::output_port& sequence_lengths,
    const graph::output_port& w, const graph::output_port& r, const graph::output_port& b,
    std::int64_t hidden_width, sweep_direction direction, const std::vector<std::string>& activation_names,
    const std::vector<float>& activation_alphas, const std::vector<float>& activation_betas,
    float clip_threshold, bool extra_bias_block)
    : recurrent_op_base(graph::output_port_list{x, h, sequence_lengths, w, r, b}, 2, hidden_width,
                        clip_threshold, activation_names, activation_alphas, activation_betas),
      direction_(direction),
      extra_bias_block_(extra_bias_block) {
  run_validation();
}

void three_gate_sequence_op::validate_node() {
  // Input 2 is left out because the sequence lengths are integers with a type of their own: f32
  // data with i64 lengths is a normal pairing.
  const core::element_type type = merged_input_type(*this, {0, 1, 3, 4, 5});
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  INFERIUM_NODE_CHECK(*this, shapes.size() == 6, "The sequence takes 6 inputs, not ", shapes.size());
  // The direction is needed for the size of the directions axis. For batch 2, 5 steps and hidden
  // width 8 swept both ways, out[0] is [2, 2, 5, 8] and out[1] is [2, 2, 8].
  const std::vector<core::partial_shape> out =
      recurrent_sequence_shape_infer(*this, shapes, 3, 1, direction_, extra_bias_block_);
  set_output_type(0, type, out[0]);
  set_output_type(1, type, out[1]);
}

bool three_gate_sequence_op::visit_attributes(core::attribute_visitor& visitor) {
  // The direction is visited as text through the table of direction names, not as a number, so
  // those names are part of the visited form.
  visit_enum_text_attribute(visitor, sequence_direction_name, direction_, sweep_direction_names());
  visit_bool_attribute(visitor, extra_bias_block_name, extra_bias_block_);
  return recurrent_op_base::visit_attributes(visitor);
}

graph::node_ptr three_gate_sequence_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // There is no constructor that fills in a bias here, so B has to be among the inputs, unlike in
  // the cell.
  INFERIUM_CHECK(inputs.size() >= 6, "The three-gate sequence is copied onto 6 inputs, not ", inputs.size());
  return std::make_shared<three_gate_sequence_op>(
      inputs[0], inputs[1], inputs[2], inputs[3], inputs[4], inputs[5], hidden_width_, direction_,
      activation_names_, activation_alphas_, activation_betas_, clip_threshold_, extra_bias_block_);
}

}  // namespace inferium::ops

// These lines stand outside the namespace, so the second argument is the fully qualified type.
INFERIUM_OP_DEFAULT_FACTORY(three_gate_cell_op, inferium::ops::three_gate_cell_op)
INFERIUM_OP_DEFAULT_FACTORY(three_gate_sequence_op, inferium::ops::three_gate_sequence_op)
