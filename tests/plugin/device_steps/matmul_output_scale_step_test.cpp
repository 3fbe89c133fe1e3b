#include "inferium/plugin/device_steps/matmul_output_scale_step.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "tests/plugin/device_steps/device_step_evaluation.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

struct scale_options {
  core::element_type weights_type = i8;
  bool reshape_weights = false;  // A {4, 2, 3} reshaped to {4, 6}
  bool reshape_scale = false;    // X1 {4, 1, 1} reshaped to {4, 1}
  bool constant_scale = false;
  bool half_compute = false;  // C and the scale in f16, a conversion to f32 behind the multiply
  const char* scale_shape = nullptr;
  bool transpose_b = true;
  bool second_reader = false;
};

struct scale_graph {
  std::shared_ptr<graph::graph_input_node> x, a, s;
  graph::node_ptr scale_multiply, h;
  std::shared_ptr<graph::model> model;
  std::vector<fed_value> fed;
};

const std::vector<double> scale_values{0.5, -1.25, 2, 0.75};

scale_graph make_graph(const scale_options& o = {}) {
  scale_graph g;
  g.x = input(f32, "[1,2,6]");
  g.a = input(o.weights_type, o.reshape_weights ? "[4,2,3]" : (o.transpose_b ? "[4,6]" : "[6,4]"));
  graph::node_ptr w = g.a;
  if (o.reshape_weights) w = ops::make_shape_reinterpret_op(out(w), out(constant(i64, {2}, {4, 6})), false);
  const core::element_type t = o.half_compute ? f16 : f32;
  auto c = ops::make_element_type_conversion_op(out(w), t);
  const char* scale_shape = o.scale_shape ? o.scale_shape : (o.reshape_scale ? "[4,1,1]" : "[4,1]");
  graph::node_ptr scale;
  const core::static_shape ss = core::partial_shape_to_lengths(core::partial_shape_from_text(scale_shape));
  std::vector<double> sv(scale_values);
  std::uint64_t count = 1;
  for (auto d : ss) count *= d;
  sv.resize(count, 1.5);
  if (o.constant_scale) {
    std::vector<float> fv(sv.begin(), sv.end());
    scale = std::make_shared<graph::constant_node>(f32, ss, fv);
  } else {
    g.s = input(f32, scale_shape);
    scale = g.s;
  }
  if (o.reshape_scale)
    scale = ops::make_shape_reinterpret_op(out(scale), out(constant(i64, {2}, {4, 1})), false);
  if (o.half_compute) scale = ops::make_element_type_conversion_op(out(scale), f16);
  g.scale_multiply = ops::make_multiply_op(out(c), out(scale));
  graph::node_ptr b = g.scale_multiply;
  if (o.half_compute) b = ops::make_element_type_conversion_op(out(b), f32);
  g.h = ops::make_matrix_multiply_op(out(g.x), out(b), false, o.transpose_b);
  graph::node_list outputs{g.h};
  if (o.second_reader)
    outputs.push_back(ops::make_element_wise_add_op(out(g.scale_multiply), out(g.scale_multiply)));
  graph::parameter_list params{g.x, g.a};
  if (g.s) params.push_back(g.s);
  g.model = model_of(outputs, params);
  std::vector<double> xv(12), wv(24);
  for (int i = 0; i < 12; ++i) xv[i] = 0.25 * (i % 5) - 0.5;
  for (int i = 0; i < 24; ++i) wv[i] = (i * 5) % 17 - 8;
  g.fed = {{f32, {1, 2, 6}, xv}, {o.weights_type, g.a->single_output_static_shape(), wv}};
  if (g.s) g.fed.push_back({f32, ss, sv});
  return g;
}

bool run_step(const scale_graph& g, bool flag) {
  input_repack_plan plan;
  plan.second_build_flag = flag;
  rewrite_sweep sweep;
  add_step_to_sweep<matmul_output_scale_step>(sweep, &plan);
  const bool changed = sweep.run_on_model(g.model);
  g.model->validate();
  return changed;
}

