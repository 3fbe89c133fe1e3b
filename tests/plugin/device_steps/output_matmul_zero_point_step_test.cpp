#include "inferium/plugin/device_steps/output_matmul_zero_point_step.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "tests/plugin/device_steps/device_step_evaluation.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

struct zp_graph {
  std::shared_ptr<graph::graph_input_node> x, w, z, s;
  graph::node_ptr mm;
  std::shared_ptr<graph::model> model;
};

struct zp_options {
  core::element_type w_type = u8;
  const char* x_shape = "[1,2,6]";
  const char* w_shape = "[4,6]";
  const char* s_shape = "[4,1]";
  bool transpose_a = false;
  bool transpose_b = true;
};

// result(matmul(x, convert((convert(W) - convert(Z)) * S)))
zp_graph make_graph(const zp_options& o = {}) {
  zp_graph g;
  g.x = input(f32, o.x_shape);
  g.w = input(o.w_type, o.w_shape);
  g.z = input(o.w_type, o.s_shape);
  g.s = input(f32, o.s_shape);
  auto difference = ops::make_subtraction_op(out(ops::make_element_type_conversion_op(out(g.w), f32)),
                                             out(ops::make_element_type_conversion_op(out(g.z), f32)));
  auto product = ops::make_multiply_op(out(difference), out(g.s));
  auto weights = ops::make_element_type_conversion_op(out(product), f32);
  g.mm = ops::make_matrix_multiply_op(out(g.x), out(weights), o.transpose_a, o.transpose_b);
  g.model = model_of({g.mm}, {g.x, g.w, g.z, g.s});
  return g;
}

void run_step(const zp_graph& g, input_repack_plan& plan) {
  rewrite_sweep sweep;
  add_step_to_sweep<output_matmul_zero_point_weights_step>(sweep, &plan);
  EXPECT_FALSE(sweep.run_on_model(g.model));
}

TEST(OutputMatmulZeroPointWeightsStep, TheModelOutputReadsAMultiplyOverTheHostDecompressedInput) {
  auto g = make_graph();
  std::vector<double> xv(12), wv(24), zv{3, 1, 0, 7}, sv{0.5, 0.25, 2, 1.5};
  for (int i = 0; i < 12; ++i) xv[i] = 0.25 * (i % 5) - 0.5;
  for (int i = 0; i < 24; ++i) wv[i] = (i * 5) % 17;
  std::vector<fed_value> fed{{f32, {1, 2, 6}, xv}, {u8, {4, 6}, wv}, {u8, {4, 1}, zv}, {f32, {4, 1}, sv}};
  // Reference: x {2, 6} times ((W - Z) * S) transposed.
  std::vector<double> expected;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) {
      double acc = 0;
      for (int k = 0; k < 6; ++k) acc += xv[i * 6 + k] * (wv[j * 6 + k] - zv[j]) * sv[j];
      expected.push_back(acc);
    }
  expect_near_values(evaluate_model(*g.model, fed)[0], expected, 1e-5);
  input_repack_plan plan;
  run_step(g, plan);
  ASSERT_EQ(plan.flattened_inputs.size(), 1u);
  const auto& [n, triple] = *plan.flattened_inputs.begin();
  EXPECT_EQ(triple.first, g.w);
  EXPECT_EQ(triple.second, g.z);
  EXPECT_EQ(triple.third, g.s);
  EXPECT_EQ(n->single_output_static_shape(), (core::static_shape{4, 6}));
  EXPECT_EQ(n->single_output_element_type(), f16);
  graph::node_ptr o = g.model->results()[0]->input_source_node(0);
  ASSERT_NE(dynamic_cast<ops::element_type_conversion_op*>(o.get()), nullptr);
  EXPECT_EQ(o->single_output_element_type(), f32);
  auto* m16 = dynamic_cast<ops::matrix_multiply_op*>(o->input_source_node(0).get());
  ASSERT_NE(m16, nullptr);
  EXPECT_FALSE(m16->transpose_first());
  EXPECT_TRUE(m16->transpose_second());
  EXPECT_EQ(m16->input_source_node(1), n);
  EXPECT_EQ(m16->input_source_node(0)->input_source_node(0), g.x);
  g.model->add_parameters({std::dynamic_pointer_cast<graph::graph_input_node>(n)});
  g.model->validate();
  std::vector<double> table(24);
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 6; ++k) table[j * 6 + k] = (wv[j * 6 + k] - zv[j]) * sv[j];
  fed.push_back({f16, {4, 6}, table});
  expect_near_values(evaluate_model(*g.model, fed)[0], expected, 5e-3);
}

TEST(OutputMatmulZeroPointWeightsStep, UnsuitedMatchesPlanNothing) {
  struct skip_case {
    const char* name;
    zp_options options;
  };
  std::vector<skip_case> cases;
  {
    zp_options o;
    o.w_type = i8;
    cases.push_back({"signed weights", o});
  }
  {
    zp_options o;
    o.s_shape = "[4,6]";
    cases.push_back({"scales per element", o});
  }
  {
    zp_options o;
    o.w_shape = "[6,4]";
    o.s_shape = "[6,1]";
    o.transpose_b = false;
    cases.push_back({"weights not transposed", o});
  }
  {
    zp_options o;
    o.x_shape = "[6,2]";
    o.transpose_a = true;
    cases.push_back({"activation transposed", o});
  }
  {
    // A rank 3 product makes a batched multiply, which the 2-D new input cannot stand for.
    zp_options o;
    o.x_shape = "[4,2,3]";
    o.w_shape = "[4,2,3]";
    o.s_shape = "[4,1,3]";
    cases.push_back({"batched weights", o});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = make_graph(c.options);
    input_repack_plan plan;
    run_step(g, plan);
    EXPECT_TRUE(plan.flattened_inputs.empty());
    EXPECT_EQ(g.model->results()[0]->input_source_node(0), g.mm);
  }
}

TEST(OutputMatmulZeroPointWeightsStep, ANullPlanIsRejected) {
  EXPECT_THROW(output_matmul_zero_point_weights_step(nullptr), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations
