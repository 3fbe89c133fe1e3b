// Host evaluation of the Gaussian error linear activation against values computed with the
// Python math module in double precision and rounded to f32.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v7.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The order matters: both expected lists below are matched to these inputs by index, and the nine
// values fill the [3,3] tensor.
const std::vector<float> inputs{0.0f, 1.0f, -1.0f, 2.5f, -3.0f, 10.0f, -10.0f, 0.1f, -0.5f};

TEST(GaussianErrorLinearEvaluationTest, BothFormsMatchTheDoublePrecisionReference) {
  struct row {
    gaussian_error_linear_mode mode;
    std::vector<float> expected;
  };
  // The rows differ by more than the tolerance, so a node that ignored its mode would fail: at
  // input 1 they are about 1.5e-4 apart, while the check allows about 1.7e-7.
  const row rows[] = {
      {gaussian_error_linear_mode::error_function,
       {0.0f, 0.8413447737693787f, -0.15865525603294373f, 2.48447585105896f, -0.004049694165587425f, 10.0f,
        -0.0f, 0.05398278310894966f, -0.1542687714099884f}},
      {gaussian_error_linear_mode::tanh_approximation,
       {0.0f, 0.8411920070648193f, -0.15880800783634186f, 2.4849157333374023f, -0.003637392073869705f, 10.0f,
        -0.0f, 0.053982749581336975f, -0.1542859971523285f}},
  };
  for (const auto& r : rows) {
    gaussian_error_linear_op_v7 node(input_of(core::element_type_f32, core::partial_shape_from_text("[3,3]")),
                                     r.mode);
    EXPECT_TRUE(node.has_evaluate());
    bool ok = false;
    const core::tensor_handle out =
        evaluate(node, core::element_type_f32, {tensor_of(core::element_type_f32, {3, 3}, inputs)}, &ok);
    // Stops here on failure, because the output values mean nothing unless the evaluation reported
    // success.
    ASSERT_TRUE(ok);
    // The parentheses around the shape keep the macro from splitting it at the comma.
    EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{3, 3}));
    const auto got = values_of<float>(out);
    // The slack grows with the expected value, about 5e-7 at 2.48. The added 1e-12 keeps it above
    // zero where zero is expected, as at input -10, whose true result is near -7.6e-23.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // One rounding step of f32 at most between the library's erf/tanh and the reference.
      EXPECT_NEAR(got[i], r.expected[i], std::fabs(r.expected[i]) * 2e-7f + 1e-12f)
          << int(r.mode) << " at " << inputs[i];
    }
  }
}

TEST(GaussianErrorLinearEvaluationTest, HalfPrecisionGoesThroughTheFallbackAndOthersDoNotEvaluate) {
  gaussian_error_linear_op_v7 half(input_of(core::element_type_f16, core::partial_shape_from_text("[2]")),
                                   gaussian_error_linear_mode::error_function);
  EXPECT_TRUE(half.has_evaluate());
  bool ok = false;
  // The f16 tensors travel as raw 16-bit patterns, so values are converted on the way in and on
  // the way out.
  const auto got = values_of<std::uint16_t>(
      evaluate(half, core::element_type_f16,
               {tensor_of<std::uint16_t>(core::element_type_f16, {2},
                                         {core::f32_to_f16(1.0f), core::f32_to_f16(-1.0f)})},
               &ok));
  ASSERT_TRUE(ok);
  // Between 0.5 and 1 neighbouring f16 values are about 4.9e-4 apart, so 1e-3 allows roughly two
  // steps.
  EXPECT_NEAR(core::f16_to_f32(got[0]), 0.8413447737693787, 1e-3);
  EXPECT_NEAR(core::f16_to_f32(got[1]), -0.15865525603294373, 1e-3);
  gaussian_error_linear_op_v7 wide(input_of(core::element_type_f64, core::partial_shape_from_text("[2]")),
                                   gaussian_error_linear_mode::error_function);
  // An f64 node can be built, yet it reports that it cannot be evaluated.
  EXPECT_FALSE(wide.has_evaluate());
}

TEST(GaussianErrorLinearEvaluationTest, TensorCountsAreChecked) {
  gaussian_error_linear_op_v7 node(input_of(core::element_type_f32, core::partial_shape_from_text("[1]")),
                                   gaussian_error_linear_mode::error_function);
  const core::tensor_handle one = tensor_of<float>(core::element_type_f32, {1}, {1.0f});
  EXPECT_THROW(evaluate(node, core::element_type_f32, {one, one}), core::general_error);
  // The helper takes no output list, so the empty one has to be passed to the node directly.
  graph::tensor_list none;
  EXPECT_THROW(node.evaluate_on_host(none, {one}), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
