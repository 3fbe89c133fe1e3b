/*
 * Validates and clones two recurrent cells and one sequence, each with four gates and two states.
 * The cell constructors first complete a short input list with zero vectors, then the base class
 * stores it, and validate_node merges the element types, infers the shapes and sets the outputs.
 * The peephole cell also completes its inputs during validation, so a node whose inputs were
 * attached later is covered too. The sequence supplies no defaults and needs its seven inputs from
 * the caller. Cloning goes through the constructors, so a copy is validated against its new
 * inputs.
 */
#include "inferium/ops/recurrent/four_gate_ops.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {
namespace {

// Folds the listed inputs' types into one, starting from dynamic, which matches any type: f32,
// dynamic and f32 give f32, while f32 followed by f16 fails the check. If each listed type is
// dynamic, the result stays dynamic.
core::element_type merged_input_type(const graph::node_base& node,
                                     std::initializer_list<std::uint64_t> inputs) {
  core::element_type merged = core::element_type_dynamic;
  for (const std::uint64_t i : inputs) {
    INFERIUM_NODE_CHECK(node, core::element_type_merge(merged, merged, node.input_element_type(i)),
                        "The element type ", node.input_element_type(i), " of input ", i, " does not match ",
                        merged);
  }
  return merged;
}

// A zero vector of `blocks` x hidden_width elements of the element type of `x`.
graph::output_port zero_blocks(const graph::output_port& x, std::int64_t hidden_width, std::uint64_t blocks) {
  // Rejects a negative width before the cast to unsigned would turn it into a huge length. The
  // upper limit of 2^40 also keeps the product from overflowing: 4 blocks give at most 2^42
  // elements.
  INFERIUM_CHECK(hidden_width >= 0 && hidden_width <= (std::int64_t{1} << 40), "The hidden size ",
                 hidden_width, " cannot size a default input");
  const core::static_shape shape{blocks * static_cast<std::uint64_t>(hidden_width)};
  return make_constant_node_from_float_values(x.element_type(), shape, {0.0f})->default_output_port();
}

// The inputs with the defaults for a missing B (4 blocks) and, when `peepholes`, a missing P (3 blocks).
graph::output_port_list with_defaults(graph::output_port_list inputs, std::int64_t hidden_width,
                                      bool peepholes) {
  const std::size_t full = peepholes ? 7 : 6;
  // The lower limit also guarantees inputs[0], whose element type the defaults take.
  INFERIUM_CHECK(inputs.size() >= 5 && inputs.size() <= full, "The four-gate cell takes 5 to ", full,
                 " inputs, not ", inputs.size());
  // Order matters: adding B raises the count from 5 to 6, which lets the next line add P. With 5
  // inputs, peepholes and a hidden size of 128, B gets 512 elements and P gets 384.
  if (inputs.size() == 5) inputs.push_back(zero_blocks(inputs[0], hidden_width, 4));
  if (peepholes && inputs.size() == 6) inputs.push_back(zero_blocks(inputs[0], hidden_width, 3));
  return inputs;
}

four_gate_activations activations_of(const recurrent_op_base& node) {
  return {node.activation_at(0), node.activation_at(1), node.activation_at(2)};
}

// The cell rule with four gates and two states; a dynamic hidden dimension is taken from the
// hidden width attribute.
std::vector<core::partial_shape> four_gate_cell_shapes(const recurrent_op_base& node,
                                                       const std::vector<core::partial_shape>& shapes) {
  std::vector<core::partial_shape> out = recurrent_cell_shape_infer(node, shapes, 4, 2, false);
  // With a width of 128, an inferred [?, ?] becomes [?, 128] for both states. The sign is checked
  // first, because a length cannot be negative.
  if (!core::dimension_is_static(core::partial_shape_at(out[0], 1))) {
    INFERIUM_NODE_CHECK(node, node.hidden_width() >= 0, "The hidden size must not be negative, not ",
                        node.hidden_width());
    for (core::partial_shape& shape : out) {
      core::partial_shape_at_mutable(shape, 1) = core::dimension_from_length(node.hidden_width());
    }
  }
  return out;
}

void set_state_outputs(graph::node_base& node, core::element_type type,
                       const std::vector<core::partial_shape>& out) {
  for (std::uint64_t i : {0, 1, 2, 4}) node.set_input_flag_a(i, true);
  node.set_output_count(2);
  node.set_output_type(0, type, out[0]);
  node.set_output_type(1, type, out[1]);
}

}  // namespace

