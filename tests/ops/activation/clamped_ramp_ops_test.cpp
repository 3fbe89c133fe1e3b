// The ramp activations and the identity shape node.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/shape/identity_shape_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

const core::element_type f32 = core::element_type_f32;

// Independent references in double precision, rounded once.
double hard_sigmoid_reference(double x) { return std::min(std::max(x + 3.0, 0.0), 6.0) / 6.0; }
// The ramp is clamped before the product, so inputs at or below -3 give zero, those at or above 3
// give x, and 0.75 gives 0.75 * 3.75 / 6 = 0.46875.
double hard_swish_reference(double x) { return x * std::min(std::max(x + 3.0, 0.0), 6.0) / 6.0; }

// Evaluates one Op over x as a one-dimensional f32 tensor. Op must be constructible from a single
// input port.
template <typename Op>
std::vector<float> run(const std::vector<float>& x) {
  Op node(input_of(f32, core::partial_shape_from_lengths({static_cast<std::int64_t>(x.size())})));
  return values_of<float>(evaluate(node, f32, {tensor_of(f32, {x.size()}, x)}));
}

TEST(ClampedRampTest, ValuesAgainstReference) {
  const std::vector<float> x{-4.0f, -3.0f, -1.5f, 0.0f, 0.75f, 2.9f, 3.0f, 10.0f};
  const std::vector<float> y = run<clamped_ramp_op>(x);
  const std::vector<float> z = run<gated_clamped_ramp_op>(x);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The gated form gets ten times the slack because its results reach 10, where neighbouring f32
    // values lie about 9.5e-7 apart.
    EXPECT_NEAR(y[i], hard_sigmoid_reference(x[i]), 1e-7) << x[i];
    EXPECT_NEAR(z[i], hard_swish_reference(x[i]), 1e-6) << x[i];
  }
  EXPECT_EQ(y[3], 0.5f);
  EXPECT_EQ(z[7], 10.0f);
  // The product is -4 * 0, a negative zero, which EXPECT_EQ treats as equal to 0.
  EXPECT_EQ(z[0], 0.0f);
}

TEST(ClampedRampTest, SpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> y = run<clamped_ramp_op>({-inf, std::nanf(""), inf});
  EXPECT_EQ(y[0], 0.0f);
  // NaN has to come through, not be clamped to an end of the ramp.
  EXPECT_TRUE(std::isnan(y[1]));
  EXPECT_EQ(y[2], 1.0f);
}

TEST(ClampedRampTest, GroupingDoesNotMatter) {
  const std::vector<float> x{-2.5f, -0.1f, 0.3f, 1.7f, 5.5f};
  const std::vector<float> all = run<gated_clamped_ramp_op>(x);
  // Exact equality: an element must not round differently when it is evaluated alone instead of
  // among others.
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(all[i], run<gated_clamped_ramp_op>({x[i]})[0]);
}

TEST(ClampedRampTest, OnlyRealTypesAreEvaluated) {
  clamped_ramp_op node(input_of(core::element_type_i32, core::partial_shape_from_lengths({2})));
  // Starts as true, so the false below must have been written by the evaluation. Construction with
  // i32 is accepted.
  bool ok = true;
  evaluate(node, core::element_type_i32,
           {tensor_of(core::element_type_i32, {2}, std::vector<std::int32_t>{1, 2})}, &ok);
  EXPECT_FALSE(ok);
}

TEST(IdentityShapeTest, PassesTypeAndShape) {
  identity_shape_op node(input_of(core::element_type_i64, core::partial_shape_from_text("[2,?]")));
  EXPECT_EQ(node.output_element_type(0), core::element_type_i64);
  EXPECT_EQ(node.output_partial_shape(0), core::partial_shape_from_text("[2,?]"));
  auto made = identity_shape_op_default_factory();
  // Attaching two inputs must succeed, since it stands outside the expectation; the count is
  // refused at revalidation.
  made->set_input_sources({input_of(f32, core::partial_shape_from_lengths({1})),
                           input_of(f32, core::partial_shape_from_lengths({1}))});
  EXPECT_THROW(made->revalidate(), graph::node_check_error);
}

}  // namespace
}  // namespace inferium::ops