TEST(MatmulOutputScaleStep, TheScaleMovesBehindTheMultiplyWithEqualValues) {
  struct move_case {
    const char* name;
    scale_options options;
  };
  std::vector<move_case> cases{{"plain", {}}};
  {
    scale_options o;
    o.reshape_weights = true;
    o.reshape_scale = true;
    o.constant_scale = true;
    cases.push_back({"reshaped weights, reshaped constant scale", o});
  }
  {
    scale_options o;
    o.half_compute = true;
    cases.push_back({"half compute with conversions", o});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = make_graph(c.options);
    const auto before = evaluate_model(*g.model, g.fed)[0];
    // Reference: x {2, 6} times (W * s) transposed, s one value per output channel.
    std::vector<double> expected;
    const auto& xv = g.fed[0].values;
    const auto& wv = g.fed[1].values;
    for (int i = 0; i < 2; ++i)
      for (int n = 0; n < 4; ++n) {
        double acc = 0;
        for (int k = 0; k < 6; ++k) acc += xv[i * 6 + k] * wv[n * 6 + k] * scale_values[n];
        expected.push_back(acc);
      }
    const double tolerance = c.options.half_compute ? 5e-3 : 1e-5;
    expect_near_values(before, expected, tolerance);
    EXPECT_TRUE(run_step(g, true));
    // The model output now reads the scale multiply (or the conversion behind it), which reads the
    // multiply of the converted activation and weights.
    graph::node_ptr top = g.model->results()[0]->input_source_node(0);
    if (c.options.half_compute) top = top->input_source_node(0);
    EXPECT_EQ(top, g.scale_multiply);
    EXPECT_EQ(g.scale_multiply->input_source_node(0), g.h);
    EXPECT_EQ(g.scale_multiply->input_static_shape(1), (core::static_shape{1, 4}));
    EXPECT_EQ(g.h->input_source_node(0)->input_source_node(0), g.x);
    expect_near_values(evaluate_model(*g.model, g.fed)[0], expected, tolerance);
  }
}

TEST(MatmulOutputScaleStep, UnsuitedMatchesAreLeftAlone) {
  struct skip_case {
    const char* name;
    scale_options options;
    bool flag = true;
  };
  std::vector<skip_case> cases;
  cases.push_back({"flag clear", {}, false});
  {
    scale_options o;
    o.weights_type = i16;
    cases.push_back({"16-bit weights", o});
  }
  {
    scale_options o;
    o.transpose_b = false;
    o.scale_shape = "[1,4]";
    cases.push_back({"weights not transposed", o});
  }
  {
    // One scale per element cannot move behind the sum over K.
    scale_options o;
    o.scale_shape = "[4,1,6]";
    o.reshape_scale = false;
    cases.push_back({"scale per element", o});
  }
  {
    // A scale of rank 1 has no channel layout to read.
    scale_options o;
    o.scale_shape = "[1]";
    cases.push_back({"scale of rank 1", o});
  }
  {
    scale_options o;
    o.second_reader = true;
    cases.push_back({"scale multiply read elsewhere", o});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = make_graph(c.options);
    graph::node_ptr b = g.h->input_source_node(1);
    EXPECT_FALSE(run_step(g, c.flag));
    EXPECT_EQ(g.h->input_source_node(1), b);
    EXPECT_EQ(g.h->input_source_node(0), g.x);
  }
}

TEST(MatmulOutputScaleStep, AComputedScaleIsLeftAlone) {
  auto x = input(f32, "[1,2,6]");
  auto a = input(i8, "[4,6]");
  auto s1 = input(f32, "[4,1]");
  auto s2 = input(f32, "[4,1]");
  auto scale = ops::make_element_wise_add_op(out(s1), out(s2));
  auto h = ops::make_matrix_multiply_op(
      out(x), out(ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(a), f32)), out(scale))),
      false, true);
  auto m = model_of({h}, {x, a, s1, s2});
  input_repack_plan plan;
  rewrite_sweep sweep;
  add_step_to_sweep<matmul_output_scale_step>(sweep, &plan);
  EXPECT_FALSE(sweep.run_on_model(m));
  EXPECT_EQ(h->input_source_node(0), x);
}

TEST(MatmulOutputScaleStep, ANullPlanIsRejected) {
  EXPECT_THROW(matmul_output_scale_step(nullptr), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations
