// The activation kernels over long tensors of values from -30 to 30 (the saturated ends of the
// sigmoid, tanh and elu, the steep middle of gelu), checked against the functions computed here in
// double precision within the op table's default tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v2.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v7.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/logistic_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/sigmoid_weighted_activation_op.hpp"
#include "inferium/ops/activation/unary_real_parameter_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"

namespace inferium::compute {
namespace {

using make_op = std::function<graph::node_ptr(const graph::output_port&)>;

void check(const std::string& what, const make_op& make, const std::function<double(double)>& f) {
  const core::static_shape shape{3, 7, 1601};
  const std::uint64_t n = 3 * 7 * 1601;
  std::vector<float> x(n), y(n);
  for (std::uint64_t i = 0; i < n; ++i)
    x[i] = -30.0f + 60.0f * static_cast<float>(i) / static_cast<float>(n - 1);
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  graph::node_ptr op = make(input->output_port(0));
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          {input}, "activation");
  auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  tensor_list out{core::tensor_handle_wrap_memory(core::element_type_f32, shape, y.data())};
  plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, shape, x.data())}, out);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double want = f(x[i]);
    ASSERT_LE(std::fabs(static_cast<double>(y[i]) - want), 1e-6 + 1e-5 * std::fabs(want))
        << what << " of " << x[i] << ": got " << y[i] << ", want " << want;
  }
}

double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

TEST(EltwiseKernels, ActivationsAgreeWithDoublePrecisionOverAWideRange) {
  check(
      "relu", [](const graph::output_port& p) { return ops::make_rectify_op(p); },
      [](double v) { return v > 0 ? v : 0.0; });
  check(
      "sigmoid", [](const graph::output_port& p) { return ops::make_logistic_op(p); }, sigmoid);
  check(
      "tanh", [](const graph::output_port& p) { return ops::make_hyperbolic_tangent_op(p); },
      [](double v) { return std::tanh(v); });
  check(
      "swish", [](const graph::output_port& p) { return ops::make_sigmoid_weighted_activation_op(p); },
      [](double v) { return v * sigmoid(v); });
  check(
      "elu", [](const graph::output_port& p) { return ops::make_unary_real_parameter_op(p, 0.7); },
      [](double v) { return v > 0 ? v : 0.7 * std::expm1(v); });
  const auto gelu_erf = [](double v) { return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))); };
  check(
      "gelu v2", [](const graph::output_port& p) { return ops::make_gaussian_error_linear_op_v2(p); },
      gelu_erf);
  check(
      "gelu v7 erf", [](const graph::output_port& p) { return ops::make_gaussian_error_linear_op_v7(p); },
      gelu_erf);
  check(
      "gelu v7 tanh",
      [](const graph::output_port& p) {
        return ops::make_gaussian_error_linear_op_v7(p, ops::gaussian_error_linear_mode::tanh_approximation);
      },
      [](double v) {
        return 0.5 * v *
               (1.0 + std::tanh(std::sqrt(2.0 / 3.14159265358979323846) * (v + 0.044715 * v * v * v)));
      });
  check(
      "clamp", [](const graph::output_port& p) { return ops::make_clamp_op(p, -2.5, 7.25); },
      [](double v) { return v < -2.5 ? -2.5 : (v > 7.25 ? 7.25 : v); });
  const auto ramp = [](double v) { return std::min(std::max(v + 3.0, 0.0), 6.0); };
  check(
      "hsigmoid", [](const graph::output_port& p) { return std::make_shared<ops::clamped_ramp_op>(p); },
      [&](double v) { return ramp(v) / 6.0; });
  check(
      "hswish", [](const graph::output_port& p) { return std::make_shared<ops::gated_clamped_ramp_op>(p); },
      [&](double v) { return v * ramp(v) / 6.0; });
}

