// The single-gate recurrent cell and sequence: construction, the default bias, validation, copies,
// attribute visiting and set membership.

#include "inferium/ops/recurrent/single_gate_ops.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
graph::output_port in(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, ps(shape))->output_port(0);
}
const core::element_type f32 = core::element_type_f32;
// A single-gate cell uses one activation, so one name is enough; an empty list is refused below.
const std::vector<std::string> tanh_only{"tanh"};

// Builds a valid cell of hidden size 8 unless an argument spoils it. With a single gate the
// weights have 1 x 8 rows, and the batch is known only from the state. The defaults let a test
// change just the weight type or the names.
std::shared_ptr<single_gate_cell_op> cell(core::element_type w_type = f32,
                                          std::vector<std::string> names = tanh_only) {
  return std::make_shared<single_gate_cell_op>(in(f32, "[?,16]"), in(f32, "[4,8]"), in(w_type, "[8,16]"),
                                               in(f32, "[8,8]"), in(f32, "[8]"), 8, names,
                                               std::vector<float>{}, std::vector<float>{}, 0.0f);
}

// Builds shapes that agree with the requested direction, so a failure comes from the element types
// under test and not from a shape mismatch.
std::shared_ptr<single_gate_sequence_op> sequence(core::element_type lengths_type,
                                                  core::element_type w_type = f32,
                                                  sweep_direction direction = sweep_direction::forward) {
  // The direction count is pasted into the shape texts: a bidirectional sweep gives [4,2,8] for
  // the state and [2,8,16] for the input weights, the other two sweeps have 1 there.
  const char* dirs = direction == sweep_direction::bidirectional ? "2" : "1";
  const std::string h = std::string("[4,") + dirs + ",8]";
  const std::string w = std::string("[") + dirs + ",8,16]";
  const std::string r = std::string("[") + dirs + ",8,8]";
  const std::string b = std::string("[") + dirs + ",8]";
  return make_single_gate_sequence_op(in(f32, "[4,5,16]"), in(f32, h.c_str()), in(lengths_type, "[4]"),
                                      in(w_type, w.c_str()), in(f32, r.c_str()), in(f32, b.c_str()), 8,
                                      direction, tanh_only, {}, {}, 0.0f);
}

TEST(SingleGateCellTest, ShapeTypeAndFlags) {
  const auto node = cell();
  EXPECT_EQ(node->output_count(), 1u);
  EXPECT_EQ(node->output_partial_shape(0), ps("[4,8]"));
  EXPECT_EQ(node->output_element_type(0), f32);
  // Comparing factories shows that the name was resolved to the tanh activation, not merely
  // stored.
  EXPECT_EQ(node->cell_activation().factory, activation_by_name("tanh").factory);
  // The flag must be set on each of the five inputs, the bias included.
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_TRUE(node->input_entry_for_write(i).flag_a) << i;
  // Only the input weights are f16 here while the other inputs are f32, and mixed element types do
  // not merge.
  EXPECT_THROW(cell(core::element_type_f16), graph::node_check_error);
  EXPECT_THROW(cell(f32, {}), graph::node_check_error);
  // Weights of the wrong gate count are the recurrent shape rule's failure.
  EXPECT_THROW(std::make_shared<single_gate_cell_op>(in(f32, "[4,16]"), in(f32, "[4,8]"), in(f32, "[24,16]"),
                                                     in(f32, "[8,8]"), in(f32, "[8]"), 8, tanh_only,
                                                     std::vector<float>{}, std::vector<float>{}, 0.0f),
               graph::node_check_error);
}

TEST(SingleGateCellTest, DefaultBiasAndCopies) {
  // This constructor takes no bias. Using f16 throughout shows that the added bias follows the
  // element type of the inputs rather than being fixed to f32.
  const auto node = std::make_shared<single_gate_cell_op>(
      in(core::element_type_f16, "[?,16]"), in(core::element_type_f16, "[4,8]"),
      in(core::element_type_f16, "[8,16]"), in(core::element_type_f16, "[8,8]"), 8, tanh_only,
      std::vector<float>{}, std::vector<float>{}, 0.0f);
  ASSERT_EQ(node->input_count(), 5u);
  const auto* bias = dynamic_cast<graph::constant_node*>(node->input_source_node_ptr(4));
  ASSERT_NE(bias, nullptr);
  EXPECT_EQ(bias->element_type(), core::element_type_f16);
  EXPECT_EQ(bias->output_partial_shape(0), ps("[8]"));
  EXPECT_EQ(bias->element_count(), 8u);
  // The half-precision values are read as raw 16-bit words; a word of 0 is positive zero.
  const auto* words = bias->typed_data<std::uint16_t>(core::element_type_f16);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(words[i], 0u) << i;
  // The copy of a cell built from four ports is built from the five ports it now has.
  graph::output_port_list five;
  // The fifth port belongs to the bias constant that the constructor added, so the copy receives
  // it like any other input.
  for (std::uint64_t i = 0; i < 5; ++i) five.push_back(node->input_source_node(i)->output_port(0));
  const auto copy = std::dynamic_pointer_cast<single_gate_cell_op>(node->clone_on_inputs(five));
  ASSERT_NE(copy, nullptr);
  // Equal pointers show that the copy reads the existing bias node and did not create a second
  // one.
  EXPECT_EQ(copy->input_source_node_ptr(4), node->input_source_node_ptr(4));
  EXPECT_EQ(copy->hidden_width(), 8);
  // Three ports are too few for a copy, and the call throws instead of filling the gap.
  EXPECT_THROW(node->clone_on_inputs({five[0], five[1], five[2]}), core::general_error);
}