// The code is converted first because the validity test takes the enum; an unknown code ends in a
// check failure and is not returned.
gate_order_format gate_format_to_gate_order(std::int32_t value) {
  const auto format = static_cast<gate_order_format>(value);
  INFERIUM_CHECK(gate_order_format_is_valid(format), "Unknown gate order code ", value);
  return format;
}

// The names must be set before activations_of reads them. Validation is not run, since there are
// no inputs yet.
four_gate_peephole_cell_op::four_gate_peephole_cell_op() {
  set_activation_names({sigmoid_activation_name, tanh_activation_name, tanh_activation_name});
  activations_ = activations_of(*this);
}

// The defaults are added before the base class stores the inputs. Bases are initialised before
// members, so the activation names are in place when activations_of(*this) reads them.
four_gate_peephole_cell_op::four_gate_peephole_cell_op(
    const graph::output_port_list& inputs, std::int64_t hidden_width, gate_order_format gate_format,
    const std::vector<std::string>& activation_names, const std::vector<float>& activation_alphas,
    const std::vector<float>& activation_betas, float clip_threshold, bool cell_flag)
    : recurrent_op_base(with_defaults(inputs, hidden_width, true), 2, hidden_width, clip_threshold,
                        activation_names, activation_alphas, activation_betas),
      activations_(activations_of(*this)),
      cell_flag_(cell_flag),
      gate_format_(gate_format) {
  run_validation();
}

void four_gate_peephole_cell_op::validate_node() {
  // A gate order outside the table is rejected here rather than when it is first converted.
  INFERIUM_NODE_CHECK(*this, gate_order_format_is_valid(gate_format_), "Unknown gate order code ",
                      static_cast<std::int32_t>(gate_format_));
  // The present ports are gathered into a separate list before the node's inputs are replaced.
  // hidden_width_ must already have its final value, as it sizes the added vectors. A count of 4
  // or 8 is left alone and fails the next check.
  if (input_count() == 5 || input_count() == 6) {
    graph::output_port_list ports;
    for (std::uint64_t i = 0; i < input_count(); ++i)
      ports.emplace_back(input_source_node(i), input_source(i).index());
    set_input_sources(with_defaults(ports, hidden_width_, true));
  }
  INFERIUM_NODE_CHECK(*this, input_count() == 7, "The peephole cell takes 7 inputs, not ", input_count());
  const core::element_type type = merged_input_type(*this, {0, 1, 2, 3, 4, 5});
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  std::vector<core::partial_shape> out = four_gate_cell_shapes(*this, shapes);
  const core::partial_shape& p = shapes[6];
  // An unknown rank is accepted, but a scalar is refused because dimension 0 is read next.
  INFERIUM_NODE_CHECK(*this,
                      !core::partial_shape_rank_is_static(p) || core::partial_shape_static_rank(p) >= 1,
                      "The peephole input must have a rank of at least 1, not shape ", p);
  if (core::partial_shape_rank_is_static(p)) {
    const core::dimension& peepholes = core::partial_shape_at(p, 0);
    const core::dimension& hidden = core::partial_shape_at(out[0], 1);
    // The lengths are compared when both are known: a hidden size of 128 requires 3 * 128 = 384,
    // so 256 fails.
    if (core::dimension_is_static(peepholes) && core::dimension_is_static(hidden)) {
      const core::dimension product = core::dimension_multiply(hidden, core::dimension_from_length(3));
      INFERIUM_NODE_CHECK(*this, core::dimension_compatible(peepholes, product), "The peephole length ",
                          core::dimension_to_text(peepholes), " must be 3 times the hidden size ",
                          core::dimension_to_text(hidden));
    }
  }
  set_state_outputs(*this, type, out);
}

// Base attributes come first here, while the sequence visits its direction before them, so the
// order a visitor sees differs between the two.
bool four_gate_peephole_cell_op::visit_attributes(core::attribute_visitor& visitor) {
  recurrent_op_base::visit_attributes(visitor);
  visit_bool_attribute(visitor, cell_flag_name, cell_flag_);
  visit_enum_text_attribute(visitor, gate_format_name, gate_format_, gate_order_format_names());
  return true;
}

// The constructor fills in a missing B or P, so 5 and 6 inputs pass the range test. The
// activations are rebuilt from the copied names, alphas and betas.
graph::node_ptr four_gate_peephole_cell_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() < 5 || inputs.size() > 7) {
    INFERIUM_THROW("The peephole cell is copied onto 5, 6 or 7 inputs, not ", inputs.size());
  }
  return std::make_shared<four_gate_peephole_cell_op>(inputs, hidden_width_, gate_format_, activation_names_,
                                                      activation_alphas_, activation_betas_, clip_threshold_,
                                                      cell_flag_);
}

four_gate_cell_op::four_gate_cell_op() {
  set_activation_names({sigmoid_activation_name, tanh_activation_name, tanh_activation_name});
  activations_ = activations_of(*this);
}

// Passing false to with_defaults sets the limit at 6 inputs, so a seventh is refused and no P is
// added.
four_gate_cell_op::four_gate_cell_op(const graph::output_port_list& inputs, std::int64_t hidden_width,
                                     const std::vector<std::string>& activation_names,
                                     const std::vector<float>& activation_alphas,
                                     const std::vector<float>& activation_betas, float clip_threshold)
    : recurrent_op_base(with_defaults(inputs, hidden_width, false), 2, hidden_width, clip_threshold,
                        activation_names, activation_alphas, activation_betas),
      activations_(activations_of(*this)) {
  run_validation();
}

// Inputs are not completed here, unlike in the peephole cell. A B left out of the constructor call
// has been added by then; a node that reaches validation with 5 inputs in another way is refused.
void four_gate_cell_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 6, "The cell takes 6 inputs, not ", input_count());
  const core::element_type type = merged_input_type(*this, {0, 1, 2, 3, 4, 5});
  set_state_outputs(*this, type, four_gate_cell_shapes(*this, graph::node_input_partial_shapes(*this)));
}

graph::node_ptr four_gate_cell_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() < 5 || inputs.size() > 6) {
    INFERIUM_THROW("The four-gate cell is copied onto 5 or 6 inputs, not ", inputs.size());
  }
  return std::make_shared<four_gate_cell_op>(inputs, hidden_width_, activation_names_, activation_alphas_,
                                             activation_betas_, clip_threshold_);
}

// The alphas and betas come before the names here, while the cells and the base class take the
// names first. Both float lists have one type, so the compiler would accept them swapped.
four_gate_sequence_op::four_gate_sequence_op(const graph::output_port_list& inputs, std::int64_t hidden_width,
                                             sweep_direction direction,
                                             const std::vector<float>& activation_alphas,
                                             const std::vector<float>& activation_betas,
                                             const std::vector<std::string>& activation_names,
                                             float clip_threshold)
    : recurrent_op_base(inputs, 3, hidden_width, clip_threshold, activation_names, activation_alphas,
                        activation_betas),
      direction_(direction) {
  run_validation();
}

void four_gate_sequence_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 7, "The sequence takes 7 inputs, not ", input_count());
  // Input 3 is left out of the merge, so its element type may differ from that of the other six.
  const core::element_type type = merged_input_type(*this, {0, 1, 2, 4, 5, 6});
  for (std::uint64_t i = 0; i < 7; ++i) set_input_flag_a(i, true);
  const std::vector<core::partial_shape> out =
      recurrent_sequence_shape_infer(*this, graph::node_input_partial_shapes(*this), 4, 2, direction_, false);
  for (std::uint64_t i = 0; i < 3; ++i) set_output_type(i, type, out[i]);
}

bool four_gate_sequence_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_enum_text_attribute(visitor, sequence_direction_name, direction_, sweep_direction_names());
  return recurrent_op_base::visit_attributes(visitor);
}

// Exactly 7 inputs are needed, as the constructor adds none. The argument order follows this
// class's constructor, not that of the cells.
graph::node_ptr four_gate_sequence_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() != 7)
    INFERIUM_THROW("The four-gate sequence is copied onto 7 inputs, not ", inputs.size());
  return std::make_shared<four_gate_sequence_op>(inputs, hidden_width_, direction_, activation_alphas_,
                                                 activation_betas_, activation_names_, clip_threshold_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(four_gate_peephole_cell_op, inferium::ops::four_gate_peephole_cell_op)
INFERIUM_OP_DEFAULT_FACTORY(four_gate_cell_op, inferium::ops::four_gate_cell_op)
INFERIUM_OP_DEFAULT_FACTORY(four_gate_sequence_op, inferium::ops::four_gate_sequence_op)
