// The three-gate recurrent cell and sequence: construction, defaults, validation, copies and
// attribute visiting. The shared base's activation lookup and constant builder are checked here too.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/recurrent/three_gate_ops.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
// The node is created here and only its port is returned, so the port has to keep the node alive
// for the operation that later reads from it.
graph::output_port in(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, ps(shape))->output_port(0);
}
const core::element_type f32 = core::element_type_f32;

// Copies the constant's elements out, so the result does not depend on the node's lifetime. T has
// to be the C++ type that stores the given element type, since the data is read through a typed
// pointer.
template <typename T>
std::vector<T> values_of(const graph::constant_node& node, core::element_type type) {
  const T* data = node.typed_data<T>(type);
  return std::vector<T>(data, data + node.element_count());
}

// Builds a valid cell of hidden width 8 without the extra bias block. The weights and bias have 24
// rows because three gates of 8 units are stacked along that axis, and 16 is the input width.
// Callers vary only names, parameters or the type of the fourth dimension-bearing input W, so an
// expected throw can be tied to the argument that was changed.
std::shared_ptr<three_gate_cell_op> cell(std::vector<std::string> names = {"sigmoid", "tanh"},
                                         std::vector<float> alphas = {}, std::vector<float> betas = {},
                                         core::element_type w_type = core::element_type_f32) {
  return std::make_shared<three_gate_cell_op>(in(f32, "[?,16]"), in(f32, "[4,8]"), in(w_type, "[24,16]"),
                                              in(f32, "[24,8]"), in(f32, "[24]"), 8, names, alphas, betas,
                                              0.0f, false);
}

TEST(RecurrentBaseTest, LowercasingIsAsciiOnly) {
  EXPECT_EQ(lowercase_ascii("SiGmOiD"), "sigmoid");
  // The last two bytes form one UTF-8 letter. Changing either byte alone would corrupt the text,
  // so only A to Z may be mapped.
  EXPECT_EQ(lowercase_ascii("TANH_\xC4\xB0"), "tanh_\xC4\xB0");  // bytes above 127 stay as they are
}

TEST(RecurrentBaseTest, MixedCaseNamesResolve) {
  const auto node = cell({"SIGMOID", "Tanh"});
  // The node stores the lowercased names, not the caller's spelling, so copies and attribute
  // visitors see the normalised form.
  EXPECT_EQ(node->activation_names(), (std::vector<std::string>{"sigmoid", "tanh"}));
  EXPECT_EQ(node->first_activation().factory, activation_by_name("sigmoid").factory);
  EXPECT_EQ(node->second_activation().factory, activation_by_name("tanh").factory);
}

TEST(RecurrentBaseTest, ParametersOverrideTheRegistryIndependently) {
  // One alpha and no beta for two activations: the alpha goes to the first by position, and each
  // gap is filled from the registry on its own. The first therefore ends with 0.75 and the default
  // beta, the second with both defaults.
  const auto node = cell({"hardsigmoid", "HardSigmoid"}, {0.75f}, {});
  EXPECT_EQ(node->first_activation().alpha, 0.75f);
  EXPECT_EQ(node->first_activation().beta, hard_sigmoid_default_beta);
  EXPECT_EQ(node->second_activation().alpha, hard_sigmoid_default_alpha);
  EXPECT_EQ(node->second_activation().beta, hard_sigmoid_default_beta);
  // Only indices 0 and 1 have a name behind them, so 2 is the first index refused.
  EXPECT_THROW(node->activation_at(2), graph::node_check_error);
}

TEST(RecurrentBaseTest, UnknownActivationFailsTheConstructor) {
  // A name the registry lacks and a name that is absent raise different error types, so callers
  // can tell a misspelling from a list that is too short.
  EXPECT_THROW(cell({"sigmoid", "swish"}), unknown_activation_error);
  EXPECT_THROW(cell({"sigmoid"}), graph::node_check_error);  // the second activation is missing
}

TEST(RecurrentBaseTest, ConstantFromFloatValues) {
  // A single value is repeated over the whole shape, here 12 times.
  const auto filled = make_constant_node_from_float_values(f32, {12}, {2.5f});
  const std::vector<float> values = values_of<float>(*filled, f32);
  ASSERT_EQ(values.size(), 12u);
  for (float v : values) EXPECT_EQ(v, 2.5f);
  // With as many values as elements they are taken one by one and converted from float to the
  // target type.
  const auto each = make_constant_node_from_float_values(core::element_type_i32, {3}, {1.0f, -2.0f, 7.0f});
  EXPECT_EQ(values_of<std::int32_t>(*each, core::element_type_i32), (std::vector<std::int32_t>{1, -2, 7}));
  // Three values for 12 elements are refused although 3 divides 12: there is no repeating of a
  // pattern, only one value or a full set.
  EXPECT_THROW(make_constant_node_from_float_values(f32, {12}, {1.0f, 2.0f, 3.0f}),
               core::check_failure_error);
}

