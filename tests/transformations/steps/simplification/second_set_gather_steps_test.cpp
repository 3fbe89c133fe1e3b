#include "inferium/transformations/steps/simplification/second_set_gather_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inferium/ops/gather/gather_op_1.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

std::vector<float> constant_values(const graph::node_ptr& node) {
  auto constant = std::dynamic_pointer_cast<graph::constant_node>(node);
  EXPECT_NE(constant, nullptr);
  if (constant == nullptr) return {};
  std::vector<float> values;
  for (std::int64_t v : constant_int64_values(*constant)) values.push_back(static_cast<float>(v));
  return values;
}

TEST(AbsoluteValueConcatPushdown, FoldsConstantsAndWrapsTheRest) {
  auto x = testing::make_input(partial_shape_from_text("[3]"), core::element_type_f32);
  auto concat = ops::make_concatenation_op({f32_constant({-2.0f, 3.0f}, {2}), x->output_port(0)}, 0);
  auto abs = ops::make_absolute_value_op(concat->output_port(0));
  auto m = model_of({abs->output_port(0)}, {x});
  const auto before = evaluate(m, {x});
  EXPECT_EQ(before[0], (std::vector<float>{2, 3, 1, 1, 3}));
  EXPECT_TRUE(run_step<absolute_value_concat_pushdown_step>(m));
  EXPECT_EQ(result_source(m, 0), concat);
  EXPECT_EQ(constant_values(concat->input_source_node(0)), (std::vector<float>{2, 3}));
  const graph::node_ptr wrapped = concat->input_source_node(1);
  EXPECT_NE(std::dynamic_pointer_cast<ops::absolute_value_op>(wrapped), nullptr);
  EXPECT_EQ(wrapped->input_source_node(0), x);
  EXPECT_EQ(evaluate(m, {x}), before);
}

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
    auto source = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{r.values.size()},
                                                         r.values);
    auto abs = ops::make_absolute_value_op(source->output_port(0));
    auto reader = testing::make_op({abs->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {});
    EXPECT_EQ(run_step<absolute_value_concat_pushdown_step>(m), r.removed) << r.label;
    EXPECT_EQ(reader->input_source_node(0), r.removed ? graph::node_ptr(source) : graph::node_ptr(abs)) << r.label;
  }
  // Without any bound the absolute value stays.
  auto x = testing::make_input(partial_shape_from_text("[3]"), core::element_type_f32);
  auto abs = ops::make_absolute_value_op(x->output_port(0));
  auto m = model_of({abs->output_port(0)}, {x});
  EXPECT_FALSE(run_step<absolute_value_concat_pushdown_step>(m));
  EXPECT_EQ(result_source(m, 0), abs);
}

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
  auto m = model_of({abs->output_port(0), concat->output_port(0)}, {x});
  const auto before = evaluate(m, {x});
  EXPECT_EQ(before[1], (std::vector<float>{-2, 3, 1, -1}));
  EXPECT_TRUE(run_step<absolute_value_concat_pushdown_step>(m));
  EXPECT_EQ(result_source(m, 1), concat);
  EXPECT_EQ(concat->input_source_node(1), x);
  EXPECT_NE(result_source(m, 0), concat);
  EXPECT_EQ(evaluate(m, {x}), before);
}

TEST(IdentityGatherRemoval, JudgesShapesAndIndices) {
  struct row {
    const char* label;
    const char* data;
    std::vector<std::int64_t> indices;
    core::static_shape indices_shape;
    std::int64_t axis;
    bool removed;
  };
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
    EXPECT_EQ(run_step<identity_gather_removal_step>(m), r.removed) << r.label;
    EXPECT_EQ(reader->input_source_node(0), r.removed ? graph::node_ptr(x) : graph::node_ptr(gather)) << r.label;
  }
}

TEST(IdentityGatherRemoval, MatchesEveryGatherVersion) {
  auto x = testing::make_input(partial_shape_from_text("[3]"), core::element_type_f32);
  const graph::node_ptr gathers[] = {
      ops::make_gather_op_1(x->output_port(0), vector_port({0, 1, 2}), scalar_port(0)),
      ops::make_gather_op_3(x->output_port(0), vector_port({0, 1, 2}), scalar_port(0), 0),
  };
  for (const graph::node_ptr& gather : gathers) {
    auto reader = testing::make_op({gather->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {x});
    EXPECT_TRUE(run_step<identity_gather_removal_step>(m));
    EXPECT_EQ(reader->input_source_node(0), x);
  }
}

TEST(IdentityGatherRemoval, AxisOfTwoElementsIsKept) {
  auto x = testing::make_input(partial_shape_from_text("[3]"), core::element_type_f32);
  auto gather = ops::make_gather_op_2(x->output_port(0), vector_port({0, 1, 2}), scalar_port(0), 0);
  // Re-point the axis after construction so the shape stays the checked one.
  gather->input_port(2).set_source(vector_port({0, 0}));
  EXPECT_FALSE(remove_identity_gather(gather));
  EXPECT_FALSE(remove_identity_gather(nullptr));
}

}  // namespace
}  // namespace inferium::transformations
