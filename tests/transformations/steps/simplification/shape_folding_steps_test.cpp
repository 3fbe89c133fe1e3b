/*
 * Builds small graphs that end in a reader or a result, runs one rewrite step on them through
 * run_step, and checks the returned flag together with the node the reader then takes its input
 * from. Where a rewrite has to keep a shape, the shapes are compared as well. The two pushdown
 * tests that expect a rewrite also evaluate the model beforehand and afterwards, because the
 * operands change shape there while the values must not. Nodes stay in local pointers, so they can
 * still be inspected after a step has unhooked them.
 */
#include "inferium/transformations/steps/simplification/shape_folding_steps.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/pattern/node_kind_tests.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

// A target position is settled when it copies its input dimension or is the 1 of a reduced, kept
// axis. One other position may remain, because the element count then fixes it; with two the
// reshape stays, even if the shapes happen to agree.
TEST(ReshapeAfterReductionRemoval, CountsUncertainPositions) {
  struct row {
    const char* label;
    const char* data;
    std::vector<std::int64_t> axes;
    bool keep;
    std::vector<std::int64_t> target;
    bool special_zero;
    bool bypassed;
  };
  // {2,3,4} summed over axis 1 is {2,1,4}. Target {2,1,4} leaves the literals 2 and 4 open, two
  // positions, so it stays; {0,1,-1} copies the 2 and leaves only the -1 open, so it goes. Axis -2
  // of rank 3 is axis 1.
  const row rows[] = {
      {"two values", "[2,3,4]", {1}, true, {2, 1, 4}, false, false},
      {"copies", "[2,3,4]", {1}, true, {0, 1, 0}, true, true},
      {"minus one and a value", "[2,3,4]", {1}, true, {2, 1, -1}, false, false},
      {"copy and minus one", "[2,3,4]", {1}, true, {0, 1, -1}, true, true},
      {"negative axis", "[2,3,4]", {-2}, true, {0, 1, 0}, true, true},
      // Without kept axes a 1 in the target is no reduced axis: {5,2,3} reduced over axis 0 is
      // {2,3}, and reshaping it to {1,6} must stay.
      {"axes not kept", "[5,2,3]", {0}, false, {1, 6}, false, false},
      // A copied empty dimension cannot pin the uncertain position: {0,1,4} to {0,1,7} stays.
      {"copied empty dimension", "[0,3,4]", {1}, true, {0, 1, 7}, true, false},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text(r.data));
    auto sum = ops::make_sum_reduction_op(x->output_port(0), vector_port(r.axes), r.keep);
    // With special_zero set, a 0 in the target copies the input dimension at the same position;
    // the rows that hold a 0 rely on it.
    auto reshape = ops::make_shape_reinterpret_op(sum->output_port(0), vector_port(r.target), r.special_zero);
    auto reader = testing::make_op({reshape->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {x});
    EXPECT_EQ(run_step<reshape_after_reduction_removal_step>(m), r.bypassed) << r.label;
    EXPECT_EQ(reader->input_source_node(0), r.bypassed ? graph::node_ptr(sum) : graph::node_ptr(reshape))
        << r.label;
    // A bypass is only right if the reader sees the same shape as before, so the reduction's shape
    // has to equal that of the reshape it replaces.
    if (r.bypassed) {
      EXPECT_EQ(sum->output_partial_shape(0), reshape->output_partial_shape(0)) << r.label;
    }
  }
  // A second reader of the reshape: no match.
  auto x = testing::make_input(partial_shape_from_text("[2,3,4]"));
  auto sum = ops::make_sum_reduction_op(x->output_port(0), vector_port({1}), true);
  // The same reduction and target as the "copies" row, which is bypassed, so the second reader
  // alone is what prevents the match here.
  auto reshape = ops::make_shape_reinterpret_op(sum->output_port(0), vector_port({0, 1, 0}), true);
  auto a = testing::make_op({reshape->output_port(0)});
  auto b = testing::make_op({reshape->output_port(0)});
  auto m = model_of({a->output_port(0), b->output_port(0)}, {x});
  EXPECT_FALSE(run_step<reshape_after_reduction_removal_step>(m));
}