// The ramps at their corners and special values, in a length that is no whole number of vectors
// (the last elements take the scalar loop): NaN stays NaN in both.
TEST(EltwiseKernels, RampsAtTheirCornersAndSpecialValues) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct corner {
    float x, hsigmoid, hswish;
  };
  const corner corners[] = {{-3.0f, 0.0f, -0.0f}, {3.0f, 1.0f, 3.0f},  {0.0f, 0.5f, 0.0f},
                            {-4.0f, 0.0f, -0.0f}, {inf, 1.0f, inf},    {-1.5f, 0.25f, -0.375f},
                            {nan, nan, nan},      {6.0f, 1.0f, 6.0f},  {1.5f, 0.75f, 1.125f},
                            {nan, nan, nan},      {-3.0f, 0.0f, -0.0f}};
  const std::size_t n = sizeof corners / sizeof corners[0];
  for (const bool gated : {false, true}) {
    const core::static_shape shape{n};
    std::vector<float> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = corners[i].x;
    auto input =
        graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
    graph::node_ptr op =
        gated ? graph::node_ptr(std::make_shared<ops::gated_clamped_ramp_op>(input->output_port(0)))
              : graph::node_ptr(std::make_shared<ops::clamped_ramp_op>(input->output_port(0)));
    auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                            {input}, "ramp");
    auto plan = execution_plan::build(model);
    plan_workspace workspace(*plan);
    tensor_list out{core::tensor_handle_wrap_memory(core::element_type_f32, shape, y.data())};
    plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, shape, x.data())}, out);
    for (std::size_t i = 0; i < n; ++i) {
      const float want = gated ? corners[i].hswish : corners[i].hsigmoid;
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(y[i])) << (gated ? "hswish" : "hsigmoid") << " of NaN gave " << y[i];
      } else {
        EXPECT_EQ(y[i], want) << (gated ? "hswish" : "hsigmoid") << " of " << x[i];
      }
    }
  }
}

// tanh over float bit patterns of every magnitude (every 4093rd pattern of each sign, so that the
// values run from the smallest subnormal to the largest finite float), the special values, and a
// length that is no whole number of vectors: within 8 units in the last place of tanh computed in
// long double (tighter than the table's tolerance, which would hide errors near 0), NaN as NaN; the
// same bits on three threads as on one.
TEST(EltwiseKernels, TanhAgreesWithLongDoubleOverEveryMagnitude) {
  std::vector<float> x;
  for (std::uint32_t bits = 0; bits < 0x7f800000u; bits += 4093u) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    x.push_back(v);
    x.push_back(-v);
  }
  for (float v :
       {0.0f, -0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(), 0.0625f, -0.0625f, 0.06249999f, 88.0f, 44.0f, 9.0f}) {
    x.push_back(v);
  }
  x.push_back(0.5f);  // an odd count: the last elements take the scalar loop
  const core::static_shape shape{x.size()};
  std::vector<float> y(x.size());
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  graph::node_ptr op = ops::make_hyperbolic_tangent_op(input->output_port(0));
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          {input}, "tanh");
  // On three threads the parts of the run give the same bits as one.
  std::vector<float> on_three(x.size());
  for (const int threads : {3, 1}) {
    const scoped_thread_count count(threads);
    auto plan = execution_plan::build(model);
    plan_workspace workspace(*plan);
    tensor_list out{core::tensor_handle_wrap_memory(core::element_type_f32, shape,
                                                    threads == 3 ? on_three.data() : y.data())};
    plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, shape, x.data())}, out);
  }
  EXPECT_EQ(std::memcmp(on_three.data(), y.data(), y.size() * sizeof(float)), 0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i])) {
      EXPECT_TRUE(std::isnan(y[i])) << "tanh of NaN gave " << y[i];
      continue;
    }
    const long double want = std::tanh(static_cast<long double>(x[i]));
    // One unit in the last place of the float nearest the true value (subnormals have the smallest one).
    // (A zero has no exponent: ilogb gives its least int, so it takes the smallest unit directly.)
    const float nearest = static_cast<float>(want);
    const long double ulp = nearest == 0.0f
                                ? static_cast<long double>(std::numeric_limits<float>::denorm_min())
                                : std::max<long double>(std::ldexp(1.0L, std::ilogb(nearest) - 23),
                                                        std::numeric_limits<float>::denorm_min());
    ASSERT_LE(std::fabs(static_cast<long double>(y[i]) - want), 8 * ulp)
        << "tanh of " << x[i] << ": got " << y[i] << ", want " << static_cast<double>(want);
    if (want == 0) {
      EXPECT_EQ(std::signbit(y[i]), std::signbit(x[i])) << "the sign of tanh of " << x[i];
    }
  }
}

// ---- sums, differences, products and quotients of f32 values

struct arithmetic_case {
  const char* name;
  core::static_shape a, b, out;
  char op;  // '+', '-', '*' or '/'
};

// The operand's element for the output coordinates `at`, by numpy's rule written out: its axes
// line up with the output's last ones, and a length 1 stands for every coordinate.
float operand_at(const std::vector<float>& v, const core::static_shape& shape,
                 const std::vector<std::uint64_t>& at) {
  std::uint64_t p = 0;
  const std::size_t offset = at.size() - shape.size();
  for (std::size_t k = 0; k < shape.size(); ++k) p = p * shape[k] + (shape[k] == 1 ? 0 : at[offset + k]);
  return v[p];
}