TEST(SingleGateCellTest, DefaultAndVisiting) {
  // A default-built cell has no inputs, yet its tanh activation is already resolved and usable.
  single_gate_cell_op empty;
  EXPECT_EQ(empty.activation_names(), tanh_only);
  EXPECT_EQ(empty.cell_activation().factory, activation_by_name("tanh").factory);
  EXPECT_EQ(empty.input_count(), 0u);
  testing::recording_attribute_visitor visitor;
  EXPECT_TRUE(cell()->visit_attributes(visitor));
  EXPECT_EQ(visitor.ints["hidden_size"], 8);
  EXPECT_EQ(visitor.text_lists["activations"], tanh_only);
  // The sets are numbered from 1 to 15. The cell belongs to each of them except set 2, while the
  // sequence appears from set 5 onwards, so sets 1, 3 and 4 hold the cell without the sequence.
  for (std::size_t k = 1; k <= 15; ++k) {
    EXPECT_EQ(op_set_by_number(k).contains(single_gate_cell_op_type_info()), k != 2) << k;
    EXPECT_EQ(op_set_by_number(k).contains(single_gate_sequence_op_type_info()), k >= 5) << k;
  }
}

TEST(SingleGateSequenceTest, ShapesTypesAndFlags) {
  const auto node = sequence(core::element_type_i32);
  ASSERT_EQ(node->output_count(), 2u);
  // The shape is [batch, directions, steps, hidden]: batch 4 and 5 steps come from the data, the 1
  // from the forward sweep.
  EXPECT_EQ(node->output_partial_shape(0), ps("[4,1,5,8]"));
  EXPECT_EQ(node->output_partial_shape(1), ps("[4,1,8]"));
  EXPECT_EQ(node->output_element_type(1), f32);
  // All six inputs carry the flag, including the lengths, although those are left out of the type
  // merge.
  for (std::uint64_t i = 0; i < 6; ++i) EXPECT_TRUE(node->input_entry_for_write(i).flag_a) << i;
  // The sequence lengths take no part in the type merge; the weights do.
  EXPECT_NO_THROW(sequence(core::element_type_i64));
  EXPECT_THROW(sequence(core::element_type_i32, core::element_type_f16), graph::node_check_error);
  const auto both = sequence(core::element_type_i32, f32, sweep_direction::bidirectional);
  EXPECT_EQ(both->output_partial_shape(0), ps("[4,2,5,8]"));
}

TEST(SingleGateSequenceTest, VisitingCopyAndDefault) {
  // Reverse is not the default direction, so an attribute lost in visiting or copying would be
  // noticed.
  const auto node = sequence(core::element_type_i32, f32, sweep_direction::reverse);
  testing::recording_attribute_visitor visitor;
  EXPECT_TRUE(node->visit_attributes(visitor));
  // The list must be non-empty before its first entry is read. That entry has to name the
  // direction, which fixes it as the first attribute visited.
  ASSERT_FALSE(visitor.calls.empty());
  EXPECT_NE(visitor.calls[0].find("direction"), std::string::npos);
  EXPECT_EQ(visitor.texts["direction"], "reverse");
  graph::output_port_list inputs;
  for (std::uint64_t i = 0; i < 6; ++i) inputs.push_back(node->input_source_node(i)->output_port(0));
  const auto copy = std::dynamic_pointer_cast<single_gate_sequence_op>(node->clone_on_inputs(inputs));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->direction(), sweep_direction::reverse);
  inputs.pop_back();
  // With the bias port removed, five ports remain and copying fails; the sequence does not add a
  // default bias here.
  EXPECT_THROW(node->clone_on_inputs(inputs), core::general_error);
  single_gate_sequence_op empty;
  EXPECT_EQ(empty.direction(), sweep_direction::forward);
  // Unlike the default-built cell, which already names tanh, a default-built sequence has no
  // activation names.
  EXPECT_TRUE(empty.activation_names().empty());
}

}  // namespace
}  // namespace inferium::ops
