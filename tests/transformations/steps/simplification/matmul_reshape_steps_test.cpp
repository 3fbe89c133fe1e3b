/*
 * Each test builds a small model of reshape, matrix multiply and reshape back, runs the pair
 * removal step on it and checks what the multiply and the model's result read afterwards. The
 * table-driven test also evaluates the model before and after the step, and both evaluations must
 * agree whether or not the step fired. The other test holds graphs whose shapes fit but which the
 * step must leave alone.
 */
#include "inferium/transformations/steps/simplification/matmul_reshape_steps.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

// Shapes are given as text and parsed in the test, while the two targets become constant vectors.
// Each folding has to keep the element count, as [2,3,4] and {6,4} both hold 24, because the
// models are really evaluated.
struct pair_case {
  const char* label;
  const char* x;                       // the higher-rank value
  std::vector<std::int64_t> folded;    // the folding target
  const char* w;                       // the second operand
  std::vector<std::int64_t> restored;  // the restoring target
  bool transpose_first;
  bool conversion;
  bool changed;
};

TEST(MatmulReshapePairRemoval, TheMultiplyReadsTheHigherRankValue) {
  // In the first row 2x3x4 folds to 6x4, times 4x5 gives 6x5, and {2,3,5} restores it; multiplying
  // 2x3x4 by 4x5 directly gives the same 2x3x5. The target {3,2,5} also holds 30 elements, but the
  // direct product would have the leading dimensions in the other order, so that pair has to stay.
  const pair_case cases[] = {
      {"rank 3 folded and restored", "[2,3,4]", {6, 4}, "[4,5]", {2, 3, 5}, false, false, true},
      {"with a conversion in between", "[2,3,4]", {6, 4}, "[4,5]", {2, 3, 5}, false, true, true},
      {"leading dimensions come back reordered", "[2,3,4]", {6, 4}, "[4,5]", {3, 2, 5}, false, false, false},
      {"another leading count", "[2,3,4]", {6, 4}, "[4,5]", {6, 1, 5}, false, false, false},
      {"rank-2 value is not folded", "[6,4]", {6, 4}, "[4,5]", {6, 5}, false, false, false},
      {"second operand of rank 3", "[2,3,4]", {6, 4}, "[1,4,5]", {2, 3, 5}, false, false, false},
  };
  for (const pair_case& c : cases) {
    auto x = testing::make_input(partial_shape_from_text(c.x));
    auto w = testing::make_input(partial_shape_from_text(c.w));
    auto folding = ops::make_shape_reinterpret_op(x->output_port(0), vector_port(c.folded), false);
    graph::output_port lhs = folding->output_port(0);
    std::shared_ptr<ops::element_type_conversion_op> conversion;
    if (c.conversion) {
      conversion = ops::make_element_type_conversion_op(lhs, core::element_type_f32);
      lhs = conversion->output_port(0);
    }
    auto multiply = ops::make_matrix_multiply_op(lhs, w->output_port(0), c.transpose_first, false);
    auto restoring = ops::make_shape_reinterpret_op(multiply->output_port(0), vector_port(c.restored), false);
    auto m = model_of({restoring->output_port(0)}, {x, w});
    // Must be taken before the step runs, because the step rewires the nodes of this same model in
    // place.
    const auto before = evaluate(m, {x, w});
    EXPECT_EQ(run_step<matmul_reshape_pair_removal_step>(m), c.changed) << c.label;
    // On a match the multiply node itself survives: its first input moves to the higher-rank value
    // and the result moves from the restoring reshape to the multiply.
    if (c.changed) {
      EXPECT_EQ(result_source(m, 0), multiply) << c.label;
      // A conversion stays between value and multiply, so here it is the conversion's input that
      // skips the folding reshape.
      if (c.conversion) {
        EXPECT_EQ(multiply->input_source_node(0), conversion) << c.label;
        EXPECT_EQ(conversion->input_source_node(0), x) << c.label;
      } else {
        EXPECT_EQ(multiply->input_source_node(0), x) << c.label;
      }
      EXPECT_EQ(multiply->output_partial_shape(0), partial_shape_from_text("[2,3,5]")) << c.label;
    } else {
      EXPECT_EQ(result_source(m, 0), restoring) << c.label;
    }
    EXPECT_EQ(evaluate(m, {x, w}), before) << c.label;
  }
}

// With 3x3 matrices the transposed product still has valid shapes: 3x3 times 3x5 is 3x5, restored
// to 1x3x5. A refusal can therefore not be put down to a shape error.
TEST(MatmulReshapePairRemoval, TransposedFirstOperandOrSharedProductIsNotMatched) {
  auto x = testing::make_input(partial_shape_from_text("[1,3,3]"));
  auto w = testing::make_input(partial_shape_from_text("[3,5]"));
  auto folding = ops::make_shape_reinterpret_op(x->output_port(0), vector_port({3, 3}), false);
  auto multiply = ops::make_matrix_multiply_op(folding->output_port(0), w->output_port(0), true, false);
  auto restoring = ops::make_shape_reinterpret_op(multiply->output_port(0), vector_port({1, 3, 5}), false);
  auto m = model_of({restoring->output_port(0)}, {x, w});
  EXPECT_FALSE(run_step<matmul_reshape_pair_removal_step>(m));

  auto y = testing::make_input(partial_shape_from_text("[2,3,3]"));
  auto f2 = ops::make_shape_reinterpret_op(y->output_port(0), vector_port({6, 3}), false);
  auto mm = ops::make_matrix_multiply_op(f2->output_port(0), w->output_port(0), false, false);
  auto r2 = ops::make_shape_reinterpret_op(mm->output_port(0), vector_port({2, 3, 5}), false);
  // The product has a second reader here, the model's other result. Removing the pair would turn
  // that result from 6x5 into 2x3x5.
  auto m2 = model_of({r2->output_port(0), mm->output_port(0)}, {y, w});
  EXPECT_FALSE(run_step<matmul_reshape_pair_removal_step>(m2));
  EXPECT_EQ(result_source(m2, 0), r2);
}

}  // namespace
}  // namespace inferium::transformations