TEST(ShapeFoldingSteps, HandEveryNodeOfTheirKindToTheRoutine) {
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  auto reshape = ops::make_shape_reinterpret_op(x->output_port(0), vector_port({2, 3}), false);
  // Indices 0, 1, 2 on axis 1, which has length 3, read the whole input in order, so the gather
  // changes nothing.
  auto gather = ops::make_gather_op_2(reshape->output_port(0), vector_port({0, 1, 2}), scalar_port(1), 0);
  auto reader = testing::make_op({gather->output_port(0)});
  auto m = model_of({reader->output_port(0)}, {x});
  EXPECT_TRUE(run_step<gather_simplification_step>(m));
  EXPECT_EQ(reader->input_source_node(0), reshape);
  // Runs on the same model after the gather is gone. The reshape of [2,3] to {2,3} now feeds the
  // reader directly and is dropped in turn.
  EXPECT_TRUE(run_step<reshape_folding_step>(m));
  EXPECT_EQ(reader->input_source_node(0), x);

  // Both lengths are unknown, so the pair has to cancel on its axes alone: inserting axis 0 gives
  // [1,?,?] and removing axis 0 gives [?,?] again.
  auto y = testing::make_input(partial_shape_from_text("[?,?]"));
  auto up = ops::make_insert_unit_axes_op(y->output_port(0), vector_port({0}));
  auto down = ops::make_length_one_axis_removal_op_v1(up->output_port(0), vector_port({0}));
  auto reader2 = testing::make_op({down->output_port(0)});
  auto m2 = model_of({reader2->output_port(0)}, {y});
  EXPECT_TRUE(run_step<squeeze_folding_step>(m2));
  EXPECT_EQ(reader2->input_source_node(0), y);

  auto first = ops::make_insert_unit_axes_op(y->output_port(0), vector_port({0}));
  // Axis 3 counts in the output of rank 4: [?,?] becomes [1,?,?] and then [1,?,?,1]. The merged
  // node must insert both axes at once, directly over y.
  auto second = ops::make_insert_unit_axes_op(first->output_port(0), vector_port({3}));
  auto reader3 = testing::make_op({second->output_port(0)});
  auto m3 = model_of({reader3->output_port(0)}, {y});
  EXPECT_TRUE(run_step<unsqueeze_folding_step>(m3));
  const graph::node_ptr merged = reader3->input_source_node(0);
  ASSERT_TRUE(node_is_unsqueeze_op(merged));
  EXPECT_EQ(merged->input_source_node(0), y);
  EXPECT_EQ(merged->output_partial_shape(0), partial_shape_from_text("[1,?,?,1]"));
}

TEST(ScalarBinaryReshapePushdown, MovesTheReshapeOntoBothOperands) {
  auto x = testing::make_input(partial_shape_from_text("[1]"));
  auto s = testing::make_input(partial_shape_from_text("[]"));
  auto a = ops::make_length_one_axis_removal_op_v1(x->output_port(0), vector_port({0}));
  auto add = ops::make_element_wise_add_op(a->output_port(0), s->output_port(0));
  auto reshape = ops::make_shape_reinterpret_op(add->output_port(0), vector_port({1}), false);
  // A marker attribute, looked for below on both new operands, shows that the attributes of the
  // removed reshape are carried over to the nodes that replace it.
  reshape->attributes()["origin"] = core::any_value(std::string("pushed"));
  auto m = model_of({reshape->output_port(0)}, {x, s});
  // Taken before the step, which rewires this same model. The sample inputs are 1 for x and 2 for
  // s, so both evaluations have to give 3.
  const auto before = evaluate(m, {x, s});
  EXPECT_TRUE(run_step<scalar_binary_reshape_pushdown_step>(m));
  EXPECT_EQ(result_source(m, 0), add);
  for (std::uint64_t i = 0; i < 2; ++i) {
    const graph::node_ptr operand = add->input_source_node(i);
    ASSERT_TRUE(node_is_kind(operand)) << i;
    EXPECT_EQ(operand->output_partial_shape(0), partial_shape_from_text("[1]"));
    EXPECT_EQ(operand->attributes().count("origin"), 1u) << i;
  }
  // The new node sits on top of the squeeze rather than cancelling with it; this step alone does
  // not fold the pair back to x.
  EXPECT_EQ(add->input_source_node(0)->input_source_node(0), a);
  EXPECT_EQ(add->input_source_node(1)->input_source_node(0), s);
  // The add has to be retyped from [] to [1] once its operands have changed, since it now feeds
  // the result in place of the reshape.
  EXPECT_EQ(add->output_partial_shape(0), partial_shape_from_text("[1]"));
  EXPECT_EQ(evaluate(m, {x, s}), before);
}

