/*
 * Tests a helper that builds a reshape target from two shapes and a step that removes batch
 * folding around a matrix multiply. In the step's tests two rank-4 inputs are folded to rank 3,
 * multiplied and unfolded again; the step makes the multiply work on rank-4 values, so the final
 * reshape is no longer needed. Variants put a concatenation or an element-wise op before or after
 * the multiply and look at how those nodes are rewired or rebuilt. Results are compared with an
 * evaluation from before the step, except in the last test, which computes its own reference.
 */
#include "inferium/transformations/steps/simplification/matmul_batch_reshape.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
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

// Gives an empty vector for a node that is not a constant, so comparing with non-empty expected
// values also proves the port is constant.
std::vector<std::int64_t> values_of(const graph::output_port& port) {
  auto constant = graph::cast_to_constant(port.node_shared());
  if (constant == nullptr) return {};
  return constant_int64_values(*constant);
}

// The target takes all but the last two dimensions of the first source and the last two of the
// second: [2,3,7,7] with [9,3,6] gives {2, 3, 3, 6}. A rank-2 first source has no leading
// dimensions, so only {5, 6} is left of [4,5,6].
TEST(TargetShapeTensor, JoinsConstantPiecesAndPlacesOneMinusOne) {
  struct row {
    const char* label;
    const char* leading;
    const char* trailing;
    std::vector<std::int64_t> constant;  // the whole result, or its constant part
    int shape_piece;                     // -1: the result is that constant; else where the shape piece stands
  };
  // In the last row the first unknown dimension is read at run time and the second becomes -1,
  // giving [read, -1, 3, 6]. One -1 is the limit, since a reshape can infer a single dimension
  // only.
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
  // Both rows fold to a batch of 6, so the folded multiply is valid in either. Unfolded, [2,3] and
  // [3,2] do not broadcast, and the second model has to keep its reshapes.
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
  // Rows are joined, 4 + 2 = 6, giving [6,6,5]. In rank 4 the extra operand has to become
  // [2,3,2,5] before it can be joined with x.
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
  // Rewriting the old node in place would change the rank seen by its other reader, so a new
  // concatenation is required.
  EXPECT_NE(rebuilt, joined);
  // Counted from the end, -2 names the row axis at rank 3 and at rank 4 alike; a positive 1 would
  // point at a batch axis after unfolding.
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
  // The folded value is the second operand here, columns 2 to 6 of 7. Its place matters because
  // the columns line up with the rows of y.
  auto joined = ops::make_concatenation_op({extra->output_port(0), fa->output_port(0)}, -1);
  // A scalar operand broadcasts at rank 3 and rank 4 alike, so this op can stay as it is when its
  // other input gains a dimension.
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

// Without a concatenation the element-wise op reads the higher-rank value and is validated again
// before the multiply, so both carry the unfolded shape right after the step.
TEST(MatmulBatchReshapeRemoval, AnElementWiseOpOverTheFoldedValueIsValidatedFirst) {
  auto x = testing::make_input(partial_shape_from_text("[2,3,4,5]"));
  auto y = testing::make_input(partial_shape_from_text("[2,3,5,7]"));
  auto fa = ops::make_shape_reinterpret_op(x->output_port(0), vector_port({6, 4, 5}), false);
  auto scaled = ops::make_multiply_op(fa->output_port(0), f32_constant({0.5f}, {1, 1}));
  auto fb = ops::make_shape_reinterpret_op(y->output_port(0), vector_port({6, 5, 7}), false);
  auto multiply = ops::make_matrix_multiply_op(scaled->output_port(0), fb->output_port(0));
  auto unfold = ops::make_shape_reinterpret_op(multiply->output_port(0), vector_port({2, 3, 4, 7}), false);
  auto m = model_of({unfold->output_port(0)}, {x, y});
  const auto before = evaluate(m, {x, y});
  EXPECT_TRUE(run_step<matmul_batch_reshape_removal_step>(m));
  EXPECT_EQ(scaled->input_source_node(0), x);
  // No validate call comes before these checks, so the shapes are the ones the step itself left.
  // Inferring the multiply first would have used the old [6,4,5] of scaled.
  EXPECT_EQ(scaled->output_partial_shape(0), partial_shape_from_text("[2,3,4,5]"));
  EXPECT_EQ(multiply->output_partial_shape(0), partial_shape_from_text("[2,3,4,7]"));
  EXPECT_EQ(evaluate(m, {x, y}), before);
}

// Builds a shape whose rank is the number of symbols; no length is set on the dimensions, so two
// of them can be proved equal only through a shared symbol.
core::partial_shape labelled(const std::vector<core::symbol_ref>& symbols) {
  std::vector<core::dimension> dims(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) core::dimension_set_symbol(dims[i], symbols[i]);
  return core::partial_shape_from_dimensions(std::move(dims));
}

// add(matmul, V) with V of rank 3 and the output known to have V's dimensions: V is reshaped to
// [V0 / H, -1, V1, V2] (zeros copying) and the add reads it next to the rank-4 product.
TEST(MatmulBatchReshapeRemoval, AnElementWiseOpAfterTheMultiplyGetsItsOperandUnfolded) {
  auto sym = [] { return std::make_shared<core::symbol_node>(); };
  // f labels the folded batch, b times h, but it is a symbol of its own and nothing here ties it
  // to the other two.
  const core::symbol_ref b = sym(), h = sym(), s = sym(), d = sym(), n = sym(), f = sym();
  auto x = testing::make_input(labelled({b, h, s, d}));
  auto y = testing::make_input(labelled({b, h, d, n}));
  auto v = testing::make_input(labelled({f, s, n}));
  auto fa = ops::make_shape_reinterpret_op(x->output_port(0), vector_port({-1, 4, 5}), false);
  // Overrides what inference gave for the constant target, so that the folded shapes carry the
  // shared symbols. The same is done for the later nodes as they are built, in the order the data
  // flows.
  fa->set_output_type(0, core::element_type_f32, labelled({f, s, d}));
  auto fb = ops::make_shape_reinterpret_op(y->output_port(0), vector_port({-1, 5, 7}), false);
  fb->set_output_type(0, core::element_type_f32, labelled({f, d, n}));
  auto multiply = ops::make_matrix_multiply_op(fa->output_port(0), fb->output_port(0));
  multiply->set_output_type(0, core::element_type_f32, labelled({f, s, n}));
  auto add = ops::make_element_wise_add_op(multiply->output_port(0), v->output_port(0));
  add->set_output_type(0, core::element_type_f32, labelled({f, s, n}));
  auto unfold = ops::make_shape_reinterpret_op(add->output_port(0), vector_port({2, 3, 4, 7}), false);
  unfold->set_output_type(0, core::element_type_f32, labelled({b, h, s, n}));
  auto m = model_of({unfold->output_port(0)}, {x, y, v});
  EXPECT_TRUE(run_step<matmul_batch_reshape_removal_step>(m));
  EXPECT_EQ(result_source(m, 0), add);
  EXPECT_EQ(multiply->input_source_node(0), x);
  EXPECT_EQ(multiply->input_source_node(1), y);
  // v of [6,4,7] cannot broadcast with a [2,3,4,7] product, as 6 meets 3, so it has to pass
  // through a reshape first.
  auto reshaped = std::dynamic_pointer_cast<ops::shape_reinterpret_op>(add->input_source_node(1));
  ASSERT_NE(reshaped, nullptr);
  EXPECT_TRUE(reshaped->zero_copies_input_dim());
  EXPECT_EQ(reshaped->input_source_node(0), v);
  auto target = cast_to_concatenate_op(reshaped->input_source_node(1));
  ASSERT_NE(target, nullptr);
  // Four target entries arrive in three pieces with -1 alone in the middle. For v of 6 x 4 x 7 and
  // h = 3 the target comes to [2, -1, 4, 7], and -1 resolves to 3.
  ASSERT_EQ(target->input_count(), 3u);
  EXPECT_EQ(values_of(input_source_port(target, 1)), (std::vector<std::int64_t>{-1}));
  EXPECT_EQ(core::partial_shape_static_rank(add->output_partial_shape(0)), 4u);

  // 2 x 3 batches of 4 x 5 by 5 x 7, plus V of 6 x 4 x 7 (V's batch 6 is b * h).
  graph::tensor_list outputs(1);
  core::property_map context;
  std::vector<float> xs(2 * 3 * 4 * 5), ys(2 * 3 * 5 * 7), vs(6 * 4 * 7);
  // Small whole numbers here and multiples of 0.5 below keep products and sums exact in float. v
  // counts upwards, so a misplaced batch or row shows up in the result.
  for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<float>(i % 7) - 3.0f;
  for (std::size_t i = 0; i < ys.size(); ++i) ys[i] = static_cast<float>(i % 5) * 0.5f;
  for (std::size_t i = 0; i < vs.size(); ++i) vs[i] = static_cast<float>(i);
  graph::model_evaluate(*m, outputs,
                        {testing::make_f32_tensor({2, 3, 4, 5}, xs),
                         testing::make_f32_tensor({2, 3, 5, 7}, ys), testing::make_f32_tensor({6, 4, 7}, vs)},
                        context);
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{2, 3, 4, 7}));
  const std::vector<float> got = testing::read_f32(outputs[0]);
  // Reference: batch g = 3 * bi + hi, out[g][i][j] = sum_k x[g][i][k] * y[g][k][j] + v[g][i][j].
  for (std::size_t g = 0; g < 6; ++g) {
    // The flat buffers have the same layout folded or unfolded, so one index g covers both batch
    // axes. The strides are 4 * 5 = 20 for x, 5 * 7 = 35 for y and 4 * 7 = 28 for v and the
    // output; batch [1][1] is g = 4 and starts at 80 in x.
    for (std::size_t i = 0; i < 4; ++i) {
      for (std::size_t j = 0; j < 7; ++j) {
        double sum = 0;
        for (std::size_t k = 0; k < 5; ++k)
          sum += double(xs[g * 20 + i * 5 + k]) * double(ys[g * 35 + k * 7 + j]);
        sum += vs[g * 28 + i * 7 + j];
        EXPECT_FLOAT_EQ(got[g * 28 + i * 7 + j], static_cast<float>(sum)) << g << " " << i << " " << j;
      }
    }
  }
}

}  // namespace
}  // namespace inferium::transformations
