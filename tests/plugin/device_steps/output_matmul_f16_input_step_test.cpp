#include "inferium/plugin/device_steps/output_matmul_f16_input_step.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

void run_step(const std::shared_ptr<graph::model>& m, input_repack_plan& plan) {
  rewrite_sweep sweep;
  add_step_to_sweep<output_matmul_f16_input_step>(sweep, &plan);
  EXPECT_FALSE(sweep.run_on_model(m));
}

TEST(OutputMatmulF16InputStep, RetypesTheWeightsInputAndConvertsAroundANewMultiply) {
  for (bool transpose_b : {false, true}) {
    SCOPED_TRACE(transpose_b);
    auto x = input(f32, "[2,8]");
    auto g = input(f32, transpose_b ? "[4,8]" : "[8,4]");
    auto mm = ops::make_matrix_multiply_op(out(x), out(g), false, transpose_b);
    auto m = model_of({mm}, {x, g});
    input_repack_plan plan;
    run_step(m, plan);
    EXPECT_EQ(plan.f16_inputs.count(g), 1u);
    EXPECT_EQ(g->single_output_element_type(), f16);
    graph::node_ptr c2 = m->results()[0]->input_source_node(0);
    ASSERT_NE(dynamic_cast<ops::element_type_conversion_op*>(c2.get()), nullptr);
    EXPECT_EQ(c2->single_output_element_type(), f32);
    auto* m2 = dynamic_cast<ops::matrix_multiply_op*>(c2->input_source_node(0).get());
    ASSERT_NE(m2, nullptr);
    EXPECT_NE(m2, mm.get());
    EXPECT_FALSE(m2->transpose_first());
    EXPECT_EQ(m2->transpose_second(), transpose_b);
    EXPECT_EQ(m2->input_source_node(1), g);
    graph::node_ptr c1 = m2->input_source_node(0);
    EXPECT_EQ(c1->input_source_node(0), x);
    EXPECT_EQ(c1->single_output_element_type(), f16);
    EXPECT_EQ(c2->single_output_static_shape(), (core::static_shape{2, 4}));
  }
}

TEST(OutputMatmulF16InputStep, OtherInputsAreLeftAlone) {
  struct skip_case {
    const char* name;
    core::element_type type;
    bool converted;
  };
  for (const auto& c : {skip_case{"f16 input", f16, false}, skip_case{"converted input", f32, true}}) {
    SCOPED_TRACE(c.name);
    auto x = input(c.type, "[2,8]");
    auto g = input(c.type, "[8,4]");
    graph::node_ptr b = g;
    if (c.converted) b = ops::make_element_type_conversion_op(out(g), f32);
    auto mm = ops::make_matrix_multiply_op(out(x), out(b));
    auto m = model_of({mm}, {x, g});
    input_repack_plan plan;
    run_step(m, plan);
    EXPECT_TRUE(plan.f16_inputs.empty());
    EXPECT_EQ(g->single_output_element_type(), c.type);
    EXPECT_EQ(m->results()[0]->input_source_node(0), mm);
  }
}

TEST(OutputMatmulF16InputStep, AnInputWithOtherReadersKeepsItsType) {
  // Retyping the shared input would leave the second multiply reading f16 against f32.
  auto x = input(f32, "[2,8]");
  auto g = input(f32, "[8,4]");
  auto mm1 = ops::make_matrix_multiply_op(out(x), out(g));
  auto mm2 = ops::make_matrix_multiply_op(out(x), out(g));
  auto m = model_of({mm1, mm2}, {x, g});
  input_repack_plan plan;
  run_step(m, plan);
  EXPECT_TRUE(plan.f16_inputs.empty());
  EXPECT_EQ(g->single_output_element_type(), f32);
  EXPECT_NO_THROW(m->validate());
}

TEST(OutputMatmulF16InputStep, AMultiplyWithASecondReaderIsLeftAlone) {
  // The multiply also feeds a rectifier, so it stays in the model after the output is re-pointed;
  // retyping its weights input would leave it reading f16 against f32.
  auto x = input(f32, "[2,8]");
  auto g = input(f32, "[8,4]");
  auto mm = ops::make_matrix_multiply_op(out(x), out(g));
  auto relu = ops::make_rectify_op(out(mm));
  auto m = model_of({mm, relu}, {x, g});
  input_repack_plan plan;
  run_step(m, plan);
  EXPECT_TRUE(plan.f16_inputs.empty());
  EXPECT_EQ(g->single_output_element_type(), f32);
  EXPECT_EQ(m->results()[0]->input_source_node(0), mm);
  EXPECT_NO_THROW(m->validate());
}

TEST(OutputMatmulF16InputStep, ANullPlanIsRejected) {
  EXPECT_THROW(output_matmul_f16_input_step(nullptr), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations
