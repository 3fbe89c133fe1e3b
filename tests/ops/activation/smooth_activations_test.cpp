// Softplus, softsign and swish against long double references.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inferium/core/float16.hpp"
#include "inferium/ops/activation/log_one_plus_exp_op.hpp"
#include "inferium/ops/activation/ratio_to_one_plus_abs_op.hpp"
#include "inferium/ops/activation/sigmoid_weighted_activation_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

const float inf = std::numeric_limits<float>::infinity();
const float nan_value = std::numeric_limits<float>::quiet_NaN();

// |got - want| within `ulps` units in the last place of float at want.
void expect_close_f32(float got, long double want, int ulps = 2) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << got;
    return;
  }
  if (std::isinf(want)) {
    EXPECT_EQ(got, static_cast<float>(want));
    return;
  }
  const auto w = static_cast<float>(want);
  const long double step = std::nextafter(std::fabs(w), inf) - std::fabs(w);
  EXPECT_LE(std::fabs(static_cast<long double>(got) - want), ulps * step) << "got " << got << " want " << w;
}

TEST(LogOnePlusExpTest, ValuesAgainstReference) {
  const std::vector<float> x{0.0f,  1.0f,   -1.0f,   5.5f, -20.0f, 30.0f,    88.0f,
                             88.8f, 100.0f, -100.0f, -inf, inf,    nan_value};
  log_one_plus_exp_op node(input_of(core::element_type_f32, ps("[13]")));
  const std::vector<float> y =
      values_of<float>(evaluate(node, core::element_type_f32, {tensor_of(core::element_type_f32, {13}, x)}));
  for (std::size_t i = 0; i < x.size(); ++i) {
    SCOPED_TRACE(x[i]);
    const long double t = std::log(static_cast<long double>(std::numeric_limits<float>::max()));
    long double want;
    if (std::isnan(x[i]) || x[i] >= t) {
      want = x[i];
    } else {
      want = std::log1p(std::exp(static_cast<long double>(x[i])));
    }
    // Single-precision 1 + e^x loses everything below the rounding step of 1.
    if (x[i] == -20.0f || x[i] == -100.0f || x[i] == -inf) {
      EXPECT_EQ(y[i], 0.0f);
      continue;
    }
    expect_close_f32(y[i], want, 4);
  }
  EXPECT_EQ(y[8], 100.0f);
}

TEST(LogOnePlusExpTest, TypesAndErrors) {
  EXPECT_THROW(log_one_plus_exp_op(input_of(core::element_type_i32, ps("[2]"))), core::general_error);
  log_one_plus_exp_op dynamic(input_of(core::element_type_dynamic, ps("[2]")));
  EXPECT_EQ(dynamic.output_element_type(0), core::element_type_dynamic);
  log_one_plus_exp_op half(input_of(core::element_type_f16, ps("[2]")));
  EXPECT_TRUE(half.has_evaluate());
  bool ok = false;
  const std::vector<std::uint16_t> got = values_of<std::uint16_t>(
      evaluate(half, core::element_type_f16,
               {tensor_of<std::uint16_t>(core::element_type_f16, {2},
                                         {core::f32_to_f16(0.0f), core::f32_to_f16(2.0f)})},
               &ok));
  ASSERT_TRUE(ok);
  EXPECT_NEAR(core::f16_to_f32(got[0]), std::log(2.0), 1e-3);
  EXPECT_NEAR(core::f16_to_f32(got[1]), std::log1p(std::exp(2.0)), 2e-3);
  log_one_plus_exp_op node(input_of(core::element_type_f32, ps("[1]")));
  const core::tensor_handle one = tensor_of<float>(core::element_type_f32, {1}, {1.0f});
  EXPECT_THROW(evaluate(node, core::element_type_f32, {one, one}), core::general_error);
  graph::tensor_list none;
  EXPECT_THROW(node.evaluate_on_host(none, {one}), core::general_error);
  const graph::node_ptr copy = node.clone_on_inputs({input_of(core::element_type_f64, ps("[3]"))});
  EXPECT_EQ(copy->output_element_type(0), core::element_type_f64);
  EXPECT_THROW(node.clone_on_inputs({}), core::general_error);
}

