#include "inferium/ops/framework/output_folding.hpp"

#include <gtest/gtest.h>

#include "tests/support/folding_test_nodes.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_default_behaviour.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/graph/folding_marker.hpp"
#include "tests/support/test_nodes.hpp"

using namespace inferium::ops;

namespace inferium::graph {
namespace {

using testing::shape_reading_op;
using testing::typed_add_op;

struct note_attribute : runtime_attribute {
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("note", "test1", nullptr);
    return record;
  }
  const core::type_info_record& get_type_info() const override { return type_info(); }
};

std::shared_ptr<graph::constant_node> f32_constant(std::vector<float> values) {
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{values.size()});
  graph::constant_fill_from_values(*c, values);
  return c;
}

TEST(OutputFolding, ConstantFoldsToItself) {
  auto c = f32_constant({1, 2});
  EXPECT_EQ(ops::fold_output_to_constant(c->output_port(0)), c);
}

TEST(OutputFolding, AddOfConstantsGivesTheSumAndLeavesTheGraphAlone) {
  auto a = f32_constant({1, 2});
  auto b = f32_constant({10, 20});
  auto sum = std::make_shared<typed_add_op>(a->output_port(0), b->output_port(0));
  auto twice = std::make_shared<typed_add_op>(sum->output_port(0), a->output_port(0));
  auto folded = ops::fold_output_to_constant(twice->output_port(0));
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(graph::constant_values_as_vector<float>(*folded), (std::vector<float>{12, 24}));
  EXPECT_EQ(twice->input_source_node(0), sum);
  EXPECT_EQ(sum->output_target_inputs(0).size(), 1u);
}

TEST(OutputFolding, AnythingReadingAGraphInputGivesNothing) {
  auto input = testing::make_input("[2]");
  auto c = f32_constant({1, 2});
  auto sum = std::make_shared<typed_add_op>(c->output_port(0), input->output_port(0));
  EXPECT_EQ(ops::fold_output_to_constant(sum->output_port(0)), nullptr);
  EXPECT_EQ(ops::fold_output_to_constant(input->output_port(0)), nullptr);
}

TEST(OutputFolding, ShapeReadingFoldsOnlyStaticShapes) {
  auto fixed = testing::make_input("[2,5]");
  auto shape = std::make_shared<shape_reading_op>(fixed->output_port(0));
  auto folded = ops::fold_output_to_constant(shape->output_port(0));
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(graph::constant_values_as_vector<std::int64_t>(*folded), (std::vector<std::int64_t>{2, 5}));
  auto open = testing::make_input("[2,?]");
  auto open_shape = std::make_shared<shape_reading_op>(open->output_port(0));
  EXPECT_EQ(ops::fold_output_to_constant(open_shape->output_port(0)), nullptr);
}

TEST(OutputFolding, FoldingDisabledAnywhereGivesNothing) {
  auto a = f32_constant({1});
  auto inner = std::make_shared<typed_add_op>(a->output_port(0), a->output_port(0));
  auto outer = std::make_shared<typed_add_op>(inner->output_port(0), a->output_port(0));
  graph::disable_constant_folding(*inner);
  EXPECT_EQ(ops::fold_output_to_constant(outer->output_port(0)), nullptr);
  EXPECT_FALSE(inner->can_fold_constants({a->output_port(0), a->output_port(0)}));
  EXPECT_TRUE(outer->can_fold_constants({}));
}

TEST(OutputFolding, SixteenBitInputsArePromotedAndTheResultConvertedBack) {
  auto half = graph::make_constant_node_from_values<std::int32_t>(core::element_type_f16, {2}, {3, -1});
  auto sum = std::make_shared<typed_add_op>(half->output_port(0), half->output_port(0));
  auto folded = ops::fold_output_to_constant(sum->output_port(0));
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(folded->element_type(), core::element_type_f16);
  const std::vector<graph::f16_value> codes = graph::constant_values_as_vector<f16_value>(*folded);
  EXPECT_EQ(codes[0].bits, core::f32_to_f16(6.0f));
  EXPECT_EQ(codes[1].bits, core::f32_to_f16(-2.0f));
}

