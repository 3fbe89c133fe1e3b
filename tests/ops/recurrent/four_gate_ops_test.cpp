// The four-gate recurrent cells and sequence: default inputs, shapes, gate format, copies.

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/recurrent/four_gate_ops.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
const core::element_type f32 = core::element_type_f32;
// Each call makes a new input node, so two ports built from the same text are still separate
// sources.
graph::output_port in(const char* shape, core::element_type type = core::element_type_f32) {
  return graph::make_graph_input_node(type, ps(shape))->output_port(0);
}
graph::output_port_list ports(std::initializer_list<const char*> shapes) {
  graph::output_port_list out;
  for (const char* s : shapes) out.push_back(in(s));
  return out;
}
// The names are compared with a default-built cell's activation names below, so this list must
// stay equal to the operation's default.
const std::vector<std::string> names{"sigmoid", "tanh", "tanh"};

// Takes five inputs, leaving the operation to add the last two, or all seven. Validation runs
// during construction, so a bad shape or format throws out of this call.
std::shared_ptr<four_gate_peephole_cell_op> peephole(const graph::output_port_list& inputs,
                                                     std::int64_t hidden,
                                                     gate_order_format format = gate_order_format::ifco) {
  return std::make_shared<four_gate_peephole_cell_op>(inputs, hidden, format, names, std::vector<float>{},
                                                      std::vector<float>{}, 0.0f, false);
}

// The ASSERT macros return from this helper only; the calling test goes on to its next check.
void expect_zero_constant(const graph::node_base& node, std::uint64_t input, std::uint64_t length) {
  const auto* constant = dynamic_cast<const graph::constant_node*>(node.input_source_node_ptr(input));
  ASSERT_NE(constant, nullptr) << input;
  EXPECT_EQ(constant->element_type(), f32);
  // The length is settled before the loop reads through a raw pointer, so the loop cannot run past
  // the constant's data.
  ASSERT_EQ(constant->shape(), (core::static_shape{length}));
  const float* data = constant->typed_data<float>(f32);
  for (std::uint64_t i = 0; i < length; ++i) EXPECT_EQ(data[i], 0.0f);
}

TEST(FourGatePeepholeCellTest, DefaultInputs) {
  const auto node = peephole(ports({"[2,8]", "[2,16]", "[2,16]", "[64,8]", "[64,16]"}), 16);
  ASSERT_EQ(node->input_count(), 7u);
  // With hidden size 16, input 5 needs one value per gate and hidden unit, 4 x 16 = 64, while
  // input 6 covers three gates, 3 x 16 = 48.
  expect_zero_constant(*node, 5, 64);
  expect_zero_constant(*node, 6, 48);
  EXPECT_EQ(node->output_partial_shape(0), ps("[2,16]"));
  EXPECT_EQ(node->output_partial_shape(1), ps("[2,16]"));
}

TEST(FourGatePeepholeCellTest, HiddenFromAttributeAndPeepholeLength) {
  // The states and both weight matrices have unknown shapes here, so the 10 in the outputs has to
  // come from the attribute or from the lengths 40 = 4 x 10 and 30 = 3 x 10. The batch of 3 comes
  // from input 0.
  const auto node = peephole(ports({"[3,8]", "...", "...", "...", "...", "[40]", "[30]"}), 10);
  EXPECT_EQ(node->output_partial_shape(0), ps("[3,10]"));
  EXPECT_EQ(node->output_partial_shape(1), ps("[3,10]"));
  EXPECT_NO_THROW(peephole(ports({"[3,8]", "[3,10]", "[3,10]", "[40,8]", "[40,10]", "[40]", "[30]"}), 10));
  // A length of 40 would fit four gates, but the last input holds three, so only 30 is accepted.
  // The next case shows that a scalar is refused as well.
  EXPECT_THROW(peephole(ports({"[3,8]", "[3,10]", "[3,10]", "[40,8]", "[40,10]", "[40]", "[40]"}), 10),
               graph::node_check_error);
  EXPECT_THROW(peephole(ports({"[3,8]", "[3,10]", "[3,10]", "[40,8]", "[40,10]", "[40]", "[]"}), 10),
               graph::node_check_error);
}

TEST(FourGatePeepholeCellTest, GateFormatCheckedAtValidation) {
  const auto inputs = ports({"[2,8]", "[2,16]", "[2,16]", "[64,8]", "[64,16]"});
  // The codes run from 0 to 4. A cast value of 5 gets past the type system and is stopped by node
  // validation, hence the node error; the integer conversion below reports its own range failure
  // with a different error type.
  EXPECT_THROW(peephole(inputs, 16, static_cast<gate_order_format>(5)), graph::node_check_error);
  EXPECT_EQ(gate_format_to_gate_order(3), gate_order_format::ifoc);
  EXPECT_THROW(gate_format_to_gate_order(-1), core::check_failure_error);
}

