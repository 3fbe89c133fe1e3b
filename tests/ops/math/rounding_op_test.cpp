/*
 * Checks rounding nodes by building them over given element types and shapes, evaluating them on
 * small tensors and comparing the values under both tie rules. The float tests go through
 * round_values, which hides node construction and the success flag; the integer, boolean and half
 * precision tests build their own nodes. One test changes the thread's floating-point rounding
 * mode and has to put it back before it ends. The last test leaves values aside and covers the
 * mode attribute, copying onto new inputs and the type information.
 */
#include "inferium/ops/math/rounding_op.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "inferium/core/float16.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// The [?] shape leaves the length open, so the same node definition serves a vector of whatever
// size the caller passes.
std::vector<float> round_values(rounding_mode mode, const std::vector<float>& values) {
  const rounding_op node(input_of(core::element_type_f32, ps("[?]")), mode);
  bool ok = false;
  const core::tensor_handle out = evaluate(node, core::element_type_f32,
                                           {tensor_of(core::element_type_f32, {values.size()}, values)}, &ok);
  EXPECT_TRUE(ok);
  return values_of<float>(out);
}

TEST(RoundingOpTest, TiesTable) {
  const float inf = std::numeric_limits<float>::infinity();
  // Exact ties tell the modes apart: 2.5 goes to 2 when ties go to even and to 3 when they go away
  // from zero, while 2.6 gives 3 and -3.5 gives -4 under both.
  const std::vector<float> in{0.5f, 1.5f, 2.5f, -2.5f, -0.4f, 2.6f, -3.5f, inf, -inf};
  const std::vector<float> even = round_values(rounding_mode::ties_to_even, in);
  const std::vector<float> away = round_values(rounding_mode::ties_away_from_zero, in);
  EXPECT_EQ(even, (std::vector<float>{0.0f, 2.0f, 2.0f, -2.0f, -0.0f, 3.0f, -4.0f, inf, -inf}));
  EXPECT_EQ(away, (std::vector<float>{1.0f, 2.0f, 3.0f, -3.0f, -0.0f, 3.0f, -4.0f, inf, -inf}));
  // The vector comparison can't see the sign of a zero, because -0.0f == 0.0f, so the sign bit of
  // the rounded -0.4 is read separately.
  EXPECT_TRUE(std::signbit(even[4]));
  EXPECT_TRUE(std::signbit(away[4]));
  // NaN is unequal to itself and would fail inside the table, hence its own checks.
  EXPECT_TRUE(std::isnan(round_values(rounding_mode::ties_to_even, {std::nanf("")})[0]));
  EXPECT_TRUE(std::isnan(round_values(rounding_mode::ties_away_from_zero, {std::nanf("")})[0]));
}

TEST(RoundingOpTest, RestoresTheThreadRoundingMode) {
  // Rounding upward would turn 1.2 into 2, so getting 1 shows that the result does not follow the
  // mode set here.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  // Ties to even must still round to nearest, whatever mode the thread runs in.
  EXPECT_EQ(round_values(rounding_mode::ties_to_even, {2.5f, 1.2f}), (std::vector<float>{2.0f, 1.0f}));
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  // The mode belongs to the thread and outlives the test; left upward, it could change float
  // results in later tests of the same process.
  std::fesetround(FE_TONEAREST);
}

TEST(RoundingOpTest, IntegersAndBooleansAreCopied) {
  for (rounding_mode mode : {rounding_mode::ties_to_even, rounding_mode::ties_away_from_zero}) {
    const rounding_op node(input_of(core::element_type_i32, ps("[3]")), mode);
    EXPECT_EQ(node.output_element_type(0), core::element_type_i32);
    // 2147483647 has no exact float form and would become 2147483648 on the way through one, so
    // its return unchanged rules out a float conversion.
    const core::tensor_handle out =
        evaluate(node, core::element_type_i32,
                 {tensor_of<std::int32_t>(core::element_type_i32, {3}, {-7, 0, 2147483647})});
    EXPECT_EQ(values_of<std::int32_t>(out), (std::vector<std::int32_t>{-7, 0, 2147483647}));
  }
  const rounding_op flags(input_of(core::element_type_boolean, ps("[2]")), rounding_mode::ties_to_even);
  const core::tensor_handle out = evaluate(
      flags, core::element_type_boolean, {tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {1, 0})});
  EXPECT_EQ(values_of<std::uint8_t>(out), (std::vector<std::uint8_t>{1, 0}));
  // A tensor without elements still has to report success.
  const rounding_op empty(input_of(core::element_type_u8, ps("[0]")), rounding_mode::ties_to_even);
  bool ok = false;
  evaluate(empty, core::element_type_u8, {tensor_of<std::uint8_t>(core::element_type_u8, {0}, {})}, &ok);
  EXPECT_TRUE(ok);
}

TEST(RoundingOpTest, HalfPrecisionGoesThroughFloatCopies) {
  const rounding_op node(input_of(core::element_type_f16, ps("[2]")), rounding_mode::ties_away_from_zero);
  EXPECT_TRUE(node.has_evaluate());
  bool ok = false;
  const std::vector<std::uint16_t> in{core::f32_to_f16(2.5f), core::f32_to_f16(-1.5f)};
  const core::tensor_handle out =
      evaluate(node, core::element_type_f16, {tensor_of(core::element_type_f16, {2}, in)}, &ok);
  ASSERT_TRUE(ok);
  const std::vector<std::uint16_t> got = values_of<std::uint16_t>(out);
  EXPECT_EQ(core::f16_to_f32(got[0]), 3.0f);
  EXPECT_EQ(core::f16_to_f32(got[1]), -2.0f);
  EXPECT_FALSE(
      rounding_op(input_of(core::element_type_f64, ps("[2]")), rounding_mode::ties_to_even).has_evaluate());
  EXPECT_FALSE(rounding_op(input_of(core::element_type_dynamic, ps("[2]")), rounding_mode::ties_to_even)
                   .has_evaluate());
}

TEST(RoundingOpTest, ModeAttributeAndCopies) {
  EXPECT_EQ(rounding_mode_names().type_name().size(), 24u);
  // The stored names are checked by length: 12 fits half_to_even and 19 fits half_away_from_zero.
  EXPECT_EQ(core::enum_value_to_name(rounding_mode_names(), 0).size(), 12u);
  EXPECT_EQ(core::enum_value_to_name(rounding_mode_names(), 1).size(), 19u);
  rounding_op node(input_of(core::element_type_f32, ps("[2,3]")), rounding_mode::ties_to_even);
  EXPECT_EQ(core::partial_shape_to_text(node.output_partial_shape(0)), "[2,3]");
  recording_attribute_visitor visitor;
  // Upper case is deliberate, since the name is matched without regard to case. The visitor
  // records the old value before the new one is stored, so texts holds half_to_even while mode()
  // has already changed.
  visitor.store_texts["mode"] = "HALF_AWAY_FROM_ZERO";
  node.visit_attributes(visitor);
  EXPECT_EQ(visitor.texts.at("mode"), "half_to_even");
  EXPECT_EQ(node.mode(), rounding_mode::ties_away_from_zero);
  recording_attribute_visitor bad;
  // An unknown name has to raise an error that quotes it, and the node must keep the mode it had
  // before.
  bad.store_texts["mode"] = "half_up";
  try {
    node.visit_attributes(bad);
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("half_up"), std::string::npos);
  }
  EXPECT_EQ(node.mode(), rounding_mode::ties_away_from_zero);
  // The copy takes its mode from the node but its element type and shape from the new input, here
  // i8 instead of f32.
  const graph::node_ptr copy = node.clone_on_inputs({input_of(core::element_type_i8, ps("[4]"))});
  EXPECT_EQ(std::static_pointer_cast<rounding_op>(copy)->mode(), rounding_mode::ties_away_from_zero);
  EXPECT_EQ(copy->output_element_type(0), core::element_type_i8);
  EXPECT_THROW(node.clone_on_inputs({}), core::general_error);
  EXPECT_EQ(rounding_op::type_info().parent, &unary_op_base_type_info());
  EXPECT_EQ(rounding_op_default_factory()->input_count(), 0u);
}

}  // namespace
}  // namespace inferium::ops
