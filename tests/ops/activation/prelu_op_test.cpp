/*
 * Evaluates the prelu node on small tensors to pin down how slopes are matched to data, then
 * checks which shapes are refused. A shared helper builds the node from static shapes and runs it,
 * while the refusal cases build theirs by hand to separate failures at construction from failures
 * at evaluation.
 */
#include "inferium/ops/activation/prelu_op.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::evaluate;
using testing::input_of;
using testing::tensor_of;
using testing::values_of;

// Both inputs get the same element type; each value list must fill its shape.
template <typename T>
std::vector<T> rectify(core::element_type t, const core::static_shape& ds, const std::vector<T>& data,
                       const core::static_shape& ss, const std::vector<T>& slope) {
  const prelu_op op(input_of(t, core::partial_shape_from_static_shape(ds)),
                    input_of(t, core::partial_shape_from_static_shape(ss)));
  return values_of<T>(evaluate(op, t, {tensor_of<T>(t, ds, data), tensor_of<T>(t, ss, slope)}));
}

TEST(Prelu, AChannelVectorAppliesAlongAxisOneElseSlopesBroadcast) {
  const std::vector<float> data{-1, 2, -1, 2, -1, 2};
  const std::vector<float> per_channel =
      rectify<float>(core::element_type_f32, {1, 3, 2}, data, {3}, {0.1f, 0.2f, 0.3f});
  const float slope[] = {0.1f, 0.2f, 0.3f};
  for (int c = 0; c < 3; ++c) {
    // With shape {1,3,2}, channel c owns elements 2c and 2c + 1, and just the first of each pair
    // is negative.
    EXPECT_EQ(per_channel[c * 2], -1.0f * slope[c]) << c;
    EXPECT_EQ(per_channel[c * 2 + 1], 2.0f) << c;
  }
  // A slope as long as the last axis but not the channel axis broadcasts numpy-style.
  const std::vector<float> last = rectify<float>(core::element_type_f32, {1, 3, 2}, data, {2}, {0.5f, 0.25f});
  // The slope now follows the last axis, so each negative element meets 0.5, while 0.25 falls on
  // positive ones and leaves no trace.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(last[c * 2], -0.5f);
  EXPECT_EQ(rectify<float>(core::element_type_f32, {2}, {-2, 5}, {2}, {0.5f, 0.5f}),
            (std::vector<float>{-1, 5}));
  // The product -200 does not fit in i8 and wraps to -200 + 256 = 56.
  EXPECT_EQ(rectify<std::int8_t>(core::element_type_i8, {1}, {-100}, {1}, {2}), std::vector<std::int8_t>{56});
}

// A slope whose broadcast would outgrow the data is refused instead of written past the output.
TEST(Prelu, ASlopeThatWouldWidenTheDataIsRefused) {
  EXPECT_THROW(prelu_op(input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 1})),
                        input_of(core::element_type_f32, core::partial_shape_from_lengths({4, 3}))),
               std::exception);
  // The unknown first dimension lets construction pass, so the evaluation has to refuse: two data
  // elements cannot hold a result shaped by twelve slopes.
  const prelu_op dynamic(input_of(core::element_type_f32, core::partial_shape_from_text("[?,1]")),
                         input_of(core::element_type_f32, core::partial_shape_from_lengths({4, 3})));
  EXPECT_THROW(evaluate(dynamic, core::element_type_f32,
                        {tensor_of<float>(core::element_type_f32, {2, 1}, {-1, -1}),
                         tensor_of<float>(core::element_type_f32, {4, 3}, std::vector<float>(12, 1))}),
               core::check_failure_error);
  EXPECT_TRUE(dynamic.has_evaluate());
  // A copy needs both data and slope; one input is refused.
  EXPECT_THROW(
      dynamic.clone_on_inputs({input_of(core::element_type_f32, core::partial_shape_from_lengths({1}))}),
      core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
