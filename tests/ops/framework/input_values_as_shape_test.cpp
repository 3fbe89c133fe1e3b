// Reading an input's values as a shape: the three sources (a caller's tensor, a constant producer,
// value bounds) and the two conversion rules over every accepted element type, with the rejected
// values (negative, NaN, 2^63 and beyond, infinities) and the unsupported types.

#include "inferium/ops/framework/input_values_as_shape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inferium/core/float16.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

core::partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }

// The two rules are separate types, so the flag picks a call rather than an argument. The element
// count is the size of the vector, which holds for types stored one per T; for a 4-bit type each
// byte then counts as one element.
template <typename T>
std::vector<std::int64_t> lengths(core::element_type type, const std::vector<T>& values, bool clamped) {
  if (clamped) return values_to_lengths(type, values.data(), values.size(), clamped_length_rule{});
  return values_to_lengths(type, values.data(), values.size(), non_negative_length_rule{});
}

// Returns the text of a check failure, or an empty string when the conversion succeeds, so an
// empty result means the values were accepted. An exception that is no check_failure_error passes
// through and fails the test.
template <typename T>
std::string failure_text(core::element_type type, const std::vector<T>& values, bool clamped) {
  try {
    lengths(type, values, clamped);
  } catch (const core::check_failure_error& e) {
    return e.what();
  }
  return "";
}

TEST(ValuesToLengths, NonNegativeRuleAcceptsLengthsAndTruncates) {
  // Fractions are dropped toward zero, so 3.7 is length 3, and zero itself is a valid length.
  EXPECT_EQ(lengths(core::element_type_f32, std::vector<float>{3.7f, 0.0f}, false),
            (std::vector<std::int64_t>{3, 0}));
  EXPECT_EQ(lengths(core::element_type_f64, std::vector<double>{9.99}, false),
            (std::vector<std::int64_t>{9}));
  EXPECT_EQ(lengths(core::element_type_i8, std::vector<std::int8_t>{0, 127}, false),
            (std::vector<std::int64_t>{0, 127}));
  // 2^63 - 1 is the largest unsigned value that still fits a signed length.
  EXPECT_EQ(lengths(core::element_type_u64, std::vector<std::uint64_t>{(1ull << 63) - 1}, false),
            (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max()}));
  EXPECT_EQ(lengths(core::element_type_u16, std::vector<std::uint16_t>{65535}, false),
            (std::vector<std::int64_t>{65535}));
  // Half-precision values are passed as their 16-bit patterns, so the element type alone says that
  // they are not integers.
  EXPECT_EQ(lengths(core::element_type_f16, std::vector<std::uint16_t>{core::f32_to_f16(2.5f)}, false),
            (std::vector<std::int64_t>{2}));
  EXPECT_EQ(lengths(core::element_type_bf16, std::vector<std::uint16_t>{0x4040}, false),  // 3.0
            (std::vector<std::int64_t>{3}));
  // Two 4-bit values per byte, the first in the low nibble.
  const std::uint8_t packed = 0x52;
  // The count is given directly because one byte holds two elements: 0x52 gives 2 from the low
  // nibble and 5 from the high one.
  EXPECT_EQ(values_to_lengths(core::element_type_u4, &packed, 2, non_negative_length_rule{}),
            (std::vector<std::int64_t>{2, 5}));
}

TEST(ValuesToLengths, NonNegativeRuleRejectsWhatIsNoLength) {
  // The message carries the rejected value, which is what the search looks for.
  EXPECT_NE(failure_text(core::element_type_i32, std::vector<std::int32_t>{-1}, false).find("not -1"),
            std::string::npos);
  // A plain cast would turn 2^63 into a negative number, so the text must show the unsigned value
  // as it was supplied.
  EXPECT_NE(failure_text(core::element_type_u64, std::vector<std::uint64_t>{1ull << 63}, false)
                .find("9223372036854775808"),
            std::string::npos);
  // One element is read from the byte, its low nibble 15, which is -1 after sign extension.
  EXPECT_NE(failure_text(core::element_type_i4, std::vector<std::uint8_t>{0x0F}, false).find("not -1"),
            std::string::npos);
  // NaN and 2^63 have no signed 64-bit length: rejected rather than converted.
  EXPECT_FALSE(failure_text(core::element_type_f32, std::vector<float>{std::nanf("")}, false).empty());
  // The double 2^63 is one above the int64 maximum. That maximum has no exact double, so the limit
  // has to exclude 2^63 itself.
  EXPECT_FALSE(
      failure_text(core::element_type_f64, std::vector<double>{9223372036854775808.0}, false).empty());
  EXPECT_FALSE(failure_text(core::element_type_f32, std::vector<float>{9.3e18f}, false).empty());
  // Truncation would turn -0.5 into the valid length 0, so the sign has to be tested on the
  // original value.
  EXPECT_FALSE(failure_text(core::element_type_f32, std::vector<float>{-0.5f}, false).empty());
}

TEST(ValuesToLengths, ClampedRuleClampsNegativeValuesAndNaN) {
  // A negative length becomes 0 and the other elements keep their values and places; nothing is
  // dropped from the list.
  EXPECT_EQ(lengths(core::element_type_i64, std::vector<std::int64_t>{-5, 4}, true),
            (std::vector<std::int64_t>{0, 4}));
  // NaN also counts as 0 under this rule, where the non-negative rule rejects it.
  EXPECT_EQ(lengths(core::element_type_f32, std::vector<float>{std::nanf(""), -2.5f, 2.5f}, true),
            (std::vector<std::int64_t>{0, 0, 2}));
  // Lengths beyond the signed range saturate instead of wrapping to negative values.
  EXPECT_EQ(lengths(core::element_type_u64, std::vector<std::uint64_t>{~0ull}, true),
            (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max()}));
  // 1e30 is finite and within the float range, so it saturates; an infinity is refused in the next
  // test.
  EXPECT_EQ(lengths(core::element_type_f32, std::vector<float>{1e30f}, true),
            (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max()}));
}

TEST(ValuesToLengths, ClampedRuleRejectsInfinitiesWithTheTypeRange) {
  // Clamping does not extend to infinities: the value is compared with the finite range of its own
  // element type.
  const std::string text =
      failure_text(core::element_type_f32, std::vector<float>{std::numeric_limits<float>::infinity()}, true);
  EXPECT_NE(text.find("inf"), std::string::npos) << text;
  // This is the largest finite float at the six digits a stream prints by default, so the check
  // depends on that formatting.
  EXPECT_NE(text.find("3.40282e+38"), std::string::npos) << text;
  // 0xFC00 is negative infinity in half precision and 65504 the largest finite value of that type.
  // It is refused although an ordinary negative value would become 0.
  EXPECT_NE(failure_text(core::element_type_f16, std::vector<std::uint16_t>{0xFC00}, true).find("65504"),
            std::string::npos);
}

TEST(ValuesToLengths, UnsupportedTypesAndMissingData) {
  const std::vector<std::uint8_t> bytes{1};
  // Neither rule has a conversion for these types, so the failure must not depend on the rule
  // chosen.
  for (core::element_type t :
       {core::element_type_boolean, core::element_type_u1, core::element_type_f8e4m3}) {
    EXPECT_THROW(values_to_lengths(t, bytes.data(), 1, clamped_length_rule{}), core::general_error) << t;
    EXPECT_THROW(values_to_lengths(t, bytes.data(), 1, non_negative_length_rule{}), core::general_error) << t;
  }
  // The type is supported and one element is asked for, so the missing data is what raises the
  // check failure.
  EXPECT_THROW(values_to_lengths(core::element_type_i32, nullptr, 1, clamped_length_rule{}),
               core::check_failure_error);
}

