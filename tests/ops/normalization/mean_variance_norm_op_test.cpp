/*
 * Runs mean-variance normalization on small host tensors and compares the results with
 * hand-computed means and deviations, then checks how axes are validated. The evaluation tests go
 * through one helper that builds the op, evaluates it and returns the output values. A second op
 * form takes its axes as an attribute instead of an input, and the last test covers how that set
 * is filled, copied and reported.
 */
#include "inferium/ops/normalization/mean_variance_norm_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_of;
using testing::values_of;

// The axes are passed twice: their count gives the static length of the second input at
// construction, and their values arrive as a tensor at evaluation. A false result is recorded as a
// failure but does not stop the helper, whereas exceptions pass through to the caller, which the
// bad-axes test relies on.
std::vector<float> normalise(const core::static_shape& shape, const std::vector<float>& data,
                             const std::vector<std::int64_t>& axes, bool scale, float epsilon,
                             epsilon_placement placement = epsilon_placement::inside_sqrt) {
  const mean_variance_norm_op op(
      input_of(core::element_type_f32, core::partial_shape_from_static_shape(shape)),
      input_of(core::element_type_i64,
               core::partial_shape_from_lengths({static_cast<std::int64_t>(axes.size())})),
      scale, epsilon, placement);
  // The output begins with an empty shape, so evaluation itself has to give it the shape of the
  // data; a caller that passes {4} expects four values back.
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  EXPECT_TRUE(
      op.evaluate_on_host(outputs, {tensor_of<float>(core::element_type_f32, shape, data),
                                    tensor_of<std::int64_t>(core::element_type_i64, {axes.size()}, axes)}));
  return values_of<float>(outputs[0]);
}

TEST(MeanVarianceNorm, CentresAndScalesOverTheAxes) {
  EXPECT_EQ(normalise({4}, {1, 2, 3, 4}, {0}, false, 0), (std::vector<float>{-1.5f, -0.5f, 0.5f, 1.5f}));
  const std::vector<float> scaled = normalise({4}, {1, 2, 3, 4}, {0}, true, 0);
  // The variance divides by the element count, not by one less: (2.25 + 0.25 + 0.25 + 2.25) / 4 =
  // 1.25.
  const double sd = std::sqrt(1.25);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(scaled[i], (i + 1 - 2.5) / sd, 1e-6);
  // Epsilon 1 inside the root gives the denominator 1.5, outside sqrt(1.25) + 1.
  EXPECT_NEAR(normalise({4}, {1, 2, 3, 4}, {0}, true, 1)[0], -1.5 / 1.5, 1e-6);
  // Here the denominator is about 1.118 + 1 = 2.118, so the first value is about -0.708 instead of
  // -1.
  EXPECT_NEAR(normalise({4}, {1, 2, 3, 4}, {0}, true, 1, epsilon_placement::outside_sqrt)[0], -1.5 / (sd + 1),
              1e-6);
  // Axis -1 of a rank-3 tensor; a repeated axis counts once.
  std::vector<float> data(12);
  // Squares give every pair its own mean, such as 0.5 for (0, 1) and 6.5 for (4, 9), so a wrong
  // grouping would show up.
  for (int i = 0; i < 12; ++i) data[i] = static_cast<float>(i * i);
  const std::vector<float> last = normalise({2, 3, 2}, data, {-1}, false, 0);
  // The last axis has length 2 and varies fastest, so group g holds the elements 2g and 2g + 1.
  for (int g = 0; g < 6; ++g) {
    const float mean = (data[2 * g] + data[2 * g + 1]) / 2;
    EXPECT_EQ(last[2 * g], data[2 * g] - mean) << g;
  }
  EXPECT_EQ(normalise({2, 3, 2}, data, {1, 1}, false, 0), normalise({2, 3, 2}, data, {1}, false, 0));
  // No axis: every element is its own group.
  EXPECT_EQ(normalise({3}, {5, 6, 7}, {}, false, 0), (std::vector<float>{0, 0, 0}));
  // A group with an infinity sums plainly.
  EXPECT_TRUE(std::isnan(normalise({2}, {std::numeric_limits<float>::infinity(), 1}, {0}, false, 0)[0]));
}