TEST(ScalarBinaryReshapePushdown, FoldsConstantOperandsAndTakesUnsqueezes) {
  auto x = testing::make_input(partial_shape_from_text("[1]"));
  auto a = ops::make_length_one_axis_removal_op_v1(x->output_port(0), vector_port({0}));
  auto add = ops::make_element_wise_add_op(a->output_port(0), f32_constant({2.5f}, {}));
  auto unsqueeze = ops::make_insert_unit_axes_op(add->output_port(0), vector_port({0}));
  auto m = model_of({unsqueeze->output_port(0)}, {x});
  const auto before = evaluate(m, {x});
  EXPECT_TRUE(run_step<scalar_binary_reshape_pushdown_step>(m));
  EXPECT_TRUE(node_is_unsqueeze_op(add->input_source_node(0)));
  // The constant operand gets no node of its own above it: the scalar 2.5 is replaced by a
  // constant of shape {1}. With x at 1 the sum stays 3.5.
  auto folded = graph::cast_to_constant(add->input_source_node(1));
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(folded->shape(), core::static_shape{1});
  EXPECT_EQ(evaluate(m, {x}), before);
}

TEST(ScalarBinaryReshapePushdown, DoesNotMatchOtherShapes) {
  struct row {
    const char* label;
    bool second_reader;
    bool plain_first;
    std::vector<std::int64_t> target;
  };
  // Each row breaks one condition of the match. With a second reader, pushing the reshape down
  // would also turn the scalar that reader sees into shape [1].
  const row rows[] = {
      {"second reader", true, false, {1}},
      {"first operand not reshape-like", false, true, {1}},
      {"rank-2 result", false, false, {1, 1}},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text("[1]"));
    auto s = testing::make_input(partial_shape_from_text("[]"));
    auto t = testing::make_input(partial_shape_from_text("[]"));
    graph::output_port first =
        r.plain_first
            ? t->output_port(0)
            : ops::make_length_one_axis_removal_op_v1(x->output_port(0), vector_port({0}))->output_port(0);
    auto add = ops::make_element_wise_add_op(first, s->output_port(0));
    auto reshape = ops::make_shape_reinterpret_op(add->output_port(0), vector_port(r.target), false);
    graph::output_port_list outputs{reshape->output_port(0)};
    if (r.second_reader) outputs.push_back(testing::make_op({add->output_port(0)})->output_port(0));
    // x and t are listed as inputs in every row, although a row's add reads only one of them.
    auto m = model_of(outputs, {x, s, t});
    EXPECT_FALSE(run_step<scalar_binary_reshape_pushdown_step>(m)) << r.label;
    EXPECT_EQ(reshape->input_source_node(0), add) << r.label;
  }
}

// Pins the character counts of the step names, without the terminating null. The text itself is
// not compared.
TEST(ShapeFoldingStepNames, HaveTheirFixedLengths) {
  EXPECT_EQ(std::strlen(reshape_after_reduction_removal_name), 22u);
  EXPECT_EQ(std::strlen(reshape_folding_name), 16u);
  EXPECT_EQ(std::strlen(gather_simplification_name), 15u);
  EXPECT_EQ(std::strlen(squeeze_folding_name), 16u);
  EXPECT_EQ(std::strlen(unsqueeze_folding_name), 18u);
  EXPECT_EQ(std::strlen(scalar_binary_reshape_pushdown_name), 37u);
}

}  // namespace
}  // namespace inferium::transformations