TEST(OutputFolding, KnownExactBoundsBecomeConstantsWithoutEvaluation) {
  auto input = testing::make_input("[2]");
  auto c = f32_constant({1, 1});
  auto sum = std::make_shared<typed_add_op>(input->output_port(0), c->output_port(0));
  auto known = core::tensor_handle_allocate(core::element_type_f32, {2}, core::make_default_allocator());
  core::tensor_handle_data_as<float>(known, core::element_type_f32)[0] = 4;
  core::tensor_handle_data_as<float>(known, core::element_type_f32)[1] = 5;
  sum->output_descriptor(0).set_value_tensor_1(known);
  sum->output_descriptor(0).set_value_tensor_2(known);
  auto outer = std::make_shared<typed_add_op>(sum->output_port(0), c->output_port(0));
  auto folded = ops::fold_output_to_constant(outer->output_port(0));
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(graph::constant_values_as_vector<float>(*folded), (std::vector<float>{5, 6}));
  EXPECT_EQ(sum->evaluations, 0);
}

TEST(OutputFolding, BoundsReadAsAPartialShape) {
  auto input = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[2]"));
  auto c = graph::make_constant_node_from_values<std::int32_t>(core::element_type_i32, {2}, {0, 0});
  auto sum = std::make_shared<typed_add_op>(input->output_port(0), c->output_port(0));
  core::partial_shape shape = core::partial_shape_from_text("[7]");
  // Without bounds nothing changes.
  EXPECT_FALSE(ops::evaluate_output_as_partial_shape(sum->output_port(0), shape));
  EXPECT_EQ(core::partial_shape_to_text(shape), "[7]");
  auto lower = make_constant_node_from_values<std::int32_t>(core::element_type_i32, {2}, {2, 3});
  auto upper = make_constant_node_from_values<std::int32_t>(core::element_type_i32, {2}, {2, 2147483647});
  sum->output_descriptor(0).set_value_tensor_1(lower->as_tensor());
  sum->output_descriptor(0).set_value_tensor_2(upper->as_tensor());
  ASSERT_TRUE(ops::evaluate_output_as_partial_shape(sum->output_port(0), shape));
  ASSERT_EQ(core::partial_shape_static_rank(shape), 2u);
  EXPECT_EQ(core::dimension_length(core::partial_shape_at(shape, 0)), 2);
  EXPECT_EQ(core::dimension_min_length(core::partial_shape_at(shape, 1)), 3);
  EXPECT_EQ(core::dimension_max_length(core::partial_shape_at(shape, 1)), -1);  // unbounded
  // A constant's bounds are its values.
  auto lengths = make_constant_node_from_values<std::int64_t>(core::element_type_i64, {3}, {4, 1, 6});
  ASSERT_TRUE(ops::evaluate_output_as_partial_shape(lengths->output_port(0), shape));
  EXPECT_EQ(core::partial_shape_to_text(shape), "[4,1,6]");
  auto negative = make_constant_node_from_values<std::int64_t>(core::element_type_i64, {1}, {-1});
  EXPECT_THROW(ops::evaluate_output_as_partial_shape(negative->output_port(0), shape),
               core::check_failure_error);
}