class InputValuesAsShapeTest : public ::testing::Test {
 protected:
  // A node whose input 1 is the length input under test.
  std::shared_ptr<insert_unit_axes_op> node_over(const graph::output_port& lengths) {
    // The lengths go in as the first argument, and the tests below read them back at index 0. The
    // second argument is a constant axis 0 that only completes the node.
    return make_insert_unit_axes_op(
        lengths,
        make_constant_node_from_int64_values(core::element_type_i64, {1}, {0})->default_output_port());
  }
};

TEST_F(InputValuesAsShapeTest, ReadsTheAccessorFirstThenAConstant) {
  auto constant = make_constant_node_from_int64_values(core::element_type_i32, {}, {7});
  auto node = node_over(constant->default_output_port());
  // The constant is a scalar, yet it yields a shape with one dimension, [7]. The rule is given the
  // node so that a failure can name it.
  auto from_constant =
      input_values_as_shape_by_rule(*node, 0, empty_tensor_accessor(), non_negative_length_rule{node.get()});
  ASSERT_TRUE(from_constant.has_value());
  EXPECT_EQ(core::partial_shape_to_text(*from_constant), "[7]");
  const graph::tensor_list tensors{tensor_of(core::element_type_i64, {2}, std::vector<std::int64_t>{2, 3})};
  const vector_tensor_accessor accessor(tensors);
  // The tensor has two elements and the constant one, so [2,3] can only come from the accessor.
  auto from_tensor = input_values_as_shape_by_rule(*node, 0, accessor, clamped_length_rule{});
  ASSERT_TRUE(from_tensor.has_value());
  EXPECT_EQ(core::partial_shape_to_text(*from_tensor), "[2,3]");
  // An index past the node's inputs gives no result instead of an error.
  EXPECT_FALSE(
      input_values_as_shape_by_rule(*node, 5, empty_tensor_accessor(), clamped_length_rule{}).has_value());
}

TEST_F(InputValuesAsShapeTest, NamesTheNodeOfARejectedValue) {
  auto constant = make_constant_node_from_int64_values(core::element_type_i32, {1}, {-1});
  auto node = node_over(constant->default_output_port());
  try {
    // Only the rule holds the node pointer, so finding the node's name in the text shows that the
    // rule's failure was used.
    input_values_as_shape_by_rule(*node, 0, empty_tensor_accessor(), non_negative_length_rule{node.get()});
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find(node->given_name()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("not -1"), std::string::npos) << e.what();
  }
}

TEST_F(InputValuesAsShapeTest, BoundsGiveIntervalsAndUnknownValuesNothing) {
  graph::output_port bounded = input_of(core::element_type_i64, ps("[2]"));
  // The first value tensor holds the lower bounds and the second the upper ones. Both are attached
  // to the port's descriptor before the node reads it.
  bounded.descriptor().set_value_tensor_1(
      tensor_of(core::element_type_i64, {2}, std::vector<std::int64_t>{1, 4}));
  bounded.descriptor().set_value_tensor_2(
      tensor_of(core::element_type_i64, {2}, std::vector<std::int64_t>{3, 4}));
  auto node = node_over(bounded);
  auto shape = input_values_as_shape_by_rule(*node, 0, empty_tensor_accessor(), clamped_length_rule{});
  ASSERT_TRUE(shape.has_value());
  // The pair 1 and 3 gives an interval, while the equal pair 4 and 4 collapses to a fixed length.
  EXPECT_EQ(core::partial_shape_to_text(*shape), "[1..3,4]");
  auto unknown = node_over(input_of(core::element_type_i64, ps("[2]")));
  // The same kind of input without value tensors has a known shape but no known values, so nothing
  // is returned.
  EXPECT_FALSE(
      input_values_as_shape_by_rule(*unknown, 0, empty_tensor_accessor(), clamped_length_rule{}).has_value());
}

}  // namespace
}  // namespace inferium::ops