TEST(RecurrentBaseTest, GateOrderTable) {
  // Entry k is the place in fico order of the gate stored k-th in the source format. For icof, i
  // goes to 1, c to 2, o to 3 and f to 0, while fico maps to itself.
  EXPECT_EQ(gate_order_positions(gate_order_format::icof), (std::vector<std::int64_t>{1, 2, 3, 0}));
  EXPECT_EQ(gate_order_positions(gate_order_format::fico), (std::vector<std::int64_t>{0, 1, 2, 3}));
  // The valid formats are 0 to 4, so 5 and -1 are the nearest values outside on either side.
  EXPECT_THROW(gate_order_positions(static_cast<gate_order_format>(5)), core::check_failure_error);
  EXPECT_FALSE(gate_order_format_is_valid(static_cast<gate_order_format>(-1)));
  // Each value must survive the trip to its name and back, so a new format needs an entry in the
  // name table as well as in the position table.
  for (std::int32_t v = 0; v < 5; ++v) {
    const std::string& name = core::enum_value_to_name(gate_order_format_names(), v);
    EXPECT_EQ(name.size(), 4u);
    EXPECT_EQ(core::enum_value_from_name(gate_order_format_names(), name), v);
  }
}

TEST(ThreeGateCellTest, OutputAndTypes) {
  const auto node = cell();
  EXPECT_EQ(node->output_element_type(0), f32);
  // The batch of X is unknown here, so the 4 has to come from the hidden state's shape.
  EXPECT_EQ(node->output_partial_shape(0), ps("[4,8]"));
  // W is f16 while the other inputs are f32. A concrete mismatch is an error, whereas the dynamic
  // type below merges with f32 and leaves the output type known.
  EXPECT_THROW(cell({"sigmoid", "tanh"}, {}, {}, core::element_type_f16), graph::node_check_error);
  const auto dynamic_x = std::make_shared<three_gate_cell_op>(
      in(core::element_type_dynamic, "[?,16]"), in(f32, "[4,8]"), in(f32, "[24,16]"), in(f32, "[24,8]"),
      in(f32, "[24]"), 8, std::vector<std::string>{"sigmoid", "tanh"}, std::vector<float>{},
      std::vector<float>{}, 0.0f, false);
  EXPECT_EQ(dynamic_x->output_element_type(0), f32);
}

// The constructor without a bias port adds a zero constant as input 4. With the extra bias block
// switched on it needs four blocks of 8, which gives the 32 zeros compared below.
TEST(ThreeGateCellTest, DefaultBias) {
  const auto node = std::make_shared<three_gate_cell_op>(
      in(f32, "[?,16]"), in(f32, "[4,8]"), in(f32, "[24,16]"), in(f32, "[24,8]"), 8,
      std::vector<std::string>{"sigmoid", "tanh"}, std::vector<float>{}, std::vector<float>{}, 0.0f, true);
  ASSERT_EQ(node->input_count(), 5u);
  // This is a plain pointer into the node's input, so the node must outlive its use.
  const auto* bias = dynamic_cast<graph::constant_node*>(node->input_source_node_ptr(4));
  ASSERT_NE(bias, nullptr);
  EXPECT_EQ(bias->element_type(), f32);
  const std::vector<float> values = values_of<float>(*bias, f32);
  EXPECT_EQ(values, std::vector<float>(32, 0.0f));
  EXPECT_EQ(node->output_partial_shape(0), ps("[4,8]"));
}

TEST(ThreeGateCellTest, CopiesKeepAttributes) {
  // Every attribute differs from the values used by the helper above, so a copy that fell back to
  // such values would be noticed.
  const auto node = std::make_shared<three_gate_cell_op>(
      in(f32, "[?,16]"), in(f32, "[4,8]"), in(f32, "[24,16]"), in(f32, "[24,8]"), in(f32, "[32]"), 8,
      std::vector<std::string>{"relu", "tanh"}, std::vector<float>{0.5f}, std::vector<float>{}, 3.0f, true);
  const graph::output_port_list four{in(f32, "[?,16]"), in(f32, "[4,8]"), in(f32, "[24,16]"),
                                     in(f32, "[24,8]")};
  // Copying needs all five inputs. The four-input constructor's default bias is not used to fill
  // the gap.
  EXPECT_ANY_THROW(node->clone_on_inputs(four));
  graph::output_port_list five = four;
  five.push_back(in(f32, "[32]"));
  const auto copy = std::dynamic_pointer_cast<three_gate_cell_op>(node->clone_on_inputs(five));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->extra_bias_block());
  EXPECT_EQ(copy->hidden_width(), 8);
  EXPECT_EQ(copy->clip_threshold(), 3.0f);
  EXPECT_EQ(copy->activation_names(), (std::vector<std::string>{"relu", "tanh"}));
  EXPECT_EQ(copy->activation_alphas(), (std::vector<float>{0.5f}));
}