// Axes outside the rank are refused instead of indexing past the data; an empty tensor writes
// nothing; an f32 axes tensor is an error.
TEST(MeanVarianceNorm, BadAxesAndEmptyDataAreSafe) {
  // A rank of 1 allows the axes -1 and 0, so 3 and -2 lie beyond either end.
  EXPECT_THROW(normalise({4}, {1, 2, 3, 4}, {3}, false, 0), core::check_failure_error);
  EXPECT_THROW(normalise({4}, {1, 2, 3, 4}, {-2}, false, 0), core::check_failure_error);
  EXPECT_TRUE(normalise({0, 3}, {}, {1}, true, 0).empty());
  // Construction accepts the f32 axes input; the error is raised when the op is evaluated, which
  // is why the constructor stands outside the throw check.
  const mean_variance_norm_op op(input_of(core::element_type_f32, core::partial_shape_from_lengths({2})),
                                 input_of(core::element_type_f32, core::partial_shape_from_lengths({1})),
                                 false, 0, epsilon_placement::inside_sqrt);
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  EXPECT_THROW(op.evaluate_on_host(outputs, {tensor_of<float>(core::element_type_f32, {2}, {1, 2}),
                                             tensor_of<float>(core::element_type_f32, {1}, {0})}),
               core::general_error);
}

TEST(MeanVarianceNorm, ValidationOfTheAxesInput) {
  auto make = [](const char* data, const char* axes) {
    return mean_variance_norm_op(input_of(core::element_type_f32, core::partial_shape_from_text(data)),
                                 input_of(core::element_type_i64, core::partial_shape_from_text(axes)), false,
                                 0, epsilon_placement::inside_sqrt);
  };
  // The axes input must be a list: a scalar and a matrix are both refused. Its length may equal
  // the data rank, here 4, but not exceed it, so 5 fails even though the axis values are unknown.
  EXPECT_THROW(make("[1,2,3,4]", "[]"), std::exception);
  EXPECT_THROW(make("[1,2,3,4]", "[1,2]"), std::exception);
  EXPECT_THROW(make("[1,2,3,4]", "[5]"), std::exception);
  EXPECT_NO_THROW(make("[1,2,3,4]", "[4]"));
}

TEST(MeanVarianceNorm, AttributeAxesFillFromTheRank) {
  const mean_variance_norm_attr_axes_op empty(
      input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 3, 4, 5})), {}, false, 1e-9);
  // An empty axis set on rank 4 becomes {2, 3}, which leaves out axes 0 and 1.
  EXPECT_EQ(empty.normalized_axes(), (std::set<std::uint64_t>{2, 3}));
  EXPECT_FALSE(empty.includes_channel_axis());
  const mean_variance_norm_attr_axes_op channel(
      input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 3})), {0, 1}, true, 0);
  EXPECT_TRUE(channel.includes_channel_axis());
  const mean_variance_norm_attr_axes_op dynamic(
      input_of(core::element_type_f32, core::partial_shape_make_dynamic()), {}, false, 0);
  // Without a known rank there is nothing to fill from, so the set stays empty.
  EXPECT_TRUE(dynamic.normalized_axes().empty());
  const auto copy = std::dynamic_pointer_cast<mean_variance_norm_attr_axes_op>(empty.clone_on_inputs(
      {input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 3, 4, 5}))}));
  ASSERT_NE(copy, nullptr);
  // The clone receives the data input alone; the axes travel with the node as an attribute.
  EXPECT_EQ(copy->normalized_axes(), empty.normalized_axes());
  EXPECT_EQ(core::enum_value_from_name(epsilon_placement_names(), "OUTSIDE_SQRT"), 1);
}

}  // namespace
}  // namespace inferium::ops
