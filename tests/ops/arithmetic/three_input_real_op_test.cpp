/*
 * Checks at construction and on copying that the three inputs must agree on a real element type,
 * while the output takes its shape from the first input alone.
 */
#include "inferium/ops/arithmetic/three_input_real_op.hpp"

#include <gtest/gtest.h>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

TEST(ThreeInputRealOpTest, TypesMergeAndTheFirstShapeReachesTheOutput) {
  auto in = [](core::element_type t, const char* s) { return input_of(t, core::partial_shape_from_text(s)); };
  const auto f32 = core::element_type_f32;
  // These shapes would not broadcast together, yet the node accepts them and reports [2,3].
  auto node = make_three_input_real_op(in(f32, "[2,3]"), in(f32, "[]"), in(f32, "[5,1,7]"));
  EXPECT_EQ(node->output_element_type(0), f32);
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[2,3]");
  // A dynamic type gives way to f16; if all three are dynamic, the output stays dynamic.
  auto half = make_three_input_real_op(in(core::element_type_dynamic, "[1]"),
                                       in(core::element_type_f16, "[1]"), in(core::element_type_f16, "[1]"));
  EXPECT_EQ(half->output_element_type(0), core::element_type_f16);
  const auto dyn = core::element_type_dynamic;
  EXPECT_EQ(make_three_input_real_op(in(dyn, "[1]"), in(dyn, "[1]"), in(dyn, "[1]"))->output_element_type(0),
            dyn);
  EXPECT_THROW(make_three_input_real_op(in(f32, "[1]"), in(core::element_type_f64, "[1]"), in(f32, "[1]")),
               core::general_error);
  const auto i32 = core::element_type_i32;
  // Agreement is not enough, because three i32 inputs are still refused.
  EXPECT_THROW(make_three_input_real_op(in(i32, "[1]"), in(i32, "[1]"), in(i32, "[1]")), core::general_error);
  // A copy needs three inputs, but their shapes may differ from the original's.
  EXPECT_THROW(node->clone_on_inputs({in(f32, "[1]"), in(f32, "[1]")}), core::general_error);
  EXPECT_NE(node->clone_on_inputs({in(f32, "[4]"), in(f32, "[1]"), in(f32, "[1]")}), nullptr);
}

}  // namespace
}  // namespace inferium::ops