TEST(EltwiseKernels, DenseArithmeticBroadcastsAsNumpyDoes) {
  const std::vector<arithmetic_case> cases = {
      {"SameShapes", {3, 7, 50}, {3, 7, 50}, {3, 7, 50}, '+'},
      {"OneValueSecond", {3, 7, 50}, {}, {3, 7, 50}, '-'},
      {"OneValueFirst", {1}, {3, 7, 50}, {3, 7, 50}, '-'},
      {"RowSecond", {4, 197, 24}, {24}, {4, 197, 24}, '*'},
      {"RowFirstWithLeadingOnes", {1, 1, 24}, {6, 24}, {1, 6, 24}, '-'},
      {"RowOfTwoAxes", {5, 6, 4}, {1, 6, 4}, {5, 6, 4}, '+'},
      // Broadcast inside the shape: rows of the merged axes (a window-attention mask, a
      // key-padding mask), a last axis repeated, both operands stretched.
      {"MiddleAxisBroadcast", {2, 1, 24}, {2, 5, 24}, {2, 5, 24}, '*'},
      {"BothSidesStretch", {3, 1}, {1, 4}, {3, 4}, '-'},
      {"WindowAttentionMask", {1, 64, 3, 49, 49}, {1, 64, 1, 49, 49}, {1, 64, 3, 49, 49}, '+'},
      {"KeyPaddingMask", {32, 128, 128}, {32, 1, 128}, {32, 128, 128}, '+'},
      {"LastAxisRepeated", {6, 7, 1}, {6, 7, 5}, {6, 7, 5}, '-'},
      {"StretchedOnAlternateAxes", {4, 1, 6, 1}, {1, 5, 1, 3}, {4, 5, 6, 3}, '*'},
      {"LeadingAxesOfTheOutputOnly", {5, 1, 9}, {2, 1, 5, 3, 9}, {2, 1, 5, 3, 9}, '+'},
      // Attention's scaling of the queries by one value, and quotients by a row; the divisors
      // hold 0 and -0 (infinities and NaN of 0 / 0 in the quotients).
      {"QuotientByOneValue", {12, 197, 64}, {}, {12, 197, 64}, '/'},
      {"QuotientByARow", {7, 26}, {26}, {7, 26}, '/'},
      {"QuotientBroadcastInside", {3, 1}, {1, 4}, {3, 4}, '/'},
  };
  for (const arithmetic_case& c : cases) {
    const auto count = [](const core::static_shape& s) {
      std::uint64_t n = 1;
      for (std::uint64_t d : s) n *= d;
      return n;
    };
    std::vector<float> a(count(c.a)), b(count(c.b));
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0.37f * static_cast<float>(i % 101) - 17.0f;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 1.0f / (1.0f + static_cast<float>(i % 13)) - 0.3f;
    if (c.op == '/' && b.size() > 2) {
      b[1] = 0.0f;
      b[2] = -0.0f;
      a[1] = 0.0f;
    }
    std::vector<float> want(count(c.out));
    std::vector<std::uint64_t> at(c.out.size(), 0);
    for (float& w : want) {
      const float x = operand_at(a, c.a, at), z = operand_at(b, c.b, at);
      w = c.op == '+' ? x + z : c.op == '-' ? x - z : c.op == '*' ? x * z : x / z;
      for (std::size_t k = at.size(); k-- > 0;) {
        if (++at[k] < c.out[k]) break;
        at[k] = 0;
      }
    }
    for (int threads : {1, 5}) {
      auto first =
          graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.a));
      auto second =
          graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.b));
      const graph::output_port x = first->output_port(0), z = second->output_port(0);
      const graph::node_ptr op = c.op == '+'   ? graph::node_ptr(ops::make_element_wise_add_op(x, z))
                                 : c.op == '-' ? graph::node_ptr(ops::make_subtraction_op(x, z))
                                 : c.op == '*' ? graph::node_ptr(ops::make_multiply_op(x, z))
                                               : graph::node_ptr(ops::make_division_op(x, z, false));
      auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                              {first, second}, "arithmetic");
      const scoped_thread_count count_of_threads(threads);
      auto plan = execution_plan::build(model);
      EXPECT_TRUE(plan->host_evaluated_steps().empty()) << c.name;
      plan_workspace workspace(*plan);
      std::vector<float> y(want.size(), std::numeric_limits<float>::quiet_NaN());
      tensor_list out{core::tensor_handle_wrap_memory(core::element_type_f32, c.out, y.data())};
      plan->run(workspace,
                {core::tensor_handle_wrap_memory(core::element_type_f32, c.a, a.data()),
                 core::tensor_handle_wrap_memory(core::element_type_f32, c.b, b.data())},
                out);
      EXPECT_EQ(core::tensor_handle_shape(out[0]), c.out) << c.name;
      EXPECT_EQ(std::memcmp(y.data(), want.data(), want.size() * sizeof(float)), 0)
          << c.name << " on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace inferium::compute
