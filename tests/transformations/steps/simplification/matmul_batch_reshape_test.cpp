#include "inferium/transformations/steps/simplification/matmul_batch_reshape.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

std::vector<std::int64_t> values_of(const graph::output_port& port) {
  auto constant = graph::cast_to_constant(port.node_shared());
  if (constant == nullptr) return {};
  return constant_int64_values(*constant);
}

TEST(TargetShapeTensor, JoinsConstantPiecesAndPlacesOneMinusOne) {
  struct row {
    const char* label;
    const char* leading;
    const char* trailing;
    std::vector<std::int64_t> constant;  // the whole result, or its constant part
    int shape_piece;                     // -1: the result is that constant; else where the shape piece stands
  };
  const row rows[] = {
      {"rank-2 leading source gives nothing", "[2,3]", "[4,5,6]", {5, 6}, -1},
      {"all static", "[2,3,7,7]", "[9,3,6]", {2, 3, 3, 6}, -1},
      // The first dynamic piece after a constant becomes -1; the next one stays a shape read.
      {"dynamic trailing source after constants", "[2,3,7,7]", "[9,?,?]", {2, 3, -1}, 1},
      {"dynamic leading source before constants", "[?,?,7,7]", "[9,3,6]", {-1, 3, 6}, 0},
  };
  for (const row& r : rows) {
    auto lead = testing::make_input(partial_shape_from_text(r.leading));
    auto trail = testing::make_input(partial_shape_from_text(r.trailing));
    const graph::output_port target = target_shape_tensor(lead->output_port(0), trail->output_port(0), {});
    if (r.shape_piece < 0) {
      EXPECT_EQ(values_of(target), r.constant) << r.label;
      continue;
    }
    auto concat = cast_to_concatenate_op(target.node_shared());
    ASSERT_NE(concat, nullptr) << r.label;
    ASSERT_EQ(concat->input_count(), 2u) << r.label;
    const auto piece = static_cast<std::uint64_t>(r.shape_piece);
    EXPECT_EQ(graph::cast_to_constant(concat->input_source_node(piece)), nullptr) << r.label;
    EXPECT_EQ(values_of(input_source_port(concat, 1 - piece)), r.constant) << r.label;
  }
}

struct batch_case {
  const char* label;
  const char* a;  // higher-rank first operand
  const char* b;  // higher-rank second operand
  bool changed;
};

TEST(MatmulBatchReshapeRemoval, TheMultiplyReadsBothHigherRankValues) {
  const batch_case cases[] = {
      {"same leading dimensions", "[2,3,4,5]", "[2,3,5,7]", true},
      {"two leading dimensions differ", "[2,3,4,5]", "[3,2,5,7]", false},
  };
  for (const batch_case& c : cases) {
    auto x = testing::make_input(partial_shape_from_text(c.a));
    auto y = testing::make_input(partial_shape_from_text(c.b));
    auto fa = ops::make_shape_reinterpret_op(x->output_port(0), vector_port({6, 4, 5}), false);
    auto fb = ops::make_shape_reinterpret_op(y->output_port(0), vector_port({6, 5, 7}), false);
    auto multiply = ops::make_matrix_multiply_op(fa->output_port(0), fb->output_port(0));
    auto unfold = ops::make_shape_reinterpret_op(multiply->output_port(0), vector_port({2, 3, 4, 7}), false);
    auto m = model_of({unfold->output_port(0)}, {x, y});
    const auto before = evaluate(m, {x, y});
    EXPECT_EQ(run_step<matmul_batch_reshape_removal_step>(m), c.changed) << c.label;
    if (c.changed) {
      EXPECT_EQ(result_source(m, 0), multiply) << c.label;
      EXPECT_EQ(multiply->input_source_node(0), x) << c.label;
      EXPECT_EQ(multiply->input_source_node(1), y) << c.label;
      EXPECT_EQ(multiply->output_partial_shape(0), partial_shape_from_text("[2,3,4,7]")) << c.label;
    } else {
      EXPECT_EQ(result_source(m, 0), unfold) << c.label;
    }
    EXPECT_EQ(evaluate(m, {x, y}), before) << c.label;
  }
}

TEST(MatmulBatchReshapeRemoval, AConcatenatedOperandIsRebuiltInTheHigherRank) {
  auto x = testing::make_input(partial_shape_from_text("[2,3,4,5]"));
  auto extra = testing::make_input(partial_shape_from_text("[6,2,5]"));
  auto y = testing::make_input(partial_shape_from_text("[2,3,5,7]"));
  auto fa = ops::make_shape_reinterpret_op(x->output_port(0), vector_port({6, 4, 5}), false);
  auto joined = ops::make_concatenation_op({fa->output_port(0), extra->output_port(0)}, -2);
  auto fb = ops::make_shape_reinterpret_op(y->output_port(0), vector_port({6, 5, 7}), false);
  auto multiply = ops::make_matrix_multiply_op(joined->output_port(0), fb->output_port(0));
  auto unfold = ops::make_shape_reinterpret_op(multiply->output_port(0), vector_port({2, 3, 6, 7}), false);
  // The old concatenation has a reader of its own, which must keep its value.
  auto m = model_of({unfold->output_port(0), joined->output_port(0)}, {x, extra, y});
  const auto before = evaluate(m, {x, extra, y});
  EXPECT_TRUE(run_step<matmul_batch_reshape_removal_step>(m));
  EXPECT_EQ(result_source(m, 0), multiply);
  auto rebuilt = cast_to_concatenate_op(multiply->input_source_node(0));
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, joined);
  EXPECT_EQ(rebuilt->concat_axis(), -2);
  EXPECT_EQ(rebuilt->input_source_node(0), x);
  EXPECT_EQ(rebuilt->output_partial_shape(0), partial_shape_from_text("[2,3,6,5]"));
  EXPECT_EQ(result_source(m, 1)->output_partial_shape(0), partial_shape_from_text("[6,6,5]"));
  m->validate();
  EXPECT_EQ(evaluate(m, {x, extra, y}), before);
}

// An element-wise op with a one-element operand between the concatenation and the multiply reads
// the rebuilt concatenation; the multiply keeps reading the element-wise op.
TEST(MatmulBatchReshapeRemoval, AnElementWiseOpBeforeTheMultiplyReadsTheRebuiltConcatenation) {
  auto x = testing::make_input(partial_shape_from_text("[2,3,4,5]"));
  auto extra = testing::make_input(partial_shape_from_text("[6,4,2]"));
  auto y = testing::make_input(partial_shape_from_text("[2,3,7,9]"));
  auto fa = ops::make_shape_reinterpret_op(x->output_port(0), vector_port({6, 4, 5}), false);
  auto joined = ops::make_concatenation_op({extra->output_port(0), fa->output_port(0)}, -1);
  auto scaled = ops::make_multiply_op(joined->output_port(0), f32_constant({2.0f}, {}));
  auto fb = ops::make_shape_reinterpret_op(y->output_port(0), vector_port({6, 7, 9}), false);
  auto multiply = ops::make_matrix_multiply_op(scaled->output_port(0), fb->output_port(0));
  auto unfold = ops::make_shape_reinterpret_op(multiply->output_port(0), vector_port({2, 3, 4, 9}), false);
  auto m = model_of({unfold->output_port(0)}, {x, extra, y});
  const auto before = evaluate(m, {x, extra, y});
  EXPECT_TRUE(run_step<matmul_batch_reshape_removal_step>(m));
  EXPECT_EQ(result_source(m, 0), multiply);
  EXPECT_EQ(multiply->input_source_node(0), scaled);
  auto rebuilt = cast_to_concatenate_op(scaled->input_source_node(0));
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->concat_axis(), -1);
  EXPECT_EQ(rebuilt->input_source_node(1), x);  // the reshaped value keeps its position
  EXPECT_EQ(scaled->output_partial_shape(0), partial_shape_from_text("[2,3,4,7]"));
  m->validate();
  EXPECT_EQ(evaluate(m, {x, extra, y}), before);
}

}  // namespace
}  // namespace inferium::transformations
