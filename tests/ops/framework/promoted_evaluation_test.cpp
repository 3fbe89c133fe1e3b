#include "inferium/ops/framework/promoted_evaluation.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/element_wise_test_support.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/comparison/less_op.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

TEST(PromotedEvaluationTest, RunsOnlyWhereASixteenBitFloatIsInvolved) {
  EXPECT_TRUE(promotion_element_types_contains(core::element_type_f16));
  EXPECT_TRUE(promotion_element_types_contains(core::element_type_bf16));
  EXPECT_FALSE(promotion_element_types_contains(core::element_type_f32));
  EXPECT_FALSE(promotion_element_types_contains(core::element_type_f8e5m2));

  const less_op less;
  graph::tensor_list outputs{testing::tensor_of<std::uint8_t>(core::element_type_boolean, {}, {})};
  EXPECT_FALSE(evaluate_with_promoted_types(less, outputs,
                                            {tensor_of<double>(core::element_type_f64, {1}, {1}),
                                             tensor_of<double>(core::element_type_f64, {1}, {2})}));

  // Brain floats 1.0 and 2.0 compared in 32-bit float; the boolean output is written directly.
  EXPECT_TRUE(evaluate_with_promoted_types(
      less, outputs,
      {tensor_of<std::uint16_t>(core::element_type_bf16, {2}, {0x3f80, 0x4000}),
       tensor_of<std::uint16_t>(core::element_type_bf16, {2}, {0x4000, 0x3f80})}));
  EXPECT_EQ(values_of<std::uint8_t>(outputs[0]), (std::vector<std::uint8_t>{1, 0}));

  // Conversions are never evaluated here.
  const element_type_conversion_op conversion;
  graph::tensor_list converted{testing::tensor_of<std::uint16_t>(core::element_type_f16, {1}, {0})};
  EXPECT_FALSE(evaluate_with_promoted_types(
      conversion, converted, {tensor_of<std::uint16_t>(core::element_type_f16, {1}, {0x3c00})}));
}

TEST(PromotedEvaluationTest, TensorConversionChecksThePair) {
  const core::tensor_handle half =
      testing::tensor_of<std::uint16_t>(core::element_type_f16, {3}, {0x3c00, 0xc000, 0x7e00});
  const core::tensor_handle wide = tensor_of<float>(core::element_type_f32, {}, {});
  convert_tensor_element_type(half, wide);
  const std::vector<float> got = testing::values_of<float>(wide);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], 1.0f);
  EXPECT_EQ(got[1], -2.0f);
  EXPECT_TRUE(std::isnan(got[2]));
  const core::tensor_handle text =
      core::tensor_handle_allocate(core::element_type_string, {3}, core::make_default_allocator());
  EXPECT_THROW(convert_tensor_element_type(half, text), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
