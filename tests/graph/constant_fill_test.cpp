/*
 * Checks how a constant's elements are filled from C++ values of another type, through two routes
 * with different rules. A single value is checked against the target's range and then written into
 * all the elements, while a list with one value per element is converted without a range check.
 * make_constant_node_from_values picks the route by the number of values, so the same number can
 * be refused as {300} and stored as {300, 1}. Refusals show up as exceptions, and stored results
 * are read back as raw element codes, which lets the packed and small float formats be compared
 * bit by bit.
 */
#include "inferium/graph/constant_fill.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"

namespace inferium::graph {
namespace {

using core::element_type;
using source_value = std::variant<std::int32_t, float, std::int64_t, std::uint64_t, double>;

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// Reports whether the scalar fill takes the value. The visit passes the held alternative with its
// own type, since the rules depend on the source type as well as on the number. Only a check
// failure counts as a refusal; another kind of exception leaves the function and fails the test.
bool scalar_fill_accepts(element_type type, const source_value& value) {
  constant_node c(type, {2});
  try {
    std::visit([&](auto v) { constant_fill_with_scalar(c, v); }, value);
    return true;
  } catch (const core::check_failure_error&) {
    return false;
  }
}

// The range table of the scalar fill, one row per (target, source, value): the boundary values of
// each cell and the first values past them, the "none" and "passes" cells, and the floating
// sources' NaN, infinity and rounded limits.
TEST(ConstantFillRange, ScalarValuesAreCheckedAgainstTheTargetRange) {
  // One row of the table; the source type is part of the case and is carried by the alternative
  // that the variant holds.
  struct range_case {
    element_type target;
    source_value value;
    bool accepted;
  };
  // These helpers fix the source type of a row, which a bare literal would leave to the variant's
  // conversion rules. This one narrows from 64 bits so that the limits below can be passed in
  // directly.
  const auto i32 = [](std::int64_t v) { return source_value(static_cast<std::int32_t>(v)); };
  const auto i64 = [](std::int64_t v) { return source_value(v); };
  const auto u64 = [](std::uint64_t v) { return source_value(v); };
  const auto f32 = [](float v) { return source_value(v); };
  const auto f64 = [](double v) { return source_value(v); };
  // The 32-bit limits are kept in 64 bits so that i32_max + 1 and i32_min - 1 can be formed
  // without overflow.
  const std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
  const std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();
  const std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
  // Floating values are compared before they are converted: -128.5 is refused for an 8-bit target
  // although truncation would give -128, and -0.5 is refused for u8 although it would give 0. In
  // these rows NaN and infinity pass only when source and target are the same floating type. The
  // limit 2^127 of the last group is about 1.7014e38, which lies between its 1.7e38 and 1.8e38
  // rows.
  const std::vector<range_case> cases = {
      // boolean and i8: [-128, 127]
      {core::element_type_boolean, i32(127), true},
      {core::element_type_boolean, i32(128), false},
      {core::element_type_boolean, i64(-129), false},
      {core::element_type_boolean, u64(127), true},
      {core::element_type_boolean, u64(128), false},
      {core::element_type_boolean, f32(-128.0f), true},
      {core::element_type_boolean, f32(-128.5f), false},
      {core::element_type_boolean, f32(-129.0f), false},
      {core::element_type_i8, i32(-128), true},
      {core::element_type_i8, i64(128), false},
      {core::element_type_i8, f64(127.0), true},
      {core::element_type_i8, f64(127.1), false},
      {core::element_type_i8, f64(128.0), false},
      // i16
      {core::element_type_i16, i32(-32768), true},
      {core::element_type_i16, i32(32768), false},
      {core::element_type_i16, u64(32768), false},
      {core::element_type_i16, f32(-32769.0f), false},
      // i32: no test for a 32-bit source
      {core::element_type_i32, i32(i32_min), true},
      {core::element_type_i32, i64(i32_max + 1), false},
      {core::element_type_i32, i64(i32_min - 1), false},
      {core::element_type_i32, u64(static_cast<std::uint64_t>(i32_max) + 1), false},
      {core::element_type_i32, f64(2147483648.0), false},
      {core::element_type_i32, f32(nan_f), false},
      {core::element_type_i32, f32(inf_f), false},
      // i64: no test for signed sources
      {core::element_type_i64, i64(std::numeric_limits<std::int64_t>::min()), true},
      {core::element_type_i64, u64(static_cast<std::uint64_t>(i64_max)), true},
      {core::element_type_i64, u64(static_cast<std::uint64_t>(i64_max) + 1), false},
      {core::element_type_i64, f64(-inf_f), false},
      // u8, u16
      {core::element_type_u8, i32(255), true},
      {core::element_type_u8, i32(300), false},
      {core::element_type_u8, i64(-1), false},
      {core::element_type_u8, f32(0.0f), true},
      {core::element_type_u8, f32(-0.5f), false},
      {core::element_type_u8, f32(-1.0f), false},
      {core::element_type_u16, i32(65536), false},
      {core::element_type_u16, u64(65535), true},
      // u32: a 32-bit signed source is stored unchecked, a 64-bit one is checked
      {core::element_type_u32, i32(-1), true},
      {core::element_type_u32, i64(-1), false},
      {core::element_type_u32, i64(4294967295), true},
      {core::element_type_u32, u64(4294967296), false},
      {core::element_type_u32, f64(4294967296.0), false},
      // u64: integer sources unchecked, floating ones checked
      {core::element_type_u64, i32(-1), true},
      {core::element_type_u64, i64(-1), true},
      {core::element_type_u64, u64(~std::uint64_t{0}), true},
      {core::element_type_u64, f32(-1.0f), false},
      {core::element_type_u64, f64(nan_f), false},
      // f32, f64
      {core::element_type_f32, f32(nan_f), true},
      {core::element_type_f32, i64(i64_max), true},
      {core::element_type_f32, f64(1e39), false},
      {core::element_type_f32, f64(-1e39), false},
      {core::element_type_f64, f32(nan_f), false},
      {core::element_type_f64, f32(inf_f), false},
      {core::element_type_f64, f64(std::numeric_limits<double>::infinity()), true},
      {core::element_type_f64, u64(~std::uint64_t{0}), true},
      // bf16: the largest finite code 0x7F7F
      {core::element_type_bf16, f32(3.38e38f), true},
      {core::element_type_bf16, f32(3.40e38f), false},
      {core::element_type_bf16, f64(-3.40e38), false},
      {core::element_type_bf16, i64(i64_max), true},
      // f16: +-65504
      {core::element_type_f16, i32(65504), true},
      {core::element_type_f16, i32(65505), false},
      {core::element_type_f16, i32(-70000), false},
      {core::element_type_f16, u64(65504), true},
      {core::element_type_f16, f32(nan_f), false},
      {core::element_type_f16, f64(65504.0000001), false},
      {core::element_type_f16, f64(-65504.0), true},
      // f8 E4M3: +-448; E5M2: +-57344
      {core::element_type_f8e4m3, i32(448), true},
      {core::element_type_f8e4m3, i32(449), false},
      {core::element_type_f8e4m3, f32(-448.0f), true},
      {core::element_type_f8e4m3, f32(-448.5f), false},
      {core::element_type_f8e5m2, i64(57344), true},
      {core::element_type_f8e5m2, i64(57345), false},
      {core::element_type_f8e5m2, u64(57345), false},
      // f8 E8M0: [2^-127, 2^127]; an unsigned 0 passes, a signed 0 does not
      {core::element_type_f8e8m0, i32(0), false},
      {core::element_type_f8e8m0, u64(0), true},
      {core::element_type_f8e8m0, i32(1), true},
      {core::element_type_f8e8m0, f32(-1.0f), false},
      {core::element_type_f8e8m0, f64(1.7e38), true},
      {core::element_type_f8e8m0, f64(1.8e38), false},
  };
  for (const range_case& c : cases) {
    // The index in the message follows the order of the variant: 0 is int32, 1 float, 2 int64, 3
    // uint64 and 4 double.
    EXPECT_EQ(scalar_fill_accepts(c.target, c.value), c.accepted)
        << "target " << c.target << " source index " << c.value.index();
  }
}

// Reads element i as the storage type D, with no check of type or bounds. D must have the width of
// one stored element, for example std::uint16_t for a half, and the copy avoids reading the block
// through a pointer of an unrelated type. Types packed below a byte can't be read this way.
template <typename D>
D element(const std::shared_ptr<constant_node>& c, std::uint64_t i) {
  D value;
  std::memcpy(&value, static_cast<const char*>(c->data()) + i * sizeof(D), sizeof(D));
  return value;
}

TEST(ConstantFill, StoredValuesOfScalarsAndLists) {
  // A scalar into every element; a list without range checks keeps the low bits.
  EXPECT_THROW(make_constant_node_from_values<std::int32_t>(core::element_type_u8, {2}, {300}),
               core::check_failure_error);
  // Two values for two elements take the list route, so 300 = 256 + 44 keeps its low byte, 44.
  auto low_bits = make_constant_node_from_values<std::int32_t>(core::element_type_u8, {2}, {300, 1});
  EXPECT_EQ(element<std::uint8_t>(low_bits, 0), 44);
  auto u32 = make_constant_node_from_values<std::int32_t>(core::element_type_u32, {1}, {-1});
  EXPECT_EQ(element<std::uint32_t>(u32, 0), 0xFFFFFFFFu);
  // The -1 is sign-extended to 64 bits before it is stored; a zero extension would leave the upper
  // half clear.
  auto u64 = make_constant_node_from_values<std::int32_t>(core::element_type_u64, {3}, {-1});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(element<std::uint64_t>(u64, i), ~std::uint64_t{0});
  // The same -1 that passed as a 32-bit source is refused for u32 when it comes as a 64-bit one.
  EXPECT_THROW(make_constant_node_from_values<std::int64_t>(core::element_type_u32, {1}, {-1}),
               core::check_failure_error);
  // Conversion to an integer drops the fraction. Reading element 1 also shows that the single
  // value was spread over both elements.
  auto truncated = std::make_shared<constant_node>(core::element_type_i32, core::static_shape{2},
                                                   std::vector<float>{1.5f});
  EXPECT_EQ(element<std::int32_t>(truncated, 1), 1);
  // Truncation goes toward zero, so -1.5 gives -1, not the -2 of rounding down.
  auto negative = std::make_shared<constant_node>(core::element_type_i32, core::static_shape{1},
                                                  std::vector<float>{-1.5f});
  EXPECT_EQ(element<std::int32_t>(negative, 0), -1);
  // A boolean element keeps the number it was given; 2 is not reduced to 1.
  auto boolean = make_constant_node_from_values<std::int32_t>(core::element_type_boolean, {1}, {2});
  EXPECT_EQ(element<std::int8_t>(boolean, 0), 2);
  // 70000 does not fit a half as a scalar; as a list value it becomes the half infinity.
  EXPECT_THROW(make_constant_node_from_values<std::int32_t>(core::element_type_f16, {1}, {70000}),
               core::check_failure_error);
  // The largest finite half is 65504, so 70000 becomes 0x7C00, the code of infinity; 0x3C00 is
  // 1.0.
  auto f16 = make_constant_node_from_values<std::int32_t>(core::element_type_f16, {2}, {70000, 1});
  EXPECT_EQ(element<std::uint16_t>(f16, 0), 0x7C00);
  EXPECT_EQ(element<std::uint16_t>(f16, 1), 0x3C00);
  auto nan = std::make_shared<constant_node>(core::element_type_f32, core::static_shape{1},
                                             std::vector<float>{nan_f});
  EXPECT_TRUE(std::isnan(element<float>(nan, 0)));
  // In E4M3, 448 is 1.75 * 2^8: exponent field 8 + 7 = 15 and mantissa 6 give 0x7E. For -2 the
  // sign bit, exponent field 1 + 7 = 8 and mantissa 0 give 0xC0.
  auto f8 = make_constant_node_from_values<std::int32_t>(core::element_type_f8e4m3, {2}, {448, -2});
  EXPECT_EQ(element<std::uint8_t>(f8, 0), 0x7E);
  EXPECT_EQ(element<std::uint8_t>(f8, 1), 0xC0);
  // This format stores only a biased power of two, so 4 = 2^2 has the code 2 + 127 = 129.
  auto e8m0 = make_constant_node_from_values<std::int32_t>(core::element_type_f8e8m0, {1}, {4});
  EXPECT_EQ(element<std::uint8_t>(e8m0, 0), 129);
}

// The half is 0x8000, added to the 32-bit pattern before the upper 16 bits are taken. 0x3F818000 +
// 0x8000 = 0x3F820000 carries into the result, while 0x3F817FFF + 0x8000 = 0x3F81FFFF does not.
TEST(ConstantFill, BrainFloatRoundingAddsHalfOnlyWhenBitSixteenIsSet) {
  struct bf16_case {
    // The input is given as a bit pattern because the cases differ only in the lowest bits of a
    // float, where a decimal literal would be hard to check.
    std::uint32_t bits;
    std::uint16_t expected;
  };
  const std::vector<bf16_case> cases = {
      {0x3F808000u, 0x3F80},  // bit 16 clear, lower half 0x8000: upper half
      {0x3F80FFFFu, 0x3F80},  // bit 16 clear, lower half above 0x8000: still the upper half
      {0x3F818000u, 0x3F82},  // bit 16 set, lower half 0x8000: upper half plus one
      {0x3F817FFFu, 0x3F81},  // bit 16 set, lower half below 0x8000: upper half
  };
  for (const bf16_case& c : cases) {
    float f;
    std::memcpy(&f, &c.bits, 4);
    auto constant = std::make_shared<constant_node>(core::element_type_bf16, core::static_shape{1},
                                                    std::vector<float>{f});
    EXPECT_EQ(element<std::uint16_t>(constant, 0), c.expected) << std::hex << c.bits;
  }
}

TEST(ConstantFill, FloatsWithoutAnIntegerValueGiveTheSmallestValueOfTheWidth) {
  constant_node i32(core::element_type_i32, {3});
  // NaN, a value above the range and one below it all give INT32_MIN; 3e9 does not saturate to the
  // maximum. Three values for three elements keep this on the route without range checks.
  constant_fill_from_values(i32, std::vector<float>{nan_f, 3e9f, -inf_f});
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(i32.typed_data<std::int32_t>(core::element_type_i32)[i],
              std::numeric_limits<std::int32_t>::min());
  constant_node i64(core::element_type_i64, {2});
  constant_fill_from_values(i64, std::vector<double>{std::nan(""), 1e30});
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(i64.typed_data<std::int64_t>(core::element_type_i64)[i],
              std::numeric_limits<std::int64_t>::min());
  constant_node u8(core::element_type_u8, {1});
  // The expected 0 is the low byte of the smallest 32-bit or 64-bit integer, whose only set bit is
  // the top one.
  constant_fill_from_values(u8, std::vector<double>{1e10});
  EXPECT_EQ(u8.typed_data<std::uint8_t>(core::element_type_u8)[0], 0);
  constant_node u64(core::element_type_u64, {2});
  // Doubles just above 2^63 are 2048 apart, so 2^63 + 4096 is exact and must survive although it
  // exceeds the signed range. The negative -2.0 wraps modulo 2^64.
  constant_fill_from_values(u64, std::vector<double>{9223372036854775808.0 + 4096.0, -2.0});
  EXPECT_EQ(u64.typed_data<std::uint64_t>(core::element_type_u64)[0], (std::uint64_t{1} << 63) + 4096);
  EXPECT_EQ(u64.typed_data<std::uint64_t>(core::element_type_u64)[1], static_cast<std::uint64_t>(-2));
  // A scalar equal to a limit that rounded up in the source type is stored as the limit.
  constant_node top(core::element_type_i32, {1});
  // As a float, INT32_MAX rounds up to 2^31, so this value equals the limit and passes the range
  // check. The same number as a double is refused in the table above, because a double holds 2^31
  // - 1 exactly.
  constant_fill_with_scalar(top, 2147483648.0f);
  EXPECT_EQ(top.typed_data<std::int32_t>(core::element_type_i32)[0],
            std::numeric_limits<std::int32_t>::max());
  constant_node top64(core::element_type_u64, {1});
  // The largest 64-bit unsigned value rounds up to 2^64 as a double, so 2^64 passes in the same
  // way and has to be stored as 2^64 - 1.
  constant_fill_with_scalar(top64, 18446744073709551616.0);
  EXPECT_EQ(top64.typed_data<std::uint64_t>(core::element_type_u64)[0], ~std::uint64_t{0});
}

TEST(ConstantFill, ValueCountRule) {
  // One value is spread over all six elements of the shape.
  auto all = make_constant_node_from_values<std::int64_t>(core::element_type_i64, {2, 3}, {4});
  for (int i = 0; i < 6; ++i) EXPECT_EQ(element<std::int64_t>(all, i), 4);
  // A shape without elements takes a single value, which is then stored nowhere, as well as an
  // empty list.
  EXPECT_NO_THROW(make_constant_node_from_values<std::int64_t>(core::element_type_i64, {0}, {4}));
  EXPECT_NO_THROW(
      make_constant_node_from_values<std::int64_t>(core::element_type_i64, {0}, std::vector<std::int64_t>{}));
  try {
    make_constant_node_from_values<std::int64_t>(core::element_type_i64, {2, 3}, {1, 2});
    FAIL() << "two values for six elements were accepted";
  } catch (const node_check_error& e) {
    // The message must name the shape, the number of values given and the number needed. The
    // spaces around the 2 keep the digit inside \"[2,3]\" from satisfying the second search.
    const std::string text = e.what();
    EXPECT_NE(text.find("[2,3]"), std::string::npos) << text;
    EXPECT_NE(text.find(" 2 "), std::string::npos) << text;
    EXPECT_NE(text.find("6"), std::string::npos) << text;
  }
}

TEST(ConstantFill, StringUndefinedAndCountErrors) {
  // String, undefined and dynamic targets can't be filled from numbers. The string type is tried
  // with one value and with two, since these take different routes.
  EXPECT_THROW(make_constant_node_from_values<std::int32_t>(core::element_type_string, {1}, {1}),
               core::general_error);
  EXPECT_THROW(make_constant_node_from_values<std::int32_t>(core::element_type_string, {2}, {1, 2}),
               core::general_error);
  EXPECT_THROW(make_constant_node_from_values<std::int32_t>(core::element_type_undefined, {2}, {1, 2}),
               core::general_error);
  EXPECT_THROW(make_constant_node_from_values<std::int32_t>(core::element_type_dynamic, {1}, {1}),
               core::general_error);
  constant_node c(core::element_type_i32, {2});
  // Called directly, this fill does not spread a single value: the count must equal the number of
  // elements, here 2.
  EXPECT_THROW(constant_fill_from_values(c, std::vector<std::int32_t>{1}), core::general_error);
}

TEST(ConstantFill, MessageWriters) {
  // An empty list gives an empty text without brackets.
  EXPECT_EQ(float_list_to_text({}), "");
  EXPECT_EQ(float_list_to_text({1.5f, -2.0f}), "[1.5, -2]");
  std::ostringstream out;
  // Texts and element types alternate and are written in order, with no separators beyond those in
  // the texts.
  stream_text_element_types(out, "a ", core::element_type_f32, " b ", core::element_type_string);
  EXPECT_EQ(out.str(), "a f32 b string");
}

}  // namespace
}  // namespace inferium::graph
