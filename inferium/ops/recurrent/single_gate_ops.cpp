/*
 * Implements a recurrent unit with one gate and one hidden state, as a single step and as a sweep
 * over a sequence. Constructing either node with inputs stores the settings in recurrent_op_base
 * and runs validation, which merges the element types and leaves the shape rules to the shared
 * inference functions, with one gate and one state. Copying rebuilds the node from its stored
 * settings on the new inputs, so a copy is validated afresh. No output values are computed here.
 */
#include "inferium/ops/recurrent/single_gate_ops.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {
namespace {

constexpr const char* merge_message = "The recurrent unit's inputs must share one element type: ";

// Starting from the dynamic type lets the first listed input set the result; with f32 first, a
// later f16 fails and is named by its index.
core::element_type merged_input_type(const graph::node_base& node,
                                     std::initializer_list<std::uint64_t> inputs) {
  core::element_type merged = core::element_type_dynamic;
  for (const std::uint64_t i : inputs) {
    INFERIUM_NODE_CHECK(node, core::element_type_merge(merged, merged, node.input_element_type(i)),
                        merge_message, "input ", i, " is ", node.input_element_type(i), ", the others ",
                        merged);
  }
  return merged;
}

// X, H, W, R and a zero bias of X's element type and shape [hidden_width].
graph::output_port_list with_zero_bias(const graph::output_port& x, const graph::output_port& h,
                                       const graph::output_port& w, const graph::output_port& r,
                                       std::int64_t hidden_width) {
  // Tested before the cast below, where a negative width would turn into a huge unsigned length.
  // The upper bound is 2^40, or 1099511627776 elements, and 0 is allowed. No node is named because
  // this runs while the base's arguments are still being built.
  INFERIUM_CHECK(hidden_width >= 0 && hidden_width <= (std::int64_t{1} << 40), "The hidden size ",
                 hidden_width, " cannot size a default bias");
  const core::static_shape shape{static_cast<std::uint64_t>(hidden_width)};
  // Taking X's element type keeps the default bias from clashing with X in merged_input_type.
  const auto bias = make_constant_node_from_float_values(x.element_type(), shape, {0.0f});
  return {x, h, w, r, bias->default_output_port()};
}

}  // namespace

single_gate_cell_op::single_gate_cell_op() {
  // The name must be stored first: activation_at(0) is a check failure on an empty list.
  set_activation_names({tanh_activation_name});
  cell_activation_ = activation_at(0);
}

single_gate_cell_op::single_gate_cell_op(const graph::output_port& x, const graph::output_port& h,
                                         const graph::output_port& w, const graph::output_port& r,
                                         const graph::output_port& b, std::int64_t hidden_width,
                                         const std::vector<std::string>& activation_names,
                                         const std::vector<float>& activation_alphas,
                                         const std::vector<float>& activation_betas, float clip_threshold)
    : recurrent_op_base(graph::output_port_list{x, h, w, r, b}, 1, hidden_width, clip_threshold,
                        activation_names, activation_alphas, activation_betas),
      cell_activation_(activation_at(0)) {
  // Validation runs here and not in the base constructor, where a virtual call would not reach
  // this class's validate_node. By now activation_at(0) has resolved the first name, so an empty
  // list or an unknown name has already failed.
  run_validation();
}

// The base still receives five inputs, the last a new zero constant, so validate_node sees the
// same layout as with the other constructor.
single_gate_cell_op::single_gate_cell_op(const graph::output_port& x, const graph::output_port& h,
                                         const graph::output_port& w, const graph::output_port& r,
                                         std::int64_t hidden_width,
                                         const std::vector<std::string>& activation_names,
                                         const std::vector<float>& activation_alphas,
                                         const std::vector<float>& activation_betas, float clip_threshold)
    : recurrent_op_base(with_zero_bias(x, h, w, r, hidden_width), 1, hidden_width, clip_threshold,
                        activation_names, activation_alphas, activation_betas),
      cell_activation_(activation_at(0)) {
  run_validation();
}

// With batch 2, input width 16 and hidden width 128, X [2, 16], H [2, 128], W [128, 16], R [128,
// 128] and B [128] give one output of [2, 128]. With one gate, the stacked length in W, R and B
// equals the hidden size.
void single_gate_cell_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 5, "The recurrent cell takes 5 inputs, not ", input_count());
  const core::element_type type = merged_input_type(*this, {0, 1, 2, 3, 4});
  for (std::uint64_t i = 0; i < 5; ++i) set_input_flag_a(i, true);
  const std::vector<core::partial_shape> out =
      recurrent_cell_shape_infer(*this, graph::node_input_partial_shapes(*this), 1, 1, false);
  set_output_type(0, type, out[0]);
}

