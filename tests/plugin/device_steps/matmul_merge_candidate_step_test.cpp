/*
 * Checks the step that collects matmuls whose scaled weights could be merged. The step only fills
 * an input_repack_plan: the graph is left as it was and the sweep reports no change. Entries are
 * grouped under the activation output and an axis of the 3-D weights, and each holds the weights
 * input, the scale input and the matmul. The tests build the weights through one helper and vary
 * the layout, the activation or the number of matmuls.
 */
#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "inferium/plugin/device_steps/scaled_matmul_merge_candidate_step.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

// Decompressed weights reshape(convert(W) * S) to the given 2-D shape, optionally converted to f32.
struct weights_chain {
  std::shared_ptr<graph::graph_input_node> w, s;
  graph::node_ptr value;
};

// The 3-D inputs are {rows, cols, 1} (lead_one false) or {1, rows, cols} (lead_one true).
weights_chain decompressed(std::int64_t rows, std::int64_t cols, bool convert_after, bool lead_one = false) {
  weights_chain c;
  const std::string r = std::to_string(rows), k = std::to_string(cols);
  // For 32 rows and 16 columns this gives "[32,16,1]" or "[1,32,16]". Both hold the same 512
  // elements, so either can be reshaped to {32, 16}; only the place of the unit dimension differs.
  const std::string shape = lead_one ? "[1," + r + "," + k + "]" : "[" + r + "," + k + ",1]";
  c.w = input(i8, shape.c_str());
  // The scale has the full shape of the weights, so the multiply is element by element with no
  // broadcasting.
  c.s = input(f16, shape.c_str());
  auto product = ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(c.w), f16)), out(c.s));
  graph::node_ptr reshaped = ops::make_shape_reinterpret_op(
      out(product), out(constant(core::element_type_i64, {2}, {rows, cols})), false);
  // The explicit node_ptr makes both branches of the conditional one type.
  c.value =
      convert_after ? graph::node_ptr(ops::make_element_type_conversion_op(out(reshaped), f32)) : reshaped;
  return c;
}

void run_step(const std::shared_ptr<graph::model>& m, input_repack_plan& plan) {
  rewrite_sweep sweep;
  add_step_to_sweep<scaled_matmul_merge_candidate_step>(sweep, &plan);
  // False is expected whether or not a candidate was recorded, so callers have to look at the plan
  // to see a match.
  EXPECT_FALSE(sweep.run_on_model(m));
}

TEST(ScaledMatmulMergeCandidateStep, RecordsUnderTheActivationAndTheAxisOfTheWeightsLayout) {
  struct step_case {
    bool transpose_b;
    bool convert_after;
    std::int64_t axis;
  };
  // The axis is where the output width 32 sits in the 3-D weights. Transposed, {32,16,1} has it in
  // dimension 0; untransposed, {1,16,32} has it in dimension 2. The inner size 16 matches the
  // activation in both.
  for (const auto& c : {step_case{true, false, 0}, step_case{false, true, 2}}) {
    SCOPED_TRACE(c.transpose_b);
    // Both matmul operands need one element type, so the activation is f32 when the weights are
    // converted after the reshape.
    const core::element_type t = c.convert_after ? f32 : f16;
    auto a = input(t, "[1,7,16]");
    auto b = input(t, "[1,7,16]");
    auto act = ops::make_multiply_op(out(a), out(b));
    auto chain =
        c.transpose_b ? decompressed(32, 16, c.convert_after) : decompressed(16, 32, c.convert_after, true);
    auto mm = ops::make_matrix_multiply_op(out(act), out(chain.value), false, c.transpose_b);
    auto m = model_of({mm}, {a, b, chain.w, chain.s});
    input_repack_plan plan;
    run_step(m, plan);
    ASSERT_EQ(plan.merge_groups.size(), 1u);
    const auto& [key, group] = *plan.merge_groups.begin();
    // The key is the output port of the activation, not the matmul, which is what lets several
    // matmuls fall into one group.
    EXPECT_EQ(key.first, out(act));
    EXPECT_EQ(key.second, c.axis);
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].first, chain.w);
    EXPECT_EQ(group[0].second, chain.s);
    EXPECT_EQ(group[0].third, mm);
    // The matmul still reads the activation directly: recording does not rewire it.
    EXPECT_EQ(mm->input_source_node(0), act);
  }
}

TEST(ScaledMatmulMergeCandidateStep, TwoMultipliesOfOneActivationShareAGroup) {
  auto a = input(f16, "[1,7,16]");
  auto act = ops::make_multiply_op(out(a), out(a));
  auto c1 = decompressed(32, 16, false);
  // The output widths differ, 32 and 8, but both chains have the inner size 16 and are transposed,
  // so they share the activation and axis 0.
  auto c2 = decompressed(8, 16, false);
  auto mm1 = ops::make_matrix_multiply_op(out(act), out(c1.value), false, true);
  auto mm2 = ops::make_matrix_multiply_op(out(act), out(c2.value), false, true);
  auto m = model_of({mm1, mm2}, {a, c1.w, c1.s, c2.w, c2.s});
  input_repack_plan plan;
  run_step(m, plan);
  ASSERT_EQ(plan.merge_groups.size(), 1u);
  const auto& group = plan.merge_groups.begin()->second;
  ASSERT_EQ(group.size(), 2u);
  // The order within the group is left open; the two entries just have to belong to different
  // matmuls.
  EXPECT_NE(group[0].third, group[1].third);
}

TEST(ScaledMatmulMergeCandidateStep, OtherOutputsAndTransposedActivationsAreNotRecorded) {
  struct skip_case {
    const char* name;
    const char* activation;
    bool transpose_a;
  };
  // The weights are the {32,16,1} transposed layout that is recorded elsewhere, so the activation
  // side alone causes the skip. The last case transposes [1,16,7] to [1,7,16], which keeps the
  // multiply valid.
  const skip_case cases[] = {{"two batches", "[2,7,16]", false},
                             {"rank 2", "[7,16]", false},
                             {"transposed activation", "[1,16,7]", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = input(f16, c.activation);
    auto act = ops::make_multiply_op(out(a), out(a));
    auto chain = decompressed(32, 16, false);
    auto mm = ops::make_matrix_multiply_op(out(act), out(chain.value), c.transpose_a, true);
    auto m = model_of({mm}, {a, chain.w, chain.s});
    input_repack_plan plan;
    run_step(m, plan);
    EXPECT_TRUE(plan.merge_groups.empty());
  }
}

TEST(ScaledMatmulMergeCandidateStep, AReshapeThatDoesNotFlattenAlongTheAxisIsNotRecorded) {
  // {32, 16, 1} reshaped to {32, 16} flattens the trailing pair, which fits axis 0 only.
  auto a = input(f16, "[1,7,32]");
  auto act = ops::make_multiply_op(out(a), out(a));
  auto chain = decompressed(32, 16, false);
  // Without the transpose the output width is 16, in dimension 1 of {32,16,1}. The untransposed
  // layout that is recorded has the width in dimension 2, behind a leading 1.
  auto mm = ops::make_matrix_multiply_op(out(act), out(chain.value), false, false);
  auto m = model_of({mm}, {a, chain.w, chain.s});
  input_repack_plan plan;
  run_step(m, plan);
  EXPECT_TRUE(plan.merge_groups.empty());
}

TEST(ScaledMatmulMergeCandidateStep, ANullPlanIsRejected) {
  // The constructor itself throws, so a step without a plan never gets into a sweep.
  EXPECT_THROW(scaled_matmul_merge_candidate_step(nullptr), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations
