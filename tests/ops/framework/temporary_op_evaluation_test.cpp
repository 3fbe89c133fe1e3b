/*
 * Checks two helpers that work directly on tensor handles: one evaluates a two-input comparison,
 * the other reduces a boolean tensor to a single answer. The first test chains them, passing the
 * comparison's result to the reduction.
 */
#include "inferium/ops/framework/temporary_op_evaluation.hpp"

#include <gtest/gtest.h>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

TEST(TemporaryOpEvaluationTest, ComparisonBroadcastsAScalar) {
  const core::tensor_handle a = tensor_of<float>(core::element_type_f32, {2, 3}, {-1, 0, 2, 3, -0.5f, 7});
  const core::tensor_handle zero = tensor_of<float>(core::element_type_f32, {}, {0});
  // The expected bytes are those of a[i] >= 0 with the rank-zero tensor spread over all six
  // elements: 0 against 0 gives 1, while -0.5 gives 0.
  const core::tensor_handle result = evaluate_temporary_binary_op(a, zero);
  ASSERT_FALSE(core::handle_is_null(result));
  EXPECT_EQ(core::tensor_handle_shape(result), (core::static_shape{2, 3}));
  EXPECT_EQ(values_of<std::uint8_t>(result), (std::vector<std::uint8_t>{0, 1, 1, 1, 0, 1}));
  EXPECT_TRUE(core::handle_is_null(evaluate_temporary_binary_op(core::tensor_handle{}, zero)));
  EXPECT_FALSE(all_elements_true(result));
}

TEST(TemporaryOpEvaluationTest, AllElementsTrue) {
  const auto b = core::element_type_boolean;
  EXPECT_FALSE(all_elements_true(tensor_of<std::uint8_t>(b, {2}, {1, 0})));
  EXPECT_TRUE(all_elements_true(tensor_of<std::uint8_t>(b, {2}, {1, 1})));
  EXPECT_TRUE(all_elements_true(tensor_of<std::uint8_t>(b, {2, 2}, {1, 1, 1, 1})));
  EXPECT_TRUE(all_elements_true(tensor_of<std::uint8_t>(b, {}, {1})));
  EXPECT_FALSE(all_elements_true(tensor_of<std::uint8_t>(b, {}, {0})));
  // A null handle counts as false, and so does a 32-bit integer 1 below: just boolean tensors can
  // give true.
  EXPECT_FALSE(all_elements_true(core::tensor_handle{}));
  EXPECT_FALSE(all_elements_true(tensor_of<std::int32_t>(core::element_type_i32, {1}, {1})));
  flagged_tensor flagged(tensor_of<std::uint8_t>(b, {1}, {1}));
  EXPECT_TRUE(flagged.flag);
  flagged.set_flag(false);
  EXPECT_FALSE(flagged.flag);
}

}  // namespace
}  // namespace inferium::ops