TEST(NodeDefaults, FoldConstantsWrapsInputsAndCarriesAttributes) {
  auto a = f32_constant({1, 2});
  a->attributes()[note_attribute::type_info().to_text()] = graph::make_attribute_value(note_attribute());
  auto b = f32_constant({3, 4});
  auto sum = std::make_shared<typed_add_op>(a->output_port(0), b->output_port(0));
  graph::output_port_list outputs;
  ASSERT_TRUE(sum->fold_constants(outputs, {a->output_port(0), b->output_port(0)}));
  auto folded = graph::cast_to_constant(outputs[0].node_shared());
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(graph::constant_values_as_vector<float>(*folded), (std::vector<float>{4, 6}));
  EXPECT_EQ(folded->attributes().count(note_attribute::type_info().to_text()), 1u);
  auto input = testing::make_input("[2]");
  EXPECT_FALSE(sum->fold_constants(outputs, {a->output_port(0), input->output_port(0)}));
}

TEST(NodeDefaults, BoundsOfNodesOverExactInputs) {
  auto a = f32_constant({1, 2});
  auto sum = std::make_shared<typed_add_op>(a->output_port(0), a->output_port(0));
  graph::tensor_list outputs;
  // The constant's descriptor holds no bounds yet: nothing is evaluated.
  EXPECT_FALSE(sum->compute_lower_values(outputs));
  auto value = a->as_tensor();
  a->output_descriptor(0).set_value_tensor_1(value);
  a->output_descriptor(0).set_value_tensor_2(value);
  outputs = {core::tensor_handle_allocate(core::element_type_f32, {2}, core::make_default_allocator())};
  ASSERT_TRUE(sum->compute_upper_values(outputs));
  EXPECT_EQ(core::tensor_handle_data_as<float>(outputs[0], core::element_type_f32)[1], 4.0f);
}

TEST(NodeDefaults, UsersAndReachabilityOfGraphOutputs) {
  auto input = testing::make_input("[2]");
  auto twice = std::make_shared<typed_add_op>(input->output_port(0), input->output_port(0));
  EXPECT_EQ(graph::node_users(*input, false), (graph::node_list{twice, twice}));
  auto sink = std::make_shared<testing::test_sink>(graph::output_port_list{twice->output_port(0)});
  EXPECT_FALSE(graph::node_reaches_graph_output(*twice));
  EXPECT_TRUE(graph::node_users(*input, true).empty());
  auto result = graph::make_result_node(twice->output_port(0));
  EXPECT_TRUE(graph::node_reaches_graph_output(*input));
  EXPECT_TRUE(graph::node_reaches_graph_output(*result));
  EXPECT_EQ(graph::node_users(*twice, true), (graph::node_list{result}));
  EXPECT_EQ(graph::node_users(*twice, false).size(), 2u);
  EXPECT_THROW(graph::node_folding_disabled(nullptr), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::graph

namespace inferium::graph {
namespace {

TEST(ValueSymbols, SymbolsOfInputZeroPassThroughHostEvaluation) {
  auto input = graph::make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[3]"));
  const core::symbol_ref a = std::make_shared<core::symbol_node>();
  const core::symbol_ref b = std::make_shared<core::symbol_node>();
  input->output_descriptor(0).set_value_symbols({a, nullptr, b});
  auto zeros = graph::make_constant_node_from_values<std::int32_t>(core::element_type_i32, {3}, {0});
  auto sum = std::make_shared<testing::typed_add_op>(input->output_port(0), zeros->output_port(0));
  graph::symbol_lists symbols;
  // The second input's value is not known yet: nothing can be propagated.
  EXPECT_FALSE(ops::propagate_value_symbols_through_input0(*sum, symbols));
  const core::tensor_handle value = zeros->as_tensor();
  zeros->output_descriptor(0).set_value_tensor_1(value);
  zeros->output_descriptor(0).set_value_tensor_2(value);
  ASSERT_TRUE(ops::propagate_value_symbols_through_input0(*sum, symbols));
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0], (std::vector<core::symbol_ref>{a, nullptr, b}));
  // No symbol at all: nothing to propagate.
  input->output_descriptor(0).set_value_symbols({});
  EXPECT_FALSE(ops::propagate_value_symbols_through_input0(*sum, symbols));
}

}  // namespace
}  // namespace inferium::graph
