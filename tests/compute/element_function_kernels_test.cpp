// Element functions that converted networks hold, through a plan on one thread and on three, with
// no host-evaluated step: the f32 square root, magnitude, negation, sign, softsign, floor, ceiling
// and both roundings, the power, the floor remainder and the parametric rectifier (per channel and
// broadcast), against the C library's values of each element (the same bits); softplus and mish,
// alone and as x tanh(softplus(x)) in one step, against values computed here in double
// precision, as are the logarithm, the error function, the sine, the cosine and GPT-2's GELU as
// exporters spell it; the logical operations of
// broadcast booleans, against their truth tables. The data holds the edges: zeros of both signs, infinities,
// a NaN, values far below and above where the functions turn.
#include <gtest/gtest.h>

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
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/log_one_plus_exp_op.hpp"
#include "inferium/ops/activation/mish_op.hpp"
#include "inferium/ops/activation/prelu_op.hpp"
#include "inferium/ops/activation/ratio_to_one_plus_abs_op.hpp"
#include "inferium/ops/activation/square_root_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/floor_modulo_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/power_op.hpp"
#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/math/ceiling_op.hpp"
#include "inferium/ops/logical/logical_and_op.hpp"
#include "inferium/ops/logical/logical_or_op.hpp"
#include "inferium/ops/logical/logical_xor_op.hpp"
#include "inferium/ops/math/floor_op.hpp"
#include "inferium/ops/math/negative_op.hpp"
#include "inferium/ops/math/rounding_op.hpp"
#include "inferium/ops/math/cosine_op.hpp"
#include "inferium/ops/math/error_function_op.hpp"
#include "inferium/ops/math/natural_log_op.hpp"
#include "inferium/ops/math/sign_op.hpp"
#include "inferium/ops/math/sine_op.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/compute/plan_runs.hpp"

namespace inferium::compute {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// [2, 3, 7, 9]: 378 values, not a whole count of vectors; the edges first, then spread values.
const core::static_shape shape{2, 3, 7, 9};
std::vector<float> data() {
  std::vector<float> x = testing::uniform_floats(testing::count_of(shape), -30.0f, 30.0f, 91);
  const float edges[] = {0.0f,    -0.0f,  inf,    -inf,   std::numeric_limits<float>::quiet_NaN(),
                         -100.0f, -88.0f, -87.0f, -86.5f, -20.0f,
                         -1e-30f, 1e-30f, 1e-45f, 19.9f,  20.0f,
                         25.0f,   100.0f, 2.5f,   -2.5f,  0.5f};
  std::copy(std::begin(edges), std::end(edges), x.begin());
  return x;
}

graph::output_port constant(const core::static_shape& s, const std::vector<float>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, s, v)->output_port(0);
}

// The plan's output for x on one thread and on three (the same bits both times), no step of host
// evaluation.
std::vector<float> run(const std::function<graph::output_port(const graph::output_port&)>& build,
                       std::vector<float> x, const std::string& what) {
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(build(input->output_port(0)))}, {input}, "functions");
  std::vector<float> first;
  testing::run_on_thread_counts(
      model, {core::tensor_handle_wrap_memory(core::element_type_f32, shape, x.data())}, what,
      [&](const tensor_list& out, int) {
        const auto* y = static_cast<const float*>(core::tensor_handle_data(out[0]));
        std::vector<float> got(y, y + x.size());
        if (first.empty()) {
          first = got;
        } else {
          EXPECT_EQ(std::memcmp(first.data(), got.data(), got.size() * 4), 0) << what;
        }
      });
  return first;
}

void expect_bits(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " at " << i;
    } else {
      std::uint32_t a, b;
      std::memcpy(&a, &got[i], 4);
      std::memcpy(&b, &want[i], 4);
      EXPECT_EQ(a, b) << what << " at " << i << ": " << got[i] << " against " << want[i];
    }
  }
}

TEST(ElementFunctionKernels, ExactFunctionsGiveTheLibrarysBits) {
  struct function_case {
    const char* name;
    std::function<graph::output_port(const graph::output_port&)> build;
    float (*element)(float);
  } cases[] = {
      {"sqrt", [](const graph::output_port& x) { return ops::make_square_root_op(x)->output_port(0); },
       [](float v) { return std::sqrt(v); }},
      {"abs", [](const graph::output_port& x) { return ops::make_absolute_value_op(x)->output_port(0); },
       [](float v) { return std::fabs(v); }},
      {"negative", [](const graph::output_port& x) { return ops::make_negative_op(x)->output_port(0); },
       [](float v) { return -v; }},
      {"sign", [](const graph::output_port& x) { return ops::make_sign_op(x)->output_port(0); },
       [](float v) { return v != v ? v : static_cast<float>((v > 0) - (v < 0)); }},
      {"softsign",
       [](const graph::output_port& x) { return ops::make_ratio_to_one_plus_abs_op(x)->output_port(0); },
       [](float v) { return v / (std::fabs(v) + 1.0f); }},
      {"floor", [](const graph::output_port& x) { return ops::make_floor_op(x)->output_port(0); },
       [](float v) { return std::floor(v); }},
      {"ceiling", [](const graph::output_port& x) { return ops::make_ceiling_op(x)->output_port(0); },
       [](float v) { return std::ceil(v); }},
      {"round half to even",
       [](const graph::output_port& x) {
         return ops::make_rounding_op(x, ops::rounding_mode::ties_to_even)->output_port(0);
       },
       [](float v) { return std::nearbyint(v); }},
      {"round half away",
       [](const graph::output_port& x) {
         return ops::make_rounding_op(x, ops::rounding_mode::ties_away_from_zero)->output_port(0);
       },
       [](float v) { return std::round(v); }},
  };
  const std::vector<float> x = data();
  for (const function_case& c : cases) {
    std::vector<float> want(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) want[i] = c.element(x[i]);
    expect_bits(run(c.build, x, c.name), want, c.name);
  }
}

TEST(ElementFunctionKernels, PowerFloorRemainderAndParametricRectifierGiveTheirBits) {
  const std::vector<float> x = data();
  // Exponents of each element (constant exponents of 2, 3, 1/2 and -1 are below).
  std::vector<float> want(x.size());
  const std::vector<float> exponents = testing::uniform_floats(x.size(), -3.0f, 3.0f, 7);
  std::vector<float> positive(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    positive[i] = std::fabs(x[i]);
    want[i] = std::pow(positive[i], exponents[i]);
  }
  expect_bits(run(
                  [&](const graph::output_port& v) {
                    return ops::make_power_op(v, constant(shape, exponents))->output_port(0);
                  },
                  positive, "power"),
              want, "power");
  // The floor remainder, in double precision as the evaluation takes it.
  std::vector<float> divisors = testing::uniform_floats(x.size(), 0.5f, 7.0f, 13);
  for (std::size_t i = 0; i < x.size(); i += 2) divisors[i] = -divisors[i];
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double a = x[i], b = divisors[i];
    want[i] = static_cast<float>(a - std::floor(a / b) * b);
  }
  expect_bits(run(
                  [&](const graph::output_port& v) {
                    return ops::make_floor_modulo_op(v, constant(shape, divisors))->output_port(0);
                  },
                  x, "floor_mod"),
              want, "floor_mod");
  // Slopes of one value a channel, as [C] and as [C, 1, 1], and one an element.
  const std::vector<float> slopes{0.25f, -0.5f, 2.0f};
  for (const core::static_shape& s : {core::static_shape{3}, core::static_shape{3, 1, 1}}) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      const float slope = slopes[i / (7 * 9) % 3];
      want[i] = x[i] < 0 ? x[i] * slope : x[i];
    }
    expect_bits(run(
                    [&](const graph::output_port& v) {
                      return ops::make_prelu_op(v, constant(s, slopes))->output_port(0);
                    },
                    x, "prelu per channel"),
                want, "prelu per channel");
  }
  for (std::size_t i = 0; i < x.size(); ++i) want[i] = x[i] < 0 ? x[i] * exponents[i] : x[i];
  expect_bits(run(
                  [&](const graph::output_port& v) {
                    return ops::make_prelu_op(v, constant(shape, exponents))->output_port(0);
                  },
                  x, "prelu per element"),
              want, "prelu per element");
  // One slope for every element, as [1] and as a scalar: a leaky rectifier.
  for (const core::static_shape& s : {core::static_shape{1}, core::static_shape{}}) {
    for (std::size_t i = 0; i < x.size(); ++i) want[i] = x[i] < 0 ? x[i] * 0.1f : x[i];
    expect_bits(run(
                    [&](const graph::output_port& v) {
                      return ops::make_prelu_op(v, constant(s, {0.1f}))->output_port(0);
                    },
                    x, "leaky relu"),
                want, "leaky relu");
  }
}

// ln(1 + e^x) and x tanh(ln(1 + e^x)) in double precision; mish of -inf is NaN (-inf times 0). The
// kernels take the exponential within two units in the last place: a few units in all; below -87
// they give 0 for values under 1e-36.
double softplus(double x) { return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x)); }
double mish(double x) { return x * std::tanh(softplus(x)); }

void expect_near(const std::vector<float>& got, const std::vector<float>& x, double (*f)(double),
                 const std::string& what) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double want = f(x[i]);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " of " << x[i];
    } else if (std::isinf(want)) {
      EXPECT_EQ(static_cast<double>(got[i]), want) << what << " of " << x[i];
    } else {
      EXPECT_NEAR(got[i], want, 5e-7 * std::fabs(want) + 1e-36) << what << " of " << x[i];
    }
  }
}

TEST(ElementFunctionKernels, SoftplusAndMishAreWithinAFewUnitsOfTheirValues) {
  const std::vector<float> x = data();
  expect_near(
      run([](const graph::output_port& v) { return ops::make_log_one_plus_exp_op(v)->output_port(0); }, x,
          "softplus"),
      x, softplus, "softplus");
  expect_near(
      run([](const graph::output_port& v) { return ops::make_mish_op(v)->output_port(0); }, x, "mish"), x,
      mish, "mish");
  // As an exporter without a mish operation writes it: one step.
  const auto spelt = [](const graph::output_port& v) {
    const auto t = ops::make_hyperbolic_tangent_op(ops::make_log_one_plus_exp_op(v)->output_port(0));
    return ops::make_multiply_op(v, t->output_port(0))->output_port(0);
  };
  expect_near(run(spelt, x, "spelt mish"), x, mish, "spelt mish");
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(spelt(input->output_port(0)))}, {input}, "mish");
  EXPECT_EQ(execution_plan::build(model)->step_count(), 1u);
}

// Within `units` units in the last place of the double-precision value rounded to a float (NaN
// and the infinities exactly).
void expect_within_units(const std::vector<float>& got, const std::vector<float>& x, double (*f)(double),
                         double units, const std::string& what) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double want = f(x[i]);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " of " << x[i];
      continue;
    }
    const float rounded = static_cast<float>(want);
    if (std::isinf(rounded)) {
      EXPECT_EQ(got[i], rounded) << what << " of " << x[i];
      continue;
    }
    const float magnitude = std::fabs(rounded);
    const double unit = std::nextafter(magnitude, inf) - magnitude;
    EXPECT_LE(std::fabs(got[i] - want), units * unit)
        << what << " of " << x[i] << ": " << got[i] << " against " << want;
  }
}

// Powers by a constant exponent, as normalisations and exporters write squares, cubes, roots and
// reciprocals: x^2, x^(1/2) and x^-1 the exact value's float (the double-precision value rounded
// once, which also gives the power's ends: pow(-0, 1/2) = +0, pow(-inf, 1/2) = +inf), x^3 within a
// unit in the last place.
TEST(ElementFunctionKernels, PowersByConstantExponents) {
  const std::vector<float> x = data();
  for (const float e : {2.0f, 0.5f, -1.0f, 3.0f}) {
    const std::string what = "x^" + std::to_string(e);
    const std::vector<float> got = run(
        [&](const graph::output_port& v) { return ops::make_power_op(v, constant({}, {e}))->output_port(0); },
        x, what);
    if (e == 3.0f) {
      expect_within_units(
          got, x, [](double v) { return v * v * v; }, 1.0, what);
      continue;
    }
    std::vector<float> want(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
      want[i] = static_cast<float>(std::pow(double{x[i]}, double{e}));
    expect_bits(got, want, what);
  }
}

TEST(ElementFunctionKernels, LogarithmErrorFunctionSineAndCosineAreWithinAFewUnits) {
  // The edges, then values of every magnitude from subnormals up (both signs), then spread values:
  // the error function's turn at 1/2, multiples of pi/2 and values past 2^16 for the sine and cosine.
  std::vector<float> x = data();
  const float more[] = {
      0.49999997f, 0.5f,      0.50000006f, -0.5f,           3.9f,        9.5f,        -12.0f,      1.5707964f,
      3.1415927f,  4.712389f, 6.2831855f,  102943.7f,       65536.0f,    65537.0f,    1e6f,        1e20f,
      -3e9f,       1e-40f,    3e-39f,      1.17549435e-38f, 1.41421354f, 1.41421366f, 0.70710677f, 1.0f,
      0.99999994f, 1.0000001f};
  std::copy(std::begin(more), std::end(more), x.begin() + 20);
  for (std::size_t i = 60; i < 220; ++i) {
    const double magnitude = std::pow(10.0, -40.0 + 70.0 * static_cast<double>(i - 60) / 160.0);
    x[i] = static_cast<float>(i % 2 == 0 ? magnitude : -magnitude);
  }
  struct function_case {
    const char* name;
    std::function<graph::output_port(const graph::output_port&)> build;
    double (*reference)(double);
  } cases[] = {
      {"log", [](const graph::output_port& v) { return ops::make_natural_log_op(v)->output_port(0); },
       [](double v) { return std::log(v); }},
      {"erf", [](const graph::output_port& v) { return ops::make_error_function_op(v)->output_port(0); },
       [](double v) { return std::erf(v); }},
      {"sin", [](const graph::output_port& v) { return ops::make_sine_op(v)->output_port(0); },
       [](double v) { return std::sin(v); }},
      {"cos", [](const graph::output_port& v) { return ops::make_cosine_op(v)->output_port(0); },
       [](double v) { return std::cos(v); }},
  };
  for (const function_case& c : cases)
    expect_within_units(run(c.build, x, c.name), x, c.reference, 3.0, c.name);
  // A run of values on either side of the error function's turn and across a few turns of the sine.
  std::vector<float> dense(x.size());
  for (std::size_t i = 0; i < dense.size(); ++i)
    dense[i] = -7.0f + 14.0f * static_cast<float>(i) / static_cast<float>(dense.size());
  for (const function_case& c : cases)
    expect_within_units(run(c.build, dense, c.name), dense, c.reference, 3.0, c.name);
}

// GPT-2's GELU as exporters spell it, 0.5 x (1 + tanh(sqrt(2 / pi) (x + 0.044715 x^3))), runs as one
// step: against the value in double precision, where 1 + tanh would lose the small values below 0. A float's
// rounding of y = 2 sqrt(2 / pi) (x + 0.044715 x^3) moves x / (1 + e^-y) by about |y| units in the last place
// below 0.
TEST(ElementFunctionKernels, SpeltTanhGeluIsOneStepNearItsValue) {
  const auto scalar = [](float v) {
    return std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                  std::vector<float>{v})
        ->output_port(0);
  };
  const auto spelt = [&](const graph::output_port& x) {
    const auto cube = ops::make_power_op(x, scalar(3.0f))->output_port(0);
    const auto scaled = ops::make_multiply_op(cube, scalar(0.044715f))->output_port(0);
    const auto inner =
        ops::make_multiply_op(ops::make_element_wise_add_op(x, scaled)->output_port(0), scalar(0.7978845608f))
            ->output_port(0);
    const auto one_plus =
        ops::make_element_wise_add_op(ops::make_hyperbolic_tangent_op(inner)->output_port(0), scalar(1.0f))
            ->output_port(0);
    return ops::make_multiply_op(ops::make_multiply_op(scalar(0.5f), x)->output_port(0), one_plus)
        ->output_port(0);
  };
  std::vector<float> x(testing::count_of(shape));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = -12.0f + 24.0f * static_cast<float>(i) / static_cast<float>(x.size());
  x[0] = 0.0f;
  x[1] = -0.0f;
  x[2] = std::numeric_limits<float>::quiet_NaN();
  x[3] = 1e-30f;
  const std::vector<float> got = run(spelt, x, "spelt tanh gelu");
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = x[i], y = 2.0 * std::sqrt(2.0 / 3.14159265358979323846) * (v + 0.044715 * v * v * v);
    // 0.5 (1 + tanh(y / 2)) = 1 / (1 + e^-y), without the difference.
    const double want = v / (1.0 + std::exp(-y));
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got[i])) << x[i];
    } else {
      // Below y = -87 the kernel takes e^-y as e^87: values below 1e-36.
      EXPECT_NEAR(got[i], want, 4e-7 * (1.0 + std::fabs(y)) * std::fabs(want) + 1e-36) << "at " << x[i];
    }
  }
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(spelt(input->output_port(0)))}, {input}, "gelu");
  EXPECT_EQ(execution_plan::build(model)->step_count(), 1u);
}

// The floor remainder of i64 (an index's wrap, as exporters write negative indices): the remainder
// with the divisor's sign, against the truncated quotient moved down where the signs differ; the
// least value modulo -1 is 0. A divisor of 0 fails the run with the evaluation's error.
TEST(ElementFunctionKernels, IntegerFloorRemainder) {
  const core::static_shape s{4, 9};
  std::vector<std::int64_t> a(36), b(36);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<std::int64_t>(i * 37 % 101) - 50;
    b[i] = std::vector<std::int64_t>{7, -7, 3, -1, 1, 768, -768, 2, -3}[i % 9];
  }
  a[3] = std::numeric_limits<std::int64_t>::min();  // divided by -1
  std::vector<std::int64_t> want(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (b[i] == -1) continue;
    std::int64_t q = a[i] / b[i];
    if (q * b[i] != a[i] && ((a[i] < 0) != (b[i] < 0))) --q;
    want[i] = a[i] - q * b[i];
  }
  auto x = graph::make_graph_input_node(core::element_type_i64, core::partial_shape_from_static_shape(s));
  auto y = graph::make_graph_input_node(core::element_type_i64, core::partial_shape_from_static_shape(s));
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(
          ops::make_floor_modulo_op(x->output_port(0), y->output_port(0))->output_port(0))},
      {x, y}, "floor_mod");
  testing::run_on_thread_counts(
      model,
      {core::tensor_handle_wrap_memory(core::element_type_i64, s, a.data()),
       core::tensor_handle_wrap_memory(core::element_type_i64, s, b.data())},
      "i64 floor_mod", [&](const tensor_list& out, int threads) {
        const auto* got = static_cast<const std::int64_t*>(core::tensor_handle_data(out[0]));
        for (std::size_t i = 0; i < want.size(); ++i)
          EXPECT_EQ(got[i], want[i]) << a[i] << " mod " << b[i] << " on " << threads;
      });
  b[5] = 0;
  const auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  tensor_list outputs(1);
  EXPECT_THROW(plan->run(workspace,
                         {core::tensor_handle_wrap_memory(core::element_type_i64, s, a.data()),
                          core::tensor_handle_wrap_memory(core::element_type_i64, s, b.data())},
                         outputs),
               std::exception);
}

TEST(ElementFunctionKernels, LogicalOperationsOfBroadcastBooleans) {
  // Any byte but 0 is true: 2 and 255 among them.
  const core::static_shape a_shape{2, 3, 5}, b_shape{3, 1};
  const std::vector<std::uint8_t> a = [] {
    std::vector<std::uint8_t> v(30);
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<std::uint8_t>(i % 4 == 0 ? 0 : i % 4 == 1 ? 1 : i % 4 == 2 ? 2 : 255);
    return v;
  }();
  const std::vector<std::uint8_t> b{0, 1, 7};
  struct logical_case {
    const char* name;
    graph::output_port (*build)(const graph::output_port&, const graph::output_port&);
    bool (*truth)(bool, bool);
  } cases[] = {
      {"and",
       [](const graph::output_port& x, const graph::output_port& y) {
         return ops::make_logical_and_op(x, y)->output_port(0);
       },
       [](bool x, bool y) { return x && y; }},
      {"or",
       [](const graph::output_port& x, const graph::output_port& y) {
         return ops::make_logical_or_op(x, y)->output_port(0);
       },
       [](bool x, bool y) { return x || y; }},
      {"xor",
       [](const graph::output_port& x, const graph::output_port& y) {
         return ops::make_logical_xor_op(x, y)->output_port(0);
       },
       [](bool x, bool y) { return x != y; }},
  };
  for (const logical_case& c : cases) {
    auto x = graph::make_graph_input_node(core::element_type_boolean,
                                          core::partial_shape_from_static_shape(a_shape));
    auto y = graph::make_graph_input_node(core::element_type_boolean,
                                          core::partial_shape_from_static_shape(b_shape));
    const auto model = graph::model::construct_results_parameters(
        {graph::make_result_node(c.build(x->output_port(0), y->output_port(0)))}, {x, y}, "logical");
    std::vector<std::uint8_t> left = a, right = b;
    testing::run_on_thread_counts(
        model,
        {core::tensor_handle_wrap_memory(core::element_type_boolean, a_shape, left.data()),
         core::tensor_handle_wrap_memory(core::element_type_boolean, b_shape, right.data())},
        c.name, [&](const tensor_list& out, int) {
          const auto* got = static_cast<const std::uint8_t*>(core::tensor_handle_data(out[0]));
          for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(got[i], c.truth(a[i] != 0, b[i / 5 % 3] != 0) ? 1 : 0) << c.name << " at " << i;
        });
  }
}

}  // namespace
}  // namespace inferium::compute
