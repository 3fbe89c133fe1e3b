/*
 * Checks how the stored bytes of a constant are read back as host numbers, half-float codes,
 * bools, texts, shapes and axis sets. Many inputs are hand-made bytes that raw copies straight
 * into a constant, so bit packing is pinned down independently of the library's own writers. A
 * table of small constants with their decoded values drives the main test, which works out the
 * expected result for several destination types itself. The remaining tests cover what the table
 * leaves out: element limits, NaN and out-of-range values, table-coded nf4, strings, missing
 * buffers and the error type raised for each kind of misuse. The tests share no state.
 */
#include "inferium/graph/constant_read.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_fill.hpp"

namespace inferium::graph {
namespace {

using core::element_type;

// Builds a constant of n elements and overwrites its buffer with the given bytes, bypassing any
// value conversion. The byte list must not be longer than the buffer that the type and n lead to,
// because the copy length comes from the list alone.
std::shared_ptr<constant_node> raw(element_type type, std::uint64_t n,
                                   const std::vector<std::uint8_t>& bytes) {
  auto c = std::make_shared<constant_node>(type, core::static_shape{n});
  std::memcpy(c->data(), bytes.data(), bytes.size());
  return c;
}

// Returns the object representation of the values, so multi-byte elements are in host byte order,
// as the reader expects them. T must be trivially copyable.
template <typename T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Each row stores a few elements of one element type and gives their exact decoded values; every
// destination is then checked against the conversion of those values done here.
struct decode_case {
  // Labels failures, and also selects the row with the clamped half-float result: renaming "i32"
  // would send that row to the wrong expectation.
  const char* name;
  std::shared_ptr<constant_node> constant;
  // Doubles hold every value in the table exactly. The f32 row uses 2.7f rather than 2.7 because
  // the stored value is the rounded float.
  std::vector<double> decoded;
};

// The packed rows fix the bit order. For i4, u4 and f4e2m1 the low nibble comes first: 0x8F, 0x07
// gives -1, -8, 7 as i4. For u1 and u2 the high bits come first: 0xB0 is 10 11 and then zeros,
// giving 2, 3.
std::vector<decode_case> decode_cases() {
  // Sign 1, exponent 128 - 127 = 1 and fraction 32/128 give -(1.25 * 2).
  const std::uint16_t bf16_m2_5 = 0xC020;  // -2.5
  // Exponent 14 - 15 = -1 and fraction 512/1024 give 1.5 * 0.5.
  const std::uint16_t f16_0_75 = 0x3A00;   // 0.75
  // u3 and u6 split an element over a three-byte group: low bits in the first two bytes, high bits
  // in the third. For u3, 0x70 starts with low pairs 01 and 11, and 0x40 adds high bits 0 and 1,
  // giving 1 and 3 + 4 = 7. For u6, the low nibble 13 from 0xD0 and the high pair 2 from 0x80 give
  // 2 * 16 + 13 = 45. A boolean byte is read as signed, so 0xFF decodes to -1.
  return {
      {"boolean", raw(core::element_type_boolean, 3, {0x00, 0x01, 0xFF}), {0, 1, -1}},
      {"bf16",
       raw(core::element_type_bf16, 2, bytes_of(std::vector<std::uint16_t>{bf16_m2_5, 0x4040})),
       {-2.5, 3}},
      {"f16",
       raw(core::element_type_f16, 2, bytes_of(std::vector<std::uint16_t>{f16_0_75, 0xC500})),
       {0.75, -5}},
      {"f32",
       raw(core::element_type_f32, 3, bytes_of(std::vector<float>{2.7f, -2.7f, 100.0f})),
       {2.7f, -2.7f, 100}},
      {"f64", raw(core::element_type_f64, 2, bytes_of(std::vector<double>{-7.25, 1e3})), {-7.25, 1e3}},
      {"i4", raw(core::element_type_i4, 3, {0x8F, 0x07}), {-1, -8, 7}},
      {"i8", raw(core::element_type_i8, 2, {0x80, 0x7F}), {-128, 127}},
      {"i16", raw(core::element_type_i16, 1, bytes_of(std::vector<std::int16_t>{-300})), {-300}},
      {"i32", raw(core::element_type_i32, 1, bytes_of(std::vector<std::int32_t>{-70000})), {-70000}},
      {"i64", raw(core::element_type_i64, 1, bytes_of(std::vector<std::int64_t>{-5})), {-5}},
      {"u1", raw(core::element_type_u1, 3, {0xA0}), {1, 0, 1}},
      {"u2", raw(core::element_type_u2, 2, {0xB0}), {2, 3}},
      {"u3", raw(core::element_type_u3, 2, {0x70, 0x00, 0x40}), {1, 7}},
      {"u4", raw(core::element_type_u4, 3, {0x8F, 0x02}), {15, 8, 2}},
      {"u6", raw(core::element_type_u6, 1, {0xD0, 0x00, 0x80}), {45}},
      {"u8", raw(core::element_type_u8, 2, {0xFF, 0x05}), {255, 5}},
      {"u16", raw(core::element_type_u16, 1, bytes_of(std::vector<std::uint16_t>{60000})), {60000}},
      {"u32",
       raw(core::element_type_u32, 1, bytes_of(std::vector<std::uint32_t>{4000000000u})),
       {4000000000.0}},
      {"u64", raw(core::element_type_u64, 1, bytes_of(std::vector<std::uint64_t>{1u << 20})), {1 << 20}},
      {"f8e4m3", raw(core::element_type_f8e4m3, 2, {0x7E, 0xB8}), {448, -1}},
      {"f8e5m2", raw(core::element_type_f8e5m2, 2, {0x7B, 0x3E}), {57344, 1.5}},
      {"f4e2m1", raw(core::element_type_f4e2m1, 3, {0xF3, 0x05}), {1.5, -6, 3}},
      {"f8e8m0", raw(core::element_type_f8e8m0, 2, {127, 130}), {1, 8}},
  };
}

// Derives the expected vectors from the decoded doubles and compares them with one read per
// destination type. nf4 and string are not in the table, since their results do not follow from a
// single decoded number; they have tests of their own.
TEST(ConstantRead, EveryElementTypeDecodesIntoEveryHostType) {
  for (const decode_case& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    const auto& d = c.decoded;
    std::vector<std::int64_t> i64;
    std::vector<std::int32_t> i32;
    std::vector<std::int16_t> i16;
    std::vector<std::int8_t> i8;
    std::vector<std::uint64_t> u64;
    std::vector<float> f32;
    std::vector<double> f64;
    std::vector<std::uint16_t> f16;
    for (double v : d) {
      // Integer destinations round toward zero, so -2.7f becomes -2 and 0.75 becomes 0.
      const double t = std::trunc(v);
      i64.push_back(static_cast<std::int64_t>(t));
      // The stored values all have an exact 64-bit image; narrower results keep its low bits.
      i32.push_back(static_cast<std::int32_t>(static_cast<std::int64_t>(t)));
      // For example, 60000 becomes 60000 - 65536 = -5536 here, and 448 becomes -64 as an 8-bit
      // value.
      i16.push_back(static_cast<std::int16_t>(static_cast<std::int64_t>(t)));
      i8.push_back(static_cast<std::int8_t>(static_cast<std::int64_t>(t)));
      // The step through the signed type is needed because converting a negative double directly
      // to an unsigned type is undefined. With it, -5 wraps to 2^64 - 5.
      u64.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(t)));
      f32.push_back(static_cast<float>(v));
      f64.push_back(v);
      // Half floats are reached through float, so the expected code includes the rounding of both
      // steps.
      f16.push_back(core::f32_to_f16(static_cast<float>(v)));
    }
    EXPECT_EQ(constant_values_as_vector<std::int64_t>(*c.constant), i64);
    EXPECT_EQ(constant_values_as_vector<std::int32_t>(*c.constant), i32);
    EXPECT_EQ(constant_values_as_vector<std::int16_t>(*c.constant), i16);
    EXPECT_EQ(constant_values_as_vector<std::int8_t>(*c.constant), i8);
    EXPECT_EQ(constant_values_as_vector<std::uint64_t>(*c.constant), u64);
    EXPECT_EQ(constant_values_as_vector<float>(*c.constant), f32);
    EXPECT_EQ(constant_values_as_vector<double>(*c.constant), f64);
    std::vector<std::uint16_t> codes;
    // Comparing the raw codes keeps the check exact and tells infinity from the largest finite
    // half.
    for (f16_value h : constant_values_as_vector<f16_value>(*c.constant)) codes.push_back(h.bits);
    // The u32 row is also beyond the half range, yet it expects the plain conversion: the clamp
    // applies to the signed 32-bit source.
    if (std::string(c.name) == "i32") {
      EXPECT_EQ(codes, (std::vector<std::uint16_t>{0xFBFF}));  // clamped: -70000 is below -65504
    } else {
      EXPECT_EQ(codes, f16);
    }
    const std::vector<bool> bits = constant_values_as_vector<bool>(*c.constant);
    ASSERT_EQ(bits.size(), d.size());
    // Truth is decided on the value before truncation: 0.75 is true although its integer image is
    // 0.
    for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(bits[i], d[i] != 0) << i;
  }
}

// A limit of -1 means no limit, 0 gives an empty result, and a limit above the element count is
// cut down to that count.
TEST(ConstantRead, LimitsReadOnlyThePrefix) {
  auto c = make_constant_node_from_values<std::int32_t>(core::element_type_i32, {4}, {1, 2, 3, 4});
  EXPECT_EQ(constant_values_as_vector<std::int64_t>(*c, -1).size(), 4u);
  EXPECT_TRUE(constant_values_as_vector<std::int64_t>(*c, 0).empty());
  EXPECT_EQ(constant_values_as_vector<std::int64_t>(*c, 2), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(constant_values_as_vector<std::int64_t>(*c, 9).size(), 4u);
  EXPECT_EQ(constant_values_as_vector<bool>(*c, 3).size(), 3u);
}

// Covers floats for which a plain cast to an integer would be undefined. As bools, NaN compares
// unequal to zero and is true, while -0.0 equals zero and is false.
TEST(ConstantRead, SpecialValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto f32 = raw(core::element_type_f32, 4, bytes_of(std::vector<float>{nan, -0.0f, 1e30f, -1e30f}));
  const std::vector<bool> bits = constant_values_as_vector<bool>(*f32);
  EXPECT_TRUE(bits[0]);
  EXPECT_FALSE(bits[1]);
  // Values without an integer image give the smallest value of the width.
  const std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(constant_values_as_vector<std::int64_t>(*f32),
            (std::vector<std::int64_t>{smallest, 0, smallest, smallest}));
  // Narrow results keep the low bits of a wider smallest value. Its low byte is 0, so the result
  // is 0 and not -128.
  EXPECT_EQ(constant_values_as_vector<std::int8_t>(*f32), (std::vector<std::int8_t>{0, 0, 0, 0}));
  // 1.5 * 2^63 equals 3 * 2^62: too large for a signed 64-bit integer but within the unsigned
  // range, so an unsigned read must not go through the signed type.
  auto big = raw(core::element_type_f64, 1, bytes_of(std::vector<double>{9223372036854775808.0 * 1.5}));
  EXPECT_EQ(constant_values_as_vector<std::uint64_t>(*big)[0], (std::uint64_t{3} << 62));
  // Only 32-bit integers are clamped on the way to half floats.
  auto i32 = make_constant_node_from_values<std::int32_t>(core::element_type_i32, {1}, {100000});
  // 0x7BFF is 65504, the largest finite half; the same number stored as i64 overflows to infinity,
  // 0x7C00.
  EXPECT_EQ(constant_values_as_vector<f16_value>(*i32)[0].bits, 0x7BFF);
  auto i64 = make_constant_node_from_values<std::int64_t>(core::element_type_i64, {1}, {100000});
  EXPECT_EQ(constant_values_as_vector<f16_value>(*i64)[0].bits, 0x7C00);
}

TEST(ConstantRead, FourBitTableIndexReadsAsItsIndexOrItsValue) {
  // The low nibble is the first element, so 0x75 holds codes 5 and 7. Integer and text reads
  // return the codes, while floating reads look them up.
  auto nf4 = raw(core::element_type_nf4, 2, {0x75});
  EXPECT_EQ(constant_values_as_vector<std::int64_t>(*nf4), (std::vector<std::int64_t>{5, 7}));
  EXPECT_EQ(constant_values_as_vector<std::int8_t>(*nf4), (std::vector<std::int8_t>{5, 7}));
  EXPECT_EQ(constant_values_as_strings(*nf4), (std::vector<std::string>{"5", "7"}));
  const std::vector<float> values = constant_values_as_vector<float>(*nf4);
  // Code 7 is the code book's zero; code 5 a negative value between -1 and 0.
  EXPECT_EQ(values[1], 0.0f);
  EXPECT_LT(values[0], 0.0f);
  EXPECT_GT(values[0], -1.0f);
  // A double read gives the float entry widened, with no extra precision.
  EXPECT_EQ(constant_values_as_vector<double>(*nf4)[0], static_cast<double>(values[0]));
}

TEST(ConstantRead, Texts) {
  const double inf = std::numeric_limits<double>::infinity();
  auto f64 = raw(core::element_type_f64, 4, bytes_of(std::vector<double>{std::nan(""), inf, -inf, 0.1}));
  EXPECT_EQ(constant_values_as_strings(*f64), (std::vector<std::string>{"nan", "inf", "-inf", "0.1"}));
  auto f16 = raw(core::element_type_f16, 1, bytes_of(std::vector<std::uint16_t>{0x3E00}));
  EXPECT_EQ(constant_values_as_strings(*f16), (std::vector<std::string>{"1.5"}));
  auto boolean = raw(core::element_type_boolean, 1, {0xFF});
  EXPECT_EQ(constant_values_as_strings(*boolean), (std::vector<std::string>{"-1"}));
  auto i4 = raw(core::element_type_i4, 2, {0x78});
  EXPECT_EQ(constant_values_as_strings(*i4), (std::vector<std::string>{"-8", "7"}));
  // The largest unsigned value would print as -1 through a signed type and would be rounded
  // through a double.
  auto u64 = raw(core::element_type_u64, 1, bytes_of(std::vector<std::uint64_t>{~std::uint64_t{0}}));
  EXPECT_EQ(constant_values_as_strings(*u64), (std::vector<std::string>{"18446744073709551615"}));
  const std::vector<std::string> texts = {"one", "two"};
  // The element count comes from the shape, so texts must hold at least two strings.
  constant_node s(core::element_type_string, {2}, texts.data());
  EXPECT_EQ(constant_values_as_strings(s), texts);
  EXPECT_THROW(constant_values_as_vector<std::int64_t>(s), core::general_error);
  // The 8-bit floats decode to numbers in the table above but have no text form.
  EXPECT_THROW(constant_values_as_strings(*raw(core::element_type_f8e4m3, 1, {0})), core::general_error);
  EXPECT_THROW(constant_values_as_strings(*raw(core::element_type_f8e5m2, 1, {0})), core::general_error);
}

// A negative dimension is read as 0. In an axis set the repeated 2 collapses, and -5 adds nothing
// beyond the 0 already present. Floating and boolean constants are refused for both uses shown,
// even where their values are whole numbers.
TEST(ConstantRead, ShapesAndAxisSets) {
  auto shape = make_constant_node_from_values<std::int64_t>(core::element_type_i64, {2}, {3, -1});
  EXPECT_EQ(constant_values_as_shape(*shape), (core::static_shape{3, 0}));
  auto axes = make_constant_node_from_values<std::int32_t>(core::element_type_i32, {4}, {2, 0, 2, -5});
  EXPECT_EQ(constant_values_as_axis_set(*axes), (std::set<std::uint64_t>{0, 2}));
  auto real = make_constant_node_from_values<std::int32_t>(core::element_type_f32, {1}, {1});
  EXPECT_THROW(constant_values_as_shape(*real), core::check_failure_error);
  EXPECT_THROW(constant_values_as_axis_set(*real), core::check_failure_error);
  auto boolean = make_constant_node_from_values<std::int32_t>(core::element_type_boolean, {1}, {1});
  EXPECT_THROW(constant_values_as_shape(*boolean), core::check_failure_error);
}

// The type has to be set first to reach the buffer check: a node fresh from the factory fails with
// general_error instead. Running validation does not supply a buffer, so the text read still fails
// afterwards.
TEST(ConstantRead, ConstantWithElementsButNoBufferIsACheckFailure) {
  auto c = constant_node_default_factory();
  c->set_element_type(core::element_type_i32);
  EXPECT_THROW(constant_values_as_vector<std::int64_t>(*c), core::check_failure_error);
  EXPECT_THROW(constant_values_as_vector<bool>(*c), core::check_failure_error);
  c->run_validation();
  EXPECT_THROW(constant_values_as_strings(*c), core::check_failure_error);
  EXPECT_THROW(constant_values_as_vector<std::int64_t>(*constant_node_default_factory()),
               core::general_error);
}

// 16777217 is 2^24 + 1, one bit too long for a float, and rounds to the even neighbour 2^24; 2^32
// - 1 rounds up to 2^32. A double holds both exactly. The output arrays are sized beforehand
// because the functions write through plain pointers.
TEST(ConstantRead, UnsignedWordsToFloatingArrays) {
  const std::vector<std::uint32_t> words = {0, 16777217u, 4294967295u};
  std::vector<float> floats(3);
  std::vector<double> doubles(3);
  convert_u32_to_float(words.data(), floats.data(), 3);
  convert_u32_to_double(words.data(), doubles.data(), 3);
  EXPECT_EQ(floats, (std::vector<float>{0.0f, 16777216.0f, 4294967296.0f}));
  EXPECT_EQ(doubles, (std::vector<double>{0.0, 16777217.0, 4294967295.0}));
}

}  // namespace
}  // namespace inferium::graph