TEST(FourGatePeepholeCellTest, DefaultVisitsGateFormatName) {
  four_gate_peephole_cell_op node;
  EXPECT_EQ(node.activation_names(), names);
  inferium::testing::recording_attribute_visitor visitor;
  node.visit_attributes(visitor);
  // The format is visited as a name rather than a number, and code 2 is ifco, the default format.
  EXPECT_EQ(visitor.texts[gate_format_name], core::enum_value_to_name(gate_order_format_names(), 2));
}

TEST(FourGatePeepholeCellTest, Copies) {
  const auto node = peephole(ports({"[2,8]", "[2,16]", "[2,16]", "[64,8]", "[64,16]"}), 16);
  // Copying takes the full seven ports, the two defaulted ones included. The five ports that were
  // enough for the constructor are refused below, because a copy does not fill in defaults.
  const auto copy =
      node->clone_on_inputs(ports({"[2,8]", "[2,16]", "[2,16]", "[64,8]", "[64,16]", "[64]", "[48]"}));
  EXPECT_EQ(copy->output_partial_shape(0), ps("[2,16]"));
  EXPECT_ANY_THROW(node->clone_on_inputs(ports({"[2,8]", "[2,16]", "[2,16]", "[64,8]", "[64,16]"})));
}

TEST(FourGateCellTest, ShapesAndBatchMismatch) {
  const auto node =
      std::make_shared<four_gate_cell_op>(ports({"[2,8]", "[2,16]", "[2,16]", "[64,8]", "[64,16]", "[64]"}),
                                          16, names, std::vector<float>{}, std::vector<float>{}, 0.0f);
  EXPECT_EQ(node->output_count(), 2u);
  EXPECT_EQ(node->output_partial_shape(0), ps("[2,16]"));
  EXPECT_EQ(node->output_partial_shape(1), ps("[2,16]"));
  // Only the second state differs from the valid case above: its batch is 3 while the other inputs
  // have 2.
  EXPECT_THROW(
      std::make_shared<four_gate_cell_op>(ports({"[2,8]", "[2,16]", "[3,16]", "[64,8]", "[64,16]", "[64]"}),
                                          16, names, std::vector<float>{}, std::vector<float>{}, 0.0f),
      graph::node_check_error);
  // Without the sixth input, the cell adds a zero constant of 4 x 16 = 64 values.
  const auto defaulted =
      std::make_shared<four_gate_cell_op>(ports({"[2,8]", "[2,16]", "[2,16]", "[64,8]", "[64,16]"}), 16,
                                          names, std::vector<float>{}, std::vector<float>{}, 0.0f);
  ASSERT_EQ(defaulted->input_count(), 6u);
  expect_zero_constant(*defaulted, 5, 64);
}

TEST(FourGateSequenceTest, BothDirections) {
  // The order is data [batch, steps, features], the two states, the sequence lengths, then the
  // three weight inputs. States carry the direction count as their second dimension, weights as
  // their first.
  const auto inputs = ports({"[4,7,8]", "[4,2,16]", "[4,2,16]", "[4]", "[2,64,8]", "[2,64,16]", "[2,64]"});
  const auto node = std::make_shared<four_gate_sequence_op>(
      inputs, 16, sweep_direction::bidirectional, std::vector<float>{}, std::vector<float>{}, names, 0.0f);
  ASSERT_EQ(node->output_count(), 3u);
  // Output 0 keeps every step, as [batch, directions, steps, hidden]; the two final states drop
  // the step dimension.
  EXPECT_EQ(node->output_partial_shape(0), ps("[4,2,7,16]"));
  EXPECT_EQ(node->output_partial_shape(1), ps("[4,2,16]"));
  EXPECT_EQ(node->output_partial_shape(2), ps("[4,2,16]"));
  // The same inputs fail for a forward sweep, which needs a direction dimension of 1 where these
  // shapes have 2.
  EXPECT_THROW(
      std::make_shared<four_gate_sequence_op>(inputs, 16, sweep_direction::forward, std::vector<float>{},
                                              std::vector<float>{}, names, 0.0f),
      graph::node_check_error);
  EXPECT_ANY_THROW(node->clone_on_inputs(graph::output_port_list(inputs.begin(), inputs.begin() + 6)));
  const auto copy = std::dynamic_pointer_cast<four_gate_sequence_op>(node->clone_on_inputs(inputs));
  ASSERT_NE(copy, nullptr);
  // The direction is an attribute and does not come from the ports, so the copy must carry it over
  // itself.
  EXPECT_EQ(copy->direction(), sweep_direction::bidirectional);
}

}  // namespace
}  // namespace inferium::ops
