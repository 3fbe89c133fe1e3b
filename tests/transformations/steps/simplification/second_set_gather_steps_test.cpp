/*
 * Checks four graph rewrites: moving an absolute value through a concatenation, removing gathers
 * that pick everything in order, joining neighbouring gathers, and computing a gather's shape from
 * the shapes of its inputs. A test builds a small graph, wraps it in a model and applies the
 * rewrite, which edits that graph in place. The returned flag says whether something changed, and
 * the node now feeding the result or a reader shows what. Where numbers could shift, the model is
 * evaluated before and after and both outputs must agree. Refused cases expect false and the
 * original node still in place.
 */
#include "inferium/transformations/steps/simplification/second_set_gather_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/gather/gather_op_1.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

// Reads a constant's values through 64-bit integers and hands them back as floats, so one helper
// serves both float data and index lists. Fractions do not survive the trip, so expected values
// must be whole numbers. A node that is not a constant records a failure and gives an empty list,
// which lets the caller go on without dereferencing null.
std::vector<float> constant_values(const graph::node_ptr& node) {
  auto constant = std::dynamic_pointer_cast<graph::constant_node>(node);
  EXPECT_NE(constant, nullptr);
  if (constant == nullptr) return {};
  std::vector<float> values;
  for (std::int64_t v : constant_int64_values(*constant)) values.push_back(static_cast<float>(v));
  return values;
}

// The concatenation stays as the same node and only its inputs change: the constant {-2, 3} is
// folded to {2, 3}, and the input x, whose values are unknown, gets an absolute value of its own.
TEST(AbsoluteValueConcatPushdown, FoldsConstantsAndWrapsTheRest) {
  auto x = testing::make_input(partial_shape_from_text("[3]"), core::element_type_f32);
  auto concat = ops::make_concatenation_op({f32_constant({-2.0f, 3.0f}, {2}), x->output_port(0)}, 0);
  auto abs = ops::make_absolute_value_op(concat->output_port(0));
  auto m = model_of({abs->output_port(0)}, {x});
  // Taken before the step runs, because the step changes this same graph and the old result could
  // not be computed afterwards.
  const auto before = evaluate(m, {x});
  // The leading 2 and 3 come from the constant, the last three from the data that evaluate feeds
  // to x. Pinning the numbers here shows that the later comparison with before is made against
  // correct values.
  EXPECT_EQ(before[0], (std::vector<float>{2, 3, 1, 1, 3}));
  EXPECT_TRUE(run_step<absolute_value_concat_pushdown_step>(m));
  // Compares node identity: the result now reads the old concatenation directly, so the absolute
  // value behind it is no longer on the path.
  EXPECT_EQ(result_source(m, 0), concat);
  EXPECT_EQ(constant_values(concat->input_source_node(0)), (std::vector<float>{2, 3}));
  const graph::node_ptr wrapped = concat->input_source_node(1);
  EXPECT_NE(std::dynamic_pointer_cast<ops::absolute_value_op>(wrapped), nullptr);
  EXPECT_EQ(wrapped->input_source_node(0), x);
  EXPECT_EQ(evaluate(m, {x}), before);
}

// Dimensions cannot be negative, not even the unknown one in [?,3], so neither input needs an
// absolute value. Both shape nodes must remain the direct inputs, with nothing wrapped around
// them.
TEST(AbsoluteValueConcatPushdown, DropsAbsoluteValuesOfShapes) {
  auto t = testing::make_input(partial_shape_from_text("[?,3]"), core::element_type_f32);
  auto u = testing::make_input(partial_shape_from_text("[4]"), core::element_type_f32);
  auto st = ops::make_shape_of_op(t->output_port(0));
  auto su = ops::make_shape_of_op(u->output_port(0));
  auto concat = ops::make_concatenation_op({st->output_port(0), su->output_port(0)}, 0);
  auto abs = ops::make_absolute_value_op(concat->output_port(0));
  auto m = model_of({abs->output_port(0)}, {t, u});
  EXPECT_TRUE(run_step<absolute_value_concat_pushdown_step>(m));
  EXPECT_EQ(result_source(m, 0), concat);
  EXPECT_EQ(concat->input_source_node(0), st);
  EXPECT_EQ(concat->input_source_node(1), su);
}

// Covers an absolute value with no concatenation below it. It may go only when the lower bound of
// its input is known and not negative.
TEST(AbsoluteValueConcatPushdown, AloneIsRemovedOnlyOverNonNegativeBounds) {
  struct row {
    const char* label;
    std::vector<std::int64_t> values;
    bool removed;
  };
  const row rows[] = {
      {"non-negative", {0, 2, 5}, true},
      {"one negative", {1, -2, 3}, false},
  };
  for (const row& r : rows) {
    // A constant has known bounds, so the step can decide: the smallest value is 0 in the first
    // row and -2 in the second.
    auto source = std::make_shared<graph::constant_node>(core::element_type_i64,
                                                         core::static_shape{r.values.size()}, r.values);
    auto abs = ops::make_absolute_value_op(source->output_port(0));
    auto reader = testing::make_op({abs->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {});
    EXPECT_EQ(run_step<absolute_value_concat_pushdown_step>(m), r.removed) << r.label;
    // Both arms are converted to the base node pointer because the conditional operator needs one
    // common type.
    EXPECT_EQ(reader->input_source_node(0), r.removed ? graph::node_ptr(source) : graph::node_ptr(abs))
        << r.label;
  }
  // Without any bound the absolute value stays.
  auto x = testing::make_input(partial_shape_from_text("[3]"), core::element_type_f32);
  auto abs = ops::make_absolute_value_op(x->output_port(0));
  auto m = model_of({abs->output_port(0)}, {x});
  EXPECT_FALSE(run_step<absolute_value_concat_pushdown_step>(m));
  EXPECT_EQ(result_source(m, 0), abs);
}

// The constant part could be folded here just as well, but the rank-2 concatenation makes the step
// refuse as a whole, so the absolute value and its input stay as built.
TEST(AbsoluteValueConcatPushdown, RankOtherThanOneIsNotMatched) {
  auto x = testing::make_input(partial_shape_from_text("[2,2]"), core::element_type_f32);
  auto concat = ops::make_concatenation_op({f32_constant({-1, 2, -3, 4}, {2, 2}), x->output_port(0)}, 0);
  auto abs = ops::make_absolute_value_op(concat->output_port(0));
  auto m = model_of({abs->output_port(0)}, {x});
  EXPECT_FALSE(run_step<absolute_value_concat_pushdown_step>(m));
  EXPECT_EQ(result_source(m, 0), abs);
  EXPECT_EQ(abs->input_source_node(0), concat);
}

// Another reader of the concatenation keeps the signed values.
TEST(AbsoluteValueConcatPushdown, OtherReadersOfTheConcatenationKeepTheirValues) {
  auto x = testing::make_input(partial_shape_from_text("[2]"), core::element_type_f32);
  auto concat = ops::make_concatenation_op({f32_constant({-2.0f, 3.0f}, {2}), x->output_port(0)}, 0);
  auto abs = ops::make_absolute_value_op(concat->output_port(0));
  // Both the absolute value and the concatenation are results, so the concatenation has a second
  // reader that expects signed values.
  auto m = model_of({abs->output_port(0), concat->output_port(0)}, {x});
  const auto before = evaluate(m, {x});
  // The second result holds the negative numbers -2 and -1. Editing the concatenation in place
  // would turn them into 2 and 1 here.
  EXPECT_EQ(before[1], (std::vector<float>{-2, 3, 1, -1}));
  EXPECT_TRUE(run_step<absolute_value_concat_pushdown_step>(m));
  EXPECT_EQ(result_source(m, 1), concat);
  EXPECT_EQ(concat->input_source_node(1), x);
  // The absolute result must come from a different node, unlike the single-reader case, where the
  // old concatenation is reused.
  EXPECT_NE(result_source(m, 0), concat);
  EXPECT_EQ(evaluate(m, {x}), before);
}

// A gather can be bypassed only if it returns its data unchanged: the constant indices must run 0,
// 1, 2 and so on over the whole static length of the gathered axis, and the output must keep the
// data's rank.
TEST(IdentityGatherRemoval, JudgesShapesAndIndices) {
  struct row {
    const char* label;
    const char* data;
    std::vector<std::int64_t> indices;
    // Kept apart from the values because {0} can be a scalar, which drops the axis, or a list of
    // one, which keeps it.
    core::static_shape indices_shape;
    std::int64_t axis;
    bool removed;
  };
  // The ten and eleven rows pin the size limit: both lists are in order and complete, yet the
  // longer one is kept. Five of six is in order but loses the last element. With dynamic data the
  // indices {0, 1} might cover only part of the axis, so nothing can be proved.
  const row rows[] = {
      {"five in order", "[5]", {0, 1, 2, 3, 4}, {5}, 0, true},
      {"swapped", "[5]", {0, 1, 2, 4, 3}, {5}, 0, false},
      {"six of six", "[6]", {0, 1, 2, 3, 4, 5}, {6}, 0, true},
      {"five of six", "[6]", {0, 1, 2, 3, 4}, {5}, 0, false},
      {"second axis", "[3,4]", {0, 1, 2, 3}, {4}, 1, true},
      {"eleven", "[11]", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {11}, 0, false},
      {"ten", "[10]", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {10}, 0, true},
      {"scalar index", "[1]", {0}, {}, 0, false},
      {"dynamic data", "[?]", {0, 1}, {2}, 0, false},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text(r.data), core::element_type_f32);
    auto gather = ops::make_gather_op_2(x->output_port(0), constant_port(r.indices, r.indices_shape),
                                        scalar_port(r.axis), 0);
    auto reader = testing::make_op({gather->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {x});
    // The flag and the rewiring are checked separately, so a step that reports a change without
    // making it, or makes one without reporting it, fails.
    EXPECT_EQ(run_step<identity_gather_removal_step>(m), r.removed) << r.label;
    EXPECT_EQ(reader->input_source_node(0), r.removed ? graph::node_ptr(x) : graph::node_ptr(gather))
        << r.label;
  }
}

// The table above uses version 2 only; this adds versions 1 and 3. Version 1 is built without a
// batch count.
TEST(IdentityGatherRemoval, MatchesEveryGatherVersion) {
  auto x = testing::make_input(partial_shape_from_text("[3]"), core::element_type_f32);
  const graph::node_ptr gathers[] = {
      ops::make_gather_op_1(x->output_port(0), vector_port({0, 1, 2}), scalar_port(0)),
      ops::make_gather_op_3(x->output_port(0), vector_port({0, 1, 2}), scalar_port(0), 0),
  };
  // The gathers share x, but each round has its own reader and model, so bypassing one does not
  // disturb the other.
  for (const graph::node_ptr& gather : gathers) {
    auto reader = testing::make_op({gather->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {x});
    EXPECT_TRUE(run_step<identity_gather_removal_step>(m));
    EXPECT_EQ(reader->input_source_node(0), x);
  }
}

// Data and indices form a perfect identity here, so the two-element axis is the only reason to
// refuse. The helper is called directly, without a model or a step.
TEST(IdentityGatherRemoval, AxisOfTwoElementsIsKept) {
  auto x = testing::make_input(partial_shape_from_text("[3]"), core::element_type_f32);
  auto gather = ops::make_gather_op_2(x->output_port(0), vector_port({0, 1, 2}), scalar_port(0), 0);
  // Re-point the axis after construction so the shape stays the checked one.
  gather->input_port(2).set_source(vector_port({0, 0}));
  EXPECT_FALSE(remove_identity_gather(gather));
  // A null node is accepted as input and answered with false.
  EXPECT_FALSE(remove_identity_gather(nullptr));
}

// Gathers along axis 0 with a batch count of 0. In this form the outputs of two gathers, placed
// one after the other, equal one gather with the index lists placed one after the other.
graph::node_ptr gather2(const graph::output_port& data, const graph::output_port& indices) {
  return ops::make_gather_op_2(data, indices, scalar_port(0), 0);
}

// Picking s[0] and s[2] and appending 7 becomes one gather with indices {0, 2} followed by 7.
// Three inputs shrink to two, and the step builds a new concatenation for them.
TEST(AdjacentGatherMerge, JoinsNeighbouringGathersOfOneData) {
  auto s = testing::make_input(partial_shape_from_text("[4]"), core::element_type_f32);
  auto g0 = gather2(s->output_port(0), vector_port({0}));
  auto g2 = gather2(s->output_port(0), vector_port({2}));
  auto concat =
      ops::make_concatenation_op({g0->output_port(0), g2->output_port(0), f32_constant({7}, {1})}, 0);
  // The name is set so that its move to the replacement node can be checked.
  concat->set_given_name("joined");
  auto m = model_of({concat->output_port(0)}, {s});
  const auto before = evaluate(m, {s});
  EXPECT_TRUE(run_step<adjacent_gather_merge_step>(m));
  const graph::node_ptr rebuilt = result_source(m, 0);
  ASSERT_NE(rebuilt, concat);
  EXPECT_EQ(rebuilt->given_name(), "joined");
  // Asserted rather than expected, since the lines below read the inputs by position.
  ASSERT_EQ(rebuilt->input_count(), 2u);
  const graph::node_ptr merged = rebuilt->input_source_node(0);
  EXPECT_TRUE(node_is_gather_op(merged));
  EXPECT_EQ(merged->input_source_node(0), s);
  EXPECT_EQ(constant_values(merged->input_source_node(1)), (std::vector<float>{0, 2}));
  EXPECT_EQ(evaluate(m, {s}), before);
}

// When the joined gather would be the only input left, the concatenation does nothing, so the
// result must read the gather itself.
TEST(AdjacentGatherMerge, ThreeGathersLeaveOneInputAndTheConcatenationIsBypassed) {
  auto s = testing::make_input(partial_shape_from_text("[4]"), core::element_type_f32);
  auto concat = ops::make_concatenation_op({gather2(s->output_port(0), vector_port({3}))->output_port(0),
                                            gather2(s->output_port(0), vector_port({1, 0}))->output_port(0),
                                            gather2(s->output_port(0), vector_port({2}))->output_port(0)},
                                           0);
  auto m = model_of({concat->output_port(0)}, {s});
  const auto before = evaluate(m, {s});
  EXPECT_TRUE(run_step<adjacent_gather_merge_step>(m));
  const graph::node_ptr merged = result_source(m, 0);
  EXPECT_TRUE(node_is_gather_op(merged));
  // The index lists {3}, {1, 0} and {2} are joined in input order and never sorted; sorting would
  // reorder the output values.
  EXPECT_EQ(constant_values(merged->input_source_node(1)), (std::vector<float>{3, 1, 0, 2}));
  EXPECT_EQ(evaluate(m, {s}), before);
}

TEST(AdjacentGatherMerge, LeavesUnrelatedNeighboursAlone) {
  auto s = testing::make_input(partial_shape_from_text("[4]"), core::element_type_f32);
  auto t = testing::make_input(partial_shape_from_text("[4]"), core::element_type_f32);
  struct row {
    const char* label;
    graph::output_port_list inputs;
  };
  // The first pair reads one data input but mixes gather versions 2 and 3, and is kept. The second
  // pair has two data inputs, which a single gather cannot read. In the third, joining the gathers
  // would move 7 from the middle to an end.
  const row rows[] = {
      {"different classes",
       {gather2(s->output_port(0), vector_port({0}))->output_port(0),
        ops::make_gather_op_3(s->output_port(0), vector_port({1}), scalar_port(0), 0)->output_port(0)}},
      {"different data",
       {gather2(s->output_port(0), vector_port({0}))->output_port(0),
        gather2(t->output_port(0), vector_port({1}))->output_port(0)}},
      {"separated",
       {gather2(s->output_port(0), vector_port({0}))->output_port(0), f32_constant({7}, {1}),
        gather2(s->output_port(0), vector_port({1}))->output_port(0)}},
  };
  for (const row& r : rows) {
    auto concat = ops::make_concatenation_op(r.inputs, 0);
    auto m = model_of({concat->output_port(0)}, {s, t});
    EXPECT_FALSE(run_step<adjacent_gather_merge_step>(m)) << r.label;
    EXPECT_EQ(result_source(m, 0), concat) << r.label;
  }
}

// A batch count of one over two-dimensional data also gives a rank-1 result, but one index per
// row: joining the indices would change the values.
TEST(AdjacentGatherMerge, BatchedGathersAreNotJoined) {
  auto s = testing::make_input(partial_shape_from_text("[2,3]"), core::element_type_f32);
  // With rows paired to indices, g0 takes column 0 of row 0 and column 1 of row 1, so it gives two
  // values just as an unbatched gather with two indices would. The output rank alone cannot tell
  // the two forms apart.
  auto g0 = ops::make_gather_op_2(s->output_port(0), vector_port({0, 1}), scalar_port(1), 1);
  auto g1 = ops::make_gather_op_2(s->output_port(0), vector_port({2, 0}), scalar_port(1), 1);
  auto concat = ops::make_concatenation_op({g0->output_port(0), g1->output_port(0)}, 0);
  auto m = model_of({concat->output_port(0)}, {s});
  EXPECT_FALSE(run_step<adjacent_gather_merge_step>(m));
  EXPECT_EQ(result_source(m, 0), concat);
}

TEST(AdjacentGatherMerge, IndexTypes) {
  auto s = testing::make_input(partial_shape_from_text("[4]"), core::element_type_f32);
  // 32-bit and 64-bit indices: joined as 64-bit.
  auto concat = ops::make_concatenation_op(
      {gather2(s->output_port(0), vector_port({1}, core::element_type_i32))->output_port(0),
       gather2(s->output_port(0), vector_port({3}))->output_port(0), f32_constant({5}, {1})},
      0);
  auto m = model_of({concat->output_port(0)}, {s});
  const auto before = evaluate(m, {s});
  EXPECT_TRUE(run_step<adjacent_gather_merge_step>(m));
  // The extra constant 5 keeps the concatenation alive, so the joined gather is found as its first
  // input. Only the shape and type of its indices are checked here; their values are covered by
  // the evaluation.
  const graph::node_ptr merged = result_source(m, 0)->input_source_node(0);
  EXPECT_EQ(merged->input_partial_shape(1), partial_shape_from_text("[2]"));
  EXPECT_EQ(merged->input_element_type(1), core::element_type_i64);
  EXPECT_EQ(evaluate(m, {s}), before);
  // An unsigned 64-bit index list cancels the rewrite.
  auto unsigned_concat = ops::make_concatenation_op(
      {gather2(s->output_port(0), vector_port({1}, core::element_type_u64))->output_port(0),
       gather2(s->output_port(0), vector_port({3}))->output_port(0), f32_constant({5}, {1})},
      0);
  // This graph differs from the one above only in the type of the first index list, so the refusal
  // can be put down to that.
  auto n = model_of({unsigned_concat->output_port(0)}, {s});
  EXPECT_FALSE(run_step<adjacent_gather_merge_step>(n));
  EXPECT_EQ(result_source(n, 0), unsigned_concat);
}

// Reads the lower bound of a port as floats. An unknown bound gives an empty list, which cannot
// match the non-empty shapes expected below.
std::vector<float> bound_values(const graph::output_port& port) {
  const core::tensor_handle lower = graph::output_lower_bound_copy(graph::output_port_convert(port));
  std::vector<float> values;
  if (core::handle_is_null(lower)) return values;
  const std::uint64_t n = core::tensor_handle_element_count(lower);
  const core::element_type type = core::tensor_handle_element_type(lower);
  for (std::uint64_t k = 0; k < n; ++k) {
    // The pointer type must match the stored type: reading 32-bit elements as 64-bit ones would
    // fuse pairs and run past the end. Other types are taken as 64-bit, so the helper suits only
    // these two.
    if (type == core::element_type_i32) {
      values.push_back(
          static_cast<float>(static_cast<const std::int32_t*>(core::tensor_handle_data(lower, type))[k]));
    } else {
      values.push_back(
          static_cast<float>(static_cast<const std::int64_t*>(core::tensor_handle_data(lower, type))[k]));
    }
  }
  return values;
}

// The shape of a gather is the data dimensions before the axis, then the index dimensions, then
// the data dimensions after the axis. The step should compute it from those parts, so the gather
// itself need not run to learn its shape.
TEST(ShapeOfGatherDecomposition, ShapesComeFromTheGatherInputs) {
  struct row {
    const char* label;
    const char* data;
    const char* indices;
    std::int64_t axis;
    core::element_type type;
    std::vector<float> shape;
    std::uint64_t pieces;  // 0: a single gather of the data shape
  };
  // For axis 1 the pieces are {2}, {5,6} and {4}, so three inputs are joined. At axis 0 or the
  // last axis one side is empty, which leaves two. Axis -1 of rank 3 means axis 2 and must give
  // the same shape. Scalar indices add no dimensions, so picking 2 and 4 from the data shape is
  // enough.
  const row rows[] = {
      {"middle axis", "[2,3,4]", "[5,6]", 1, core::element_type_i64, {2, 5, 6, 4}, 3},
      {"axis 0", "[2,3,4]", "[5]", 0, core::element_type_i64, {5, 3, 4}, 2},
      {"last axis", "[2,3,4]", "[5]", 2, core::element_type_i32, {2, 3, 5}, 2},
      {"negative axis", "[2,3,4]", "[5]", -1, core::element_type_i64, {2, 3, 5}, 2},
      {"scalar indices", "[2,3,4]", "[]", 1, core::element_type_i64, {2, 4}, 0},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text(r.data), core::element_type_f32);
    auto i = testing::make_input(partial_shape_from_text(r.indices), core::element_type_i64);
    auto gather = ops::make_gather_op_2(x->output_port(0), i->output_port(0), scalar_port(r.axis), 0);
    // The typed form lets a row ask for 32-bit output, and the replacement must keep that type
    // because the reader was built for it.
    auto shape = ops::make_shape_of_typed_op(gather->output_port(0), r.type);
    shape->set_given_name("dims");
    auto reader = testing::make_op({shape->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {x, i});
    EXPECT_TRUE(run_step<shape_of_gather_decomposition_step>(m)) << r.label;
    const graph::node_ptr made = reader->input_source_node(0);
    EXPECT_EQ(made->given_name(), "dims") << r.label;
    EXPECT_EQ(made->output_element_type(0), r.type) << r.label;
    if (r.pieces == 0) {
      EXPECT_TRUE(node_is_gather_op_a(made)) << r.label;
    } else {
      EXPECT_EQ(made->input_count(), r.pieces) << r.label;
    }
    // With static inputs the lower bound of the new shape computation is the exact shape.
    EXPECT_EQ(bound_values(made->output_port(0)), r.shape) << r.label;
  }
}

// With one batch dimension the result is [2,4]. The unbatched rule would put the data dimension 2
// before the index shape [2,4] and give [2,2,4], counting the batch twice, so the step has to
// refuse.
TEST(ShapeOfGatherDecomposition, BatchedGatherIsKept) {
  auto x = testing::make_input(partial_shape_from_text("[2,3]"), core::element_type_f32);
  auto i = testing::make_input(partial_shape_from_text("[2,4]"), core::element_type_i64);
  auto gather = ops::make_gather_op_2(x->output_port(0), i->output_port(0), scalar_port(1), 1);
  auto shape = ops::make_shape_of_op(gather->output_port(0));
  auto m = model_of({shape->output_port(0)}, {x, i});
  EXPECT_FALSE(run_step<shape_of_gather_decomposition_step>(m));
  EXPECT_EQ(result_source(m, 0), shape);
}

}  // namespace
}  // namespace inferium::transformations
