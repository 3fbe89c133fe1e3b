/*
 * Checks the conversion of raw element data to int64 within an accepted range, and its use for
 * reading an input as a partial shape. A table drives the conversion over element types, recording
 * both the inserted values and the failure text. The later tests read shapes from an accessor
 * tensor, a constant or value bounds, where the range applies to constant values but not to
 * bounds. The last tests cover the bounds lookup on a port and the building of constants from
 * unsigned values.
 */
#include "inferium/ops/framework/input_value_ranges.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/port_bounds_shape.hpp"
#include "tests/support/bound_test_ops.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Gives the table one storage type for values of any element type. The memcpy is skipped for an
// empty list because data() may then be null.
template <typename T>
std::vector<unsigned char> bytes_of(const std::vector<T>& values) {
  std::vector<unsigned char> bytes(values.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// One row of the conversion table: the input bytes, the range, the values expected in the output
// and the failure, if one is due.
struct range_case {
  const char* name;
  core::element_type type;
  std::vector<unsigned char> data;
  // Counts elements, not bytes. The two differ for wider types and for 4-bit ones, where three
  // elements take two bytes.
  std::uint64_t count;
  // Both ends are accepted: i8 with the range -128 to 127 passes its two extremes.
  value_range range;
  std::vector<std::int64_t> want;  // values inserted, also before a failure
  const char* error;               // part of the failure text, or nullptr
};

// Floating values are truncated before the range applies, so -0.5 becomes 0. The float 2^63
// saturates to the int64 maximum and passes, while the u64 value 2^63 is compared exactly and
// fails. Unsigned sources meet signed limits: u8 200 passes a minimum of -5, and u16 0 fails a
// maximum of -1, which a comparison in unsigned arithmetic would let through.
std::vector<range_case> range_cases() {
  // In the i4 row, byte 0xF7 gives 7 and then 15, which is -1, and the low nibble of 0x08 gives
  // -8. In the u4 row, 0x2A gives 10 before 2.
  return {
      {"f32 truncates toward zero",
       core::element_type_f32,
       bytes_of<float>({2.9f, -0.5f}),
       2,
       {-1, 10},
       {2, 0},
       nullptr},
      {"f32 NaN is outside",
       core::element_type_f32,
       bytes_of<float>({1.0f, std::numeric_limits<float>::quiet_NaN()}),
       2,
       {0, 10},
       {1},
       "is outside the accepted range"},
      {"f32 at 2^63 saturates",
       core::element_type_f32,
       bytes_of<float>({9223372036854775808.0f}),
       1,
       {0, int64_max},
       {int64_max},
       nullptr},
      {"f64 truncates", core::element_type_f64, bytes_of<double>({-3.7, 4.2}), 2, {-5, 5}, {-3, 4}, nullptr},
      {"f16 widened",
       core::element_type_f16,
       bytes_of<std::uint16_t>({core::f32_to_f16(7.5f)}),
       1,
       {0, 10},
       {7},
       nullptr},
      {"bf16 widened", core::element_type_bf16, bytes_of<std::uint16_t>({0x4040}), 1, {0, 10}, {3}, nullptr},
      {"i8 signed",
       core::element_type_i8,
       bytes_of<std::int8_t>({-128, 127}),
       2,
       {-128, 127},
       {-128, 127},
       nullptr},
      {"i16 below the minimum",
       core::element_type_i16,
       bytes_of<std::int16_t>({5, -2}),
       2,
       {0, 100},
       {5},
       "Value -2 is outside the accepted range [0, 100]"},
      {"i32 -1 names the range",
       core::element_type_i32,
       bytes_of<std::int32_t>({-1}),
       1,
       {0, 100},
       {},
       "Value -1 is outside the accepted range [0, 100]"},
      {"i64 above the maximum",
       core::element_type_i64,
       bytes_of<std::int64_t>({101}),
       1,
       {0, 100},
       {},
       "Value 101 is outside"},
      {"u8 with a negative minimum",
       core::element_type_u8,
       bytes_of<std::uint8_t>({200}),
       1,
       {-5, 255},
       {200},
       nullptr},
      {"u16 under a negative maximum",
       core::element_type_u16,
       bytes_of<std::uint16_t>({0}),
       1,
       {-5, -1},
       {},
       "Value 0 is outside"},
      {"u32 exact",
       core::element_type_u32,
       bytes_of<std::uint32_t>({4000000000u}),
       1,
       {0, 4000000000},
       {4000000000},
       nullptr},
      {"u64 2^63 fails",
       core::element_type_u64,
       bytes_of<std::uint64_t>({std::uint64_t{1} << 63}),
       1,
       {0, int64_max},
       {},
       "Value 9223372036854775808 is outside"},
      // Two elements per byte, low nibble first, i4 sign-extended: three elements take two bytes.
      {"i4 nibbles", core::element_type_i4, {0xF7, 0x08}, 3, {-8, 7}, {7, -1, -8}, nullptr},
      {"u4 nibbles", core::element_type_u4, {0x2A}, 2, {0, 15}, {10, 2}, nullptr},
      {"boolean is unsupported",
       core::element_type_boolean,
       {1},
       1,
       {0, 1},
       {},
       "does not evaluate elements of type"},
      {"f8 is unsupported",
       core::element_type_f8e4m3,
       {1},
       1,
       {0, 1},
       {},
       "does not evaluate elements of type"},
  };
}

TEST(InputValueRanges, ConversionTable) {
  for (const range_case& c : range_cases()) {
    SCOPED_TRACE(c.name);
    // The 42 stands in the output beforehand to prove that values are added behind existing
    // content and do not replace it.
    std::vector<std::int64_t> got = {42};
    const auto run = [&] {
      values_to_int64_in_range(c.type, c.data.data(), c.count, c.range, int64_inserter(got, got.end()));
    };
    if (c.error == nullptr) {
      run();
    } else {
      // Range failures and unsupported types are both caught as general_error here; the text tells
      // them apart. ADD_FAILURE does not leave the test, so the output is still compared.
      try {
        run();
        ADD_FAILURE() << "no failure";
      } catch (const core::general_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
    std::vector<std::int64_t> want = {42};
    want.insert(want.end(), c.want.begin(), c.want.end());
    // The comparison also runs after a failure: elements are written one by one, so those before
    // the rejected one remain. For i16 values 5 and -2 in the range 0 to 100, the output holds 42
    // and 5.
    EXPECT_EQ(got, want);
  }
}

TEST(InputValueRanges, NullDataIsAnError) {
  std::vector<std::int64_t> got;
  // The null check depends on the count: two elements need data, while the call below with a count
  // of zero passes and inserts nothing.
  EXPECT_THROW(
      values_to_int64_in_range(core::element_type_i32, nullptr, 2, {}, int64_inserter(got, got.end())),
      core::check_failure_error);
  // Nothing to read needs no data.
  values_to_int64_in_range(core::element_type_i32, nullptr, 0, {}, int64_inserter(got, got.end()));
  EXPECT_TRUE(got.empty());
}

// A node with one input whose value the reader looks up.
std::shared_ptr<testing::scripted_op> reader_of(const graph::output_port& source) {
  return std::make_shared<testing::scripted_op>(graph::output_port_list{source}, nullptr);
}

TEST(InputValueRanges, ValueAsShapeFromEachSource) {
  // A constant producer gives a static shape.
  auto from_constant = reader_of(testing::i32_constant({1, 2, 3})->output_port(0));
  // Each of the three values becomes a dimension of fixed length, so the shape has as many
  // dimensions as the input has elements.
  auto shape = input_constant_as_partial_shape(*from_constant, 0, empty_tensor_accessor());
  ASSERT_TRUE(shape.has_value());
  EXPECT_TRUE(core::partial_shape_equal(*shape, core::partial_shape_from_text("[1,2,3]")));

  // Value bounds of a non-constant producer give intervals; the range is not applied to them.
  auto from_bounds = reader_of(testing::bounded_input({1, 2, 3}, {1, 4, 3})->output_port(0));
  // The range 10 to 20 excludes every bound, yet the call succeeds. Equal bounds give a fixed
  // length, as in 1 and 3, and the differing pair 2 and 4 gives the interval 2..4.
  shape = input_constant_as_partial_shape(*from_bounds, 0, empty_tensor_accessor(), {10, 20});
  ASSERT_TRUE(shape.has_value());
  EXPECT_TRUE(core::partial_shape_equal(*shape, core::partial_shape_from_text("[1,2..4,3]")));

  // The accessor's tensor comes first.
  const std::vector<core::tensor_handle> tensors = {testing::i32_tensor({5, 6})};
  // The input also has usable bounds, so the result [5,6] shows that they are not consulted once
  // the accessor has a tensor.
  shape = input_constant_as_partial_shape(*from_bounds, 0, vector_tensor_accessor(tensors));
  ASSERT_TRUE(shape.has_value());
  EXPECT_TRUE(core::partial_shape_equal(*shape, core::partial_shape_from_text("[5,6]")));

  // Constant values go through the range.
  EXPECT_THROW(input_constant_as_partial_shape(*from_constant, 0, empty_tensor_accessor(), {2, 3}),
               core::check_failure_error);

  // No value anywhere, or an input index past the end: no result.
  auto plain = reader_of(testing::input_of(core::element_type_i32, core::partial_shape_from_text("[3]")));
  // The producer's shape is known here, but its values are not, and the shape alone is no
  // substitute.
  EXPECT_FALSE(input_constant_as_partial_shape(*plain, 0, empty_tensor_accessor()).has_value());
  EXPECT_FALSE(input_constant_as_partial_shape(*plain, 1, empty_tensor_accessor()).has_value());

  // A boolean tensor is the unsupported-type error.
  const std::vector<core::tensor_handle> flags = {
      testing::tensor_of<std::uint8_t>(core::element_type_boolean, {1}, {1})};
  // Port 0 has no constant or bounds, so the failure comes from converting the accessor's tensor.
  // An unsupported type is not reported as a missing value.
  EXPECT_THROW(input_constant_as_partial_shape(*plain, 0, vector_tensor_accessor(flags)),
               core::general_error);
}

TEST(InputValueRanges, BoundsWithTheTypeMaximumAreUnbounded) {
  // The first element has the i32 maximum as its upper bound, which reads as no limit: 2.. rather
  // than 2..2147483647. The second keeps its interval 0..5.
  auto input = testing::bounded_input({2, 0}, {std::numeric_limits<std::int32_t>::max(), 5});
  core::partial_shape shape;
  ASSERT_TRUE(graph::port_bounds_as_partial_shape(input->output_port(0), shape));
  EXPECT_TRUE(core::partial_shape_equal(shape, core::partial_shape_from_text("[2..,0..5]")));
  // A lower value above its upper value is no usable bound.
  auto crossed = testing::bounded_input({7}, {3});
  // The output shape starts with a recognisable value to show that a false result leaves it
  // unchanged.
  core::partial_shape untouched = core::partial_shape_from_text("[9]");
  EXPECT_FALSE(graph::port_bounds_as_partial_shape(crossed->output_port(0), untouched));
  EXPECT_TRUE(core::partial_shape_equal(untouched, core::partial_shape_from_text("[9]")));
}

TEST(InputValueRanges, ConstantsFromUnsignedValues) {
  // A single value fills the whole shape, here four elements of 7.
  auto filled = make_constant_node_from_uint64_values(core::element_type_i64, {2, 2}, {7});
  EXPECT_EQ(testing::tensor_values<std::int64_t>(filled->as_tensor()),
            (std::vector<std::int64_t>{7, 7, 7, 7}));
  // With one value per element the list is taken in order, and 255 still fits u8.
  auto listed = make_constant_node_from_uint64_values(core::element_type_u8, {3}, {1, 2, 255});
  EXPECT_EQ(testing::tensor_values<std::uint8_t>(listed->as_tensor()),
            (std::vector<std::uint8_t>{1, 2, 255}));
  try {
    // Two values for three elements are neither a fill nor a full list, so the call must fail. The
    // text is checked for the shape and for the value count.
    make_constant_node_from_uint64_values(core::element_type_i32, {3}, {1, 2});
    ADD_FAILURE() << "no failure";
  } catch (const core::general_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("[3]"), std::string::npos) << text;
    EXPECT_NE(text.find("2"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace inferium::ops