graph::node_ptr single_gate_cell_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // Four inputs lead to the constructor that makes a zero bias, typed after the new X. Both
  // branches pass the names and parameters, not cell_activation_, which the constructor looks up
  // again.
  if (inputs.size() == 4) {
    return std::make_shared<single_gate_cell_op>(inputs[0], inputs[1], inputs[2], inputs[3], hidden_width_,
                                                 activation_names_, activation_alphas_, activation_betas_,
                                                 clip_threshold_);
  }
  if (inputs.size() == 5) {
    return std::make_shared<single_gate_cell_op>(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4],
                                                 hidden_width_, activation_names_, activation_alphas_,
                                                 activation_betas_, clip_threshold_);
  }
  INFERIUM_THROW("The recurrent cell is copied onto 4 or 5 inputs, not ", inputs.size());
}

// direction_ is set before run_validation because validate_node needs it to work out the
// directions axis. The activation names are stored but not looked up here.
single_gate_sequence_op::single_gate_sequence_op(
    const graph::output_port& x, const graph::output_port& h, const graph::output_port& sequence_lengths,
    const graph::output_port& w, const graph::output_port& r, const graph::output_port& b,
    std::int64_t hidden_width, sweep_direction direction, const std::vector<std::string>& activation_names,
    const std::vector<float>& activation_alphas, const std::vector<float>& activation_betas,
    float clip_threshold)
    : recurrent_op_base(graph::output_port_list{x, h, sequence_lengths, w, r, b}, 2, hidden_width,
                        clip_threshold, activation_names, activation_alphas, activation_betas),
      direction_(direction) {
  run_validation();
}

void single_gate_sequence_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 6, "The recurrent sequence takes 6 inputs, not ",
                      input_count());
  // Input 2, the sequence lengths, is left out, so its element type may differ from the one the
  // other inputs share.
  const core::element_type type = merged_input_type(*this, {0, 1, 3, 4, 5});
  const std::vector<core::partial_shape> out =
      recurrent_sequence_shape_infer(*this, graph::node_input_partial_shapes(*this), 1, 1, direction_, false);
  for (std::uint64_t i = 0; i < 6; ++i) set_input_flag_a(i, true);
  // Set before output 1 is typed, as a node that did not come through the full constructor has not
  // been given two outputs there.
  set_output_count(2);
  set_output_type(0, type, out[0]);
  set_output_type(1, type, out[1]);
}

bool single_gate_sequence_op::visit_attributes(core::attribute_visitor& visitor) {
  // The direction goes ahead of the shared attributes, which matters to a visitor that depends on
  // order.
  visit_enum_text_attribute(visitor, sequence_direction_name, direction_, sweep_direction_names());
  return recurrent_op_base::visit_attributes(visitor);
}

graph::node_ptr single_gate_sequence_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // Guards the six indexed reads below.
  INFERIUM_CHECK(inputs.size() >= 6, "The recurrent sequence is copied onto 6 inputs, not ", inputs.size());
  return make_single_gate_sequence_op(inputs[0], inputs[1], inputs[2], inputs[3], inputs[4], inputs[5],
                                      hidden_width_, direction_, activation_names_, activation_alphas_,
                                      activation_betas_, clip_threshold_);
}

// The constructor validates, so a node returned from here already has its output types and shapes.
std::shared_ptr<single_gate_sequence_op> make_single_gate_sequence_op(
    const graph::output_port& x, const graph::output_port& h, const graph::output_port& sequence_lengths,
    const graph::output_port& w, const graph::output_port& r, const graph::output_port& b,
    std::int64_t hidden_width, sweep_direction direction, const std::vector<std::string>& activation_names,
    const std::vector<float>& activation_alphas, const std::vector<float>& activation_betas,
    float clip_threshold) {
  return std::make_shared<single_gate_sequence_op>(x, h, sequence_lengths, w, r, b, hidden_width, direction,
                                                   activation_names, activation_alphas, activation_betas,
                                                   clip_threshold);
}

}  // namespace inferium::ops

// Placed at global scope, hence the qualified class names.
INFERIUM_OP_DEFAULT_FACTORY(single_gate_cell_op, inferium::ops::single_gate_cell_op)
INFERIUM_OP_DEFAULT_FACTORY(single_gate_sequence_op, inferium::ops::single_gate_sequence_op)
