/*
 * Checks the steps that make a final matmul compute only the last row of each batch. Each step
 * covers one chain between the matmul and the model output: nothing, an add, a scaled tanh, or a
 * transpose. The rewrite puts a slice in front of the matmul's first input, so the model's output
 * shrinks from all rows to one. Results are compared with a plain loop version of the chain, over
 * all rows before the rewrite and over the last row after it. The remaining tests pin down which
 * graphs must stay untouched.
 */
#include "inferium/plugin/device_steps/last_row_output_matmul_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "tests/plugin/device_steps/device_step_evaluation.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

enum class chain { direct, add, tanh, transpose };

// x {b, r, 4} times w {4, 3}, then the chain; the chain's other operands are constants.
struct last_row_graph {
  std::shared_ptr<graph::graph_input_node> x, w;
  graph::node_ptr mm;
  std::shared_ptr<graph::model> model;
};

// The operand shape is used by the add chain alone. The matmul is kept in the result so that tests
// can see whether its first input is still x or has become a slice.
last_row_graph make_graph(chain kind, const char* x_shape, const core::static_shape& operand_shape = {3}) {
  last_row_graph g;
  g.x = input(f32, x_shape);
  g.w = input(f32, "[4,3]");
  g.mm = ops::make_matrix_multiply_op(out(g.x), out(g.w));
  std::uint64_t count = 1;
  for (auto d : operand_shape) count *= d;
  graph::node_ptr top = g.mm;
  switch (kind) {
    case chain::direct:
      break;
    case chain::add: {
      std::vector<float> bias(count);
      // For shape {3} the bias is 0.5, 1.0, 1.5, one value per column, which is what the reference
      // adds as 0.5 * (j + 1). Another shape would no longer agree with the reference.
      for (std::uint64_t i = 0; i < count; ++i) bias[i] = 0.5f * static_cast<float>(i + 1);
      top = ops::make_element_wise_add_op(
          out(g.mm), out(std::make_shared<graph::constant_node>(f32, operand_shape, bias)));
      break;
    }
    case chain::tanh: {
      // Computes tanh(product / 8) * 3. The reference repeats both constants, so change them
      // together.
      auto d = ops::make_division_op(
          out(g.mm),
          out(std::make_shared<graph::constant_node>(f32, core::static_shape{}, std::vector<float>{8.0f})),
          false);
      auto t = ops::make_hyperbolic_tangent_op(out(d));
      top = ops::make_multiply_op(out(t), out(std::make_shared<graph::constant_node>(
                                              f32, core::static_shape{}, std::vector<float>{3.0f})));
      break;
    }
    case chain::transpose:
      // Swaps rows and columns, so after this op the matmul's rows are the last dimension: {b, r,
      // 3} becomes {b, 3, r}.
      top = ops::make_transpose_op(out(g.mm), out(constant(i64, {3}, {0, 2, 1})));
      break;
  }
  g.model = model_of({top}, {g.x, g.w});
  return g;
}

template <typename Step>
bool run_step(const std::shared_ptr<graph::model>& m) {
  rewrite_sweep sweep;
  add_step_to_sweep<Step>(sweep);
  // Unlike the weights steps, these report a change through the return value, and the tests use it
  // to tell a match from a skip.
  const bool changed = sweep.run_on_model(m);
  m->validate();
  return changed;
}

bool run_for(chain kind, const std::shared_ptr<graph::model>& m) {
  switch (kind) {
    case chain::direct:
      return run_step<last_row_matmul_result_step>(m);
    case chain::add:
      return run_step<last_row_matmul_add_result_step>(m);
    case chain::tanh:
      return run_step<last_row_matmul_tanh_result_step>(m);
    case chain::transpose:
      return run_step<last_row_matmul_transpose_result_step>(m);
  }
  // All four enumerators return above, so this is reached only by a value outside the enum.
  return false;
}

// The chain computed by hand for row values x {b, r, 4}: element (batch, row, column).
std::vector<double> reference(chain kind, std::uint64_t b, std::uint64_t r, const std::vector<double>& xv,
                              const std::vector<double>& wv, std::uint64_t first_row) {
  std::vector<double> v;
  std::vector<double> block;  // {b, rows, 3}
  // With first_row 0 all rows are computed; with first_row r - 1 only the last. For b = 2, r = 3
  // and first_row 2 there is 1 row per batch, so the block holds 2 * 1 * 3 = 6 values.
  const std::uint64_t rows = r - first_row;
  for (std::uint64_t n = 0; n < b; ++n)
    for (std::uint64_t i = first_row; i < r; ++i)
      for (std::uint64_t j = 0; j < 3; ++j) {
        double s = 0;
        // x is indexed with the full row count r even when only the last row is wanted: batch 1,
        // row 2 starts at (1 * 3 + 2) * 4 = 20.
        for (std::uint64_t k = 0; k < 4; ++k) s += xv[(n * r + i) * 4 + k] * wv[k * 3 + j];
        if (kind == chain::add) s += 0.5 * static_cast<double>(j + 1);
        if (kind == chain::tanh) s = std::tanh(s / 8.0) * 3.0;
        block.push_back(s);
      }
  if (kind != chain::transpose) return block;
  // Reorders the block to {b, 3, rows}. It is indexed by rows, not r, because it holds only the
  // rows that were computed. With a single row the order comes out unchanged.
  for (std::uint64_t n = 0; n < b; ++n)
    for (std::uint64_t j = 0; j < 3; ++j)
      for (std::uint64_t i = 0; i < rows; ++i) v.push_back(block[(n * rows + i) * 3 + j]);
  return v;
}

TEST(LastRowOutputMatmulSteps, EachChainKeepsTheLastRowOfEveryBatch) {
  for (chain kind : {chain::direct, chain::add, chain::tanh, chain::transpose}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto g = make_graph(kind, "[2,3,4]");
    std::vector<double> xv(24), wv(12);
    // The pattern repeats every 7 values while a row has 4, so the six rows all differ and a slice
    // at the wrong row would change the result.
    for (std::size_t i = 0; i < xv.size(); ++i) xv[i] = 0.25 * static_cast<double>(i % 7) - 0.5;
    for (std::size_t i = 0; i < wv.size(); ++i) wv[i] = 0.125 * static_cast<double>(i) - 0.75;
    const std::vector<fed_value> fed{{f32, {2, 3, 4}, xv}, {f32, {4, 3}, wv}};
    // Compares the untouched model with all three rows first, so a mismatch after the rewrite
    // cannot come from the reference or the graph builder.
    expect_near_values(evaluate_model(*g.model, fed)[0], reference(kind, 2, 3, xv, wv, 0), 1e-5);
    EXPECT_TRUE(run_for(kind, g.model));
    auto* slice = dynamic_cast<ops::slice_op*>(g.mm->input_source_node(0).get());
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(slice->input_source_node(0), g.x);
    // Only the row dimension is cut, from 3 to 1; both batches and the 4 columns remain.
    EXPECT_EQ(g.mm->input_static_shape(0), (core::static_shape{2, 1, 4}));
    expect_near_values(evaluate_model(*g.model, fed)[0], reference(kind, 2, 3, xv, wv, 2), 1e-5);
    // A second run finds a single row and leaves it.
    EXPECT_FALSE(run_for(kind, g.model));
  }
}

TEST(LastRowOutputMatmulSteps, EachStepHandlesOnlyItsOwnChain) {
  for (chain kind : {chain::direct, chain::add, chain::tanh, chain::transpose}) {
    for (chain other : {chain::direct, chain::add, chain::tanh, chain::transpose}) {
      // Leaves the 12 mismatched pairs. Taking another chain would be wrong even where the matmul
      // is the same, as the steps are registered one at a time here.
      if (other == kind) continue;
      auto g = make_graph(kind, "[1,7,4]");
      EXPECT_FALSE(run_for(other, g.model)) << static_cast<int>(kind) << " by " << static_cast<int>(other);
      EXPECT_EQ(g.mm->input_source_node(0), g.x);
    }
  }
}

TEST(LastRowOutputMatmulSteps, UnsuitedMultipliesAreLeftAlone) {
  struct skip_case {
    const char* name;
    chain kind;
    const char* x_shape;
    core::static_shape operand_shape;
  };
  // Each case breaks one condition of a graph that would otherwise match: there must be more than
  // one row, a batch dimension, a row count known in advance, and a bias that does not vary by
  // row.
  const skip_case cases[] = {
      {"one row", chain::direct, "[1,1,4]", {3}},
      {"rank 2", chain::direct, "[7,4]", {3}},
      {"dynamic rows", chain::direct, "[1,?,4]", {3}},
      // A bias that differs per row would be added to the wrong row after the slice.
      {"bias per row", chain::add, "[1,7,4]", {7, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = make_graph(c.kind, c.x_shape, c.operand_shape);
    EXPECT_FALSE(run_for(c.kind, g.model));
    EXPECT_EQ(g.mm->input_source_node(0), g.x);
  }
  // A per-row bias of row length 1 is the same for every row.
  auto g = make_graph(chain::add, "[1,7,4]", {1, 3});
  EXPECT_TRUE(run_for(chain::add, g.model));
}

TEST(LastRowOutputMatmulSteps, AProductWithAnotherReaderIsLeftAlone) {
  auto x = input(f32, "[1,7,4]");
  auto w = input(f32, "[4,3]");
  auto mm = ops::make_matrix_multiply_op(out(x), out(w));
  // This add needs all 7 rows. Slicing x for the sake of the first output would shrink this second
  // output from {1,7,3} to {1,1,3}.
  auto other = ops::make_element_wise_add_op(out(mm), out(mm));
  auto m = model_of({mm, other}, {x, w});
  EXPECT_FALSE(run_step<last_row_matmul_result_step>(m));
  EXPECT_EQ(mm->input_source_node(0), x);
}

}  // namespace
}  // namespace inferium::transformations