TEST(RatioToOnePlusAbsTest, ValuesAgainstReference) {
  const std::vector<float> x{0.0f, -0.0f, 3.0f, -1.0f, 1e-30f, -7.25f, 1e30f, inf, nan_value};
  ratio_to_one_plus_abs_op node(input_of(core::element_type_f32, ps("[9]")));
  const std::vector<float> y =
      values_of<float>(evaluate(node, core::element_type_f32, {tensor_of(core::element_type_f32, {9}, x)}));
  for (std::size_t i = 0; i + 2 < x.size(); ++i) {
    const long double v = x[i];
    expect_close_f32(y[i], v / (1.0L + std::fabs(v)), 1);
  }
  EXPECT_EQ(y[2], 0.75f);
  EXPECT_EQ(y[3], -0.5f);
  EXPECT_TRUE(std::signbit(y[1]));
  EXPECT_FALSE(std::signbit(y[0]));
  EXPECT_TRUE(std::isnan(y[7]));  // infinity / infinity
  EXPECT_TRUE(std::isnan(y[8]));

  const std::vector<double> xd{0.1, -123.5, 1e300};
  ratio_to_one_plus_abs_op wide(input_of(core::element_type_f64, ps("[3]")));
  const std::vector<double> yd =
      values_of<double>(evaluate(wide, core::element_type_f64, {tensor_of(core::element_type_f64, {3}, xd)}));
  for (std::size_t i = 0; i < xd.size(); ++i) {
    const long double v = xd[i];
    EXPECT_NEAR(yd[i], v / (1.0L + std::fabs(v)), 2e-16L);
  }
}

TEST(RatioToOnePlusAbsTest, TypesAndErrors) {
  EXPECT_THROW(ratio_to_one_plus_abs_op(input_of(core::element_type_i64, ps("[2]"))), core::general_error);
  EXPECT_THROW(ratio_to_one_plus_abs_op(input_of(core::element_type_boolean, ps("[2]"))),
               core::general_error);
  ratio_to_one_plus_abs_op half(input_of(core::element_type_bf16, ps("[1]")));
  EXPECT_TRUE(half.has_evaluate());
  bool ok = false;
  const std::vector<std::uint16_t> got = values_of<std::uint16_t>(evaluate(
      half, core::element_type_bf16, {tensor_of<std::uint16_t>(core::element_type_bf16, {1}, {0x4040})},
      &ok));  // 3.0
  ASSERT_TRUE(ok);
  EXPECT_EQ(core::bf16_to_f32(got[0]), 0.75f);
  // An empty tensor gives an empty output.
  ratio_to_one_plus_abs_op node(input_of(core::element_type_f32, ps("[0,4]")));
  const core::tensor_handle empty =
      evaluate(node, core::element_type_f32, {tensor_of<float>(core::element_type_f32, {0, 4}, {})}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(core::tensor_handle_shape(empty), (core::static_shape{0, 4}));
}

// The exponential is taken in single precision, so beyond the f32 range it is infinite and the
// quotient a zero of x's sign.
long double reference_swish(long double x, long double beta) {
  const long double e = std::exp(-beta * x);
  if (e > std::numeric_limits<float>::max()) return x < 0 ? -0.0L : 0.0L;
  return x / (1.0L + e);
}

TEST(SigmoidWeightedActivationTest, ValuesAgainstReference) {
  const std::vector<float> x{0.0f, 1.0f, -1.0f, 4.5f, -6.0f, 40.0f, -40.0f, 0.001f};
  const core::tensor_handle data = tensor_of(core::element_type_f32, {8}, x);
  sigmoid_weighted_activation_op one_input(input_of(core::element_type_f32, ps("[8]")));
  const std::vector<float> y = values_of<float>(evaluate(one_input, core::element_type_f32, {data}));
  for (std::size_t i = 0; i < x.size(); ++i) expect_close_f32(y[i], reference_swish(x[i], 1.0L), 2);
  EXPECT_NEAR(y[1], 0.7310586f, 1e-7f);
  EXPECT_LT(y[6], 0.0f);

  for (const float beta : {0.0f, 0.5f, 2.25f, -1.0f}) {
    sigmoid_weighted_activation_op node(input_of(core::element_type_f32, ps("[8]")),
                                        input_of(core::element_type_f32, ps("[]")));
    const std::vector<float> yb = values_of<float>(
        evaluate(node, core::element_type_f32, {data, tensor_of<float>(core::element_type_f32, {}, {beta})}));
    for (std::size_t i = 0; i < x.size(); ++i) {
      SCOPED_TRACE(beta);
      expect_close_f32(yb[i], reference_swish(x[i], beta), 2);
      if (beta == 0.0f) {
        EXPECT_EQ(yb[i], x[i] / 2);
      }
    }
  }
}

TEST(SigmoidWeightedActivationTest, Validation) {
  const auto f32 = core::element_type_f32;
  EXPECT_THROW(sigmoid_weighted_activation_op(input_of(core::element_type_i32, ps("[2]"))),
               core::general_error);
  EXPECT_THROW(sigmoid_weighted_activation_op(input_of(f32, ps("[2]")), input_of(f32, ps("[1]"))),
               core::general_error);
  EXPECT_THROW(
      sigmoid_weighted_activation_op(input_of(f32, ps("[2]")), input_of(core::element_type_f16, ps("[]"))),
      core::general_error);
  EXPECT_THROW(sigmoid_weighted_activation_op(input_of(f32, ps("[2]")),
                                              input_of(core::element_type_dynamic, ps("[]"))),
               core::general_error);
  sigmoid_weighted_activation_op unknown_rank(input_of(f32, ps("[2,?]")), input_of(f32, ps("...")));
  EXPECT_EQ(core::partial_shape_to_text(unknown_rank.output_partial_shape(0)), "[2,?]");
  EXPECT_NO_THROW(sigmoid_weighted_activation_op(input_of(core::element_type_f16, ps("[2]"))));

  // Copies: one port, two or more ports, none.
  EXPECT_EQ(unknown_rank.clone_on_inputs({input_of(f32, ps("[3]"))})->input_count(), 1u);
  EXPECT_EQ(unknown_rank
                .clone_on_inputs({input_of(f32, ps("[3]")), input_of(f32, ps("[]")), input_of(f32, ps("[]"))})
                ->input_count(),
            2u);
  EXPECT_THROW(unknown_rank.clone_on_inputs({}), std::out_of_range);
}

TEST(SigmoidWeightedActivationTest, EvaluationErrorsAndPromotion) {
  const auto f32 = core::element_type_f32;
  sigmoid_weighted_activation_op node(input_of(f32, ps("[2]")), input_of(f32, ps("...")));
  const core::tensor_handle data = tensor_of<float>(f32, {2}, {1.0f, 2.0f});
  // A beta tensor of unknown rank may arrive empty: refused, never read.
  EXPECT_THROW(evaluate(node, f32, {data, tensor_of<float>(f32, {0}, {})}), core::general_error);
  EXPECT_THROW(evaluate(node, f32, {data, data, data}), core::general_error);
  EXPECT_THROW(evaluate(node, f32, {}), core::general_error);
  // A beta of the wrong type fails in its typed access.
  EXPECT_THROW(evaluate(node, f32, {data, tensor_of<double>(core::element_type_f64, {}, {1.0})}),
               core::general_error);

  sigmoid_weighted_activation_op half(input_of(core::element_type_f16, ps("[1]")),
                                      input_of(core::element_type_f16, ps("[]")));
  EXPECT_TRUE(half.has_evaluate());
  bool ok = false;
  const std::vector<std::uint16_t> got = values_of<std::uint16_t>(
      evaluate(half, core::element_type_f16,
               {tensor_of<std::uint16_t>(core::element_type_f16, {1}, {core::f32_to_f16(2.0f)}),
                tensor_of<std::uint16_t>(core::element_type_f16, {}, {core::f32_to_f16(0.5f)})},
               &ok));
  ASSERT_TRUE(ok);
  EXPECT_NEAR(core::f16_to_f32(got[0]), static_cast<double>(reference_swish(2.0L, 0.5L)), 2e-3);
  sigmoid_weighted_activation_op wide(input_of(core::element_type_f64, ps("[1]")));
  EXPECT_FALSE(wide.has_evaluate());
  evaluate(wide, core::element_type_f64, {tensor_of<double>(core::element_type_f64, {1}, {1.0})}, &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace inferium::ops