// A default-constructed cell already has names and resolved activations before any input is set,
// while a default-constructed sequence starts with an empty name list.
TEST(ThreeGateCellTest, DefaultConstructedResolvesActivations) {
  three_gate_cell_op node;
  EXPECT_EQ(node.activation_names(), (std::vector<std::string>{"sigmoid", "tanh"}));
  EXPECT_EQ(node.first_activation().factory, activation_by_name("sigmoid").factory);
  three_gate_sequence_op sequence;
  EXPECT_TRUE(sequence.activation_names().empty());
}

TEST(ThreeGateCellTest, VisitOrder) {
  const auto node = cell();
  inferium::testing::recording_attribute_visitor visitor;
  node->visit_attributes(visitor);
  std::vector<std::string> order;
  // Reduces the recorded calls to the order of the attribute names. A call counts when it ends in
  // the name and has it after a space; consecutive repeats collapse into one entry, so the order
  // is checked and not the number of calls.
  for (const std::string& call : visitor.calls) {
    for (const char* name : {hidden_width_name, activation_names_name, activation_alphas_name,
                             activation_betas_name, clip_threshold_name}) {
      // The length test must come first, because the subtraction in the next condition is unsigned
      // and would wrap for a call shorter than the name.
      if (call.size() >= std::string(name).size() &&
          call.compare(call.size() - std::string(name).size(), std::string::npos, name) == 0 &&
          call.find(std::string(" ") + name) != std::string::npos &&
          (order.empty() || order.back() != name)) {
        order.push_back(name);
      }
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{hidden_width_name, activation_names_name, activation_alphas_name,
                                             activation_betas_name, clip_threshold_name}));
  EXPECT_EQ(visitor.text_lists[activation_names_name], (std::vector<std::string>{"sigmoid", "tanh"}));
  EXPECT_EQ(visitor.ints[hidden_width_name], 8);
}

TEST(ThreeGateSequenceTest, BothDirections) {
  const auto node = std::make_shared<three_gate_sequence_op>(
      in(f32, "[5,10,16]"), in(f32, "[5,2,8]"), in(core::element_type_i32, "[5]"), in(f32, "[2,24,16]"),
      in(f32, "[2,24,8]"), in(f32, "[2,24]"), 8, sweep_direction::bidirectional,
      std::vector<std::string>{"sigmoid", "tanh"}, std::vector<float>{}, std::vector<float>{}, 0.0f, false);
  // Batch 5, two directions, 10 steps, width 8. The second output drops the step axis and keeps
  // one state per direction.
  EXPECT_EQ(node->output_partial_shape(0), ps("[5,2,10,8]"));
  EXPECT_EQ(node->output_partial_shape(1), ps("[5,2,8]"));
  EXPECT_EQ(node->output_element_type(1), f32);

  inferium::testing::recording_attribute_visitor visitor;
  // The visitor writes this text into the attribute during the visit. Upper case is accepted, as
  // the direction read back below shows.
  visitor.store_texts[sequence_direction_name] = "REVERSE";
  EXPECT_THROW(
      {
        node->visit_attributes(visitor);
        node->revalidate();
      },
      graph::node_check_error);  // one direction against weights for two
  // The visitor recorded the value held before the write. The new direction stays in place after
  // the failed validation, so a throw does not restore the old one.
  EXPECT_EQ(visitor.texts[sequence_direction_name], "bidirectional");
  EXPECT_EQ(node->direction(), sweep_direction::reverse);

  const graph::output_port_list five{in(f32, "[5,10,16]"), in(f32, "[5,2,8]"), in(f32, "[5]"),
                                     in(f32, "[2,24,16]"), in(f32, "[2,24,8]")};
  // The sixth port, the bias, is left out, and the sequence does not supply one when copied.
  EXPECT_ANY_THROW(node->clone_on_inputs(five));
}

}  // namespace
}  // namespace inferium::ops
