/*
 * Exercises graph helpers that recognise and fold constants, read raw elements as 64-bit integers,
 * build the limit values of an element type and validate axes. The tests build tiny graphs from
 * constants, graph inputs and adds, pass them or raw arrays to a helper, and compare the result
 * with values worked out by hand. Apart from two integer limits they share no variables, so a case
 * can be changed without touching its neighbours. Bad input has to surface as an exception of the
 * named class; EXPECT_THROW also accepts classes derived from it.
 */
#include "inferium/graph/node_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/folding_test_nodes.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::graph {
namespace {

constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

TEST(NodeUtils, ClassTestsFollowTheTypeRecords) {
  auto c = make_constant_node_from_values<std::int32_t>(core::element_type_i32, {1}, {1});
  auto input = testing::make_input("[2]");
  auto shape = std::make_shared<testing::shape_reading_op>(input->output_port(0));
  EXPECT_EQ(cast_to_constant(c), c);
  EXPECT_EQ(cast_to_constant(input), nullptr);
  // A null node gives null back instead of an error, so callers can test the result once for both
  // "no node" and "not a constant".
  EXPECT_EQ(cast_to_constant(nullptr), nullptr);
  EXPECT_TRUE(is_constant_node(c));
  EXPECT_FALSE(is_constant_node(shape));
  EXPECT_TRUE(is_shape_of_op(shape));
  EXPECT_FALSE(is_shape_of_op(c));
  EXPECT_NE(shape_of_op_type_info().hash.load(), 0u);
}

TEST(NodeUtils, ConstantFromSource) {
  auto c = make_constant_node_from_values<std::int32_t>(core::element_type_i32, {2}, {1, 2});
  // For a port that already belongs to a constant the very same node comes back, not a copy; the
  // comparison is between pointers.
  EXPECT_EQ(constant_from_source(c->output_port(0)), c);
  EXPECT_EQ(constant_from_source(const_output_port()), nullptr);
  auto input = make_graph_input_node(core::element_type_i32, core::partial_shape_from_text("[2]"));
  EXPECT_EQ(constant_from_source(input->output_port(0)), nullptr);
  // An add of two constants has equal bounds once evaluated: a new constant of its value.
  auto sum = std::make_shared<testing::typed_add_op>(c->output_port(0), c->output_port(0));
  auto made = constant_from_source(sum->output_port(0));
  ASSERT_NE(made, nullptr);
  // The folded values are 1+1 and 2+2.
  EXPECT_EQ(tensor_values_as_int64(made->as_tensor()), (std::vector<std::int64_t>{2, 4}));
  // With a graph input among the sources the bounds stay unknown.
  auto open = std::make_shared<testing::typed_add_op>(c->output_port(0), input->output_port(0));
  EXPECT_EQ(constant_from_source(open->output_port(0)), nullptr);
}

TEST(NodeUtils, ConstantsEqualAsText) {
  auto a = make_constant_node_from_values<std::int32_t>(core::element_type_i32, {2}, {1, 2});
  // The element type differs from a on purpose: i32 and i64 constants holding 1 and 2 still count
  // as equal, because the comparison goes by their printed values.
  auto b = make_constant_node_from_values<std::int64_t>(core::element_type_i64, {2}, {1, 2});
  auto c = make_constant_node_from_values<std::int64_t>(core::element_type_i64, {2}, {1, 3});
  // The first two values match a, so a comparison that stopped at the shorter list would wrongly
  // report equality.
  auto d = make_constant_node_from_values<std::int64_t>(core::element_type_i64, {3}, {1, 2, 2});
  EXPECT_TRUE(constants_equal_as_text(a, b));
  EXPECT_FALSE(constants_equal_as_text(a, c));
  EXPECT_FALSE(constants_equal_as_text(a, d));
  EXPECT_FALSE(constants_equal_as_text(a, testing::make_input("[2]")));
}

TEST(NodeUtils, ValuesAsInt64) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float two_63 = std::ldexp(1.0f, 63);
  // Covers truncation toward zero (1.9 gives 1, -1.9 gives -1), then saturation. For f32, NaN and
  // values from 2^63 upwards become the largest int64, while values below the range become the
  // smallest. The float just under 2^63 is 2^63 - 2^39, since floats in that range lie 2^39 apart,
  // and it must still convert exactly.
  const std::vector<float> f32 = {1.9f,   -1.9f, nan, 1e30f, -1e30f, two_63, std::nextafter(two_63, 0.0f),
                                  -two_63};
  EXPECT_EQ(values_as_int64(core::element_type_f32, f32.data(), f32.size()),
            (std::vector<std::int64_t>{1, -1, i64_max, i64_max, i64_min, i64_max,
                                       i64_max - ((std::int64_t{1} << 39) - 1),  // 2^63 - 2^39
                                       i64_min}));
  // The first value is exactly -2^63, which fits, so the smallest int64 is its true value; -1e300
  // reaches the same result by saturating.
  const std::vector<double> f64 = {-9223372036854775808.0, 4.5e15, -1e300};
  EXPECT_EQ(values_as_int64(core::element_type_f64, f64.data(), f64.size()),
            (std::vector<std::int64_t>{i64_min, 4500000000000000, i64_min}));
  // 16-bit floats: 2.5, -0.5, +infinity, NaN.
  const std::vector<std::uint16_t> f16 = {0x4100, 0xB800, 0x7C00, 0x7E00};
  // Here the overflow rule differs from f32: positive infinity and NaN both give the smallest
  // int64, and the bf16 value 2^64 below does the same. Merging the conversion paths for the float
  // types would change these results.
  EXPECT_EQ(values_as_int64(core::element_type_f16, f16.data(), f16.size()),
            (std::vector<std::int64_t>{2, 0, i64_min, i64_min}));
  const std::vector<std::uint16_t> bf16 = {0xC0E0, 0x5F80};  // -7, 2^64
  EXPECT_EQ(values_as_int64(core::element_type_bf16, bf16.data(), bf16.size()),
            (std::vector<std::int64_t>{-7, i64_min}));
  // The same two bytes are read twice to pin down sign extension: 0xFF is -1 as i8 but 255 as u8,
  // and 0x80 is -128 or 128.
  const std::vector<std::uint8_t> bytes = {0xFF, 0x80};
  EXPECT_EQ(values_as_int64(core::element_type_i8, bytes.data(), 2), (std::vector<std::int64_t>{-1, -128}));
  EXPECT_EQ(values_as_int64(core::element_type_u8, bytes.data(), 2), (std::vector<std::int64_t>{255, 128}));
  const std::vector<std::uint64_t> u64 = {~std::uint64_t{0}};
  // A u64 above the int64 range keeps its bits instead of saturating, so all ones reads as -1. A
  // u32 always fits and stays positive, as 4000000000 shows.
  EXPECT_EQ(values_as_int64(core::element_type_u64, u64.data(), 1), (std::vector<std::int64_t>{-1}));
  const std::vector<std::uint32_t> u32 = {4000000000u};
  EXPECT_EQ(values_as_int64(core::element_type_u32, u32.data(), 1), (std::vector<std::int64_t>{4000000000}));
  // Four-bit types: two elements per byte, low nibble first; three elements read two bytes only.
  const std::uint8_t packed[2] = {0x9F, 0x07};
  // Byte 0x9F holds F and then 9. As i4 these are 15-16 = -1 and 9-16 = -7; the low nibble of 0x07
  // gives 7, and its high nibble is not an element.
  EXPECT_EQ(values_as_int64(core::element_type_i4, packed, 3), (std::vector<std::int64_t>{-1, -7, 7}));
  EXPECT_EQ(values_as_int64(core::element_type_u4, packed, 3), (std::vector<std::int64_t>{15, 9, 7}));
  // nf4 yields the stored 4-bit codes, the same as u4, not the floating-point values the codes
  // stand for.
  EXPECT_EQ(values_as_int64(core::element_type_nf4, packed, 3), (std::vector<std::int64_t>{15, 9, 7}));
  EXPECT_THROW(values_as_int64(core::element_type_i32, nullptr, 1), core::check_failure_error);
  EXPECT_THROW(values_as_int64(core::element_type_u1, packed, 1), core::general_error);
  EXPECT_THROW(values_as_int64(core::element_type_string, packed, 1), core::general_error);
}

TEST(NodeUtils, LargestAndSmallestValueTensors) {
  // Both limits are kept as raw bit patterns, so integer and float types can share one table and
  // be compared bit for bit. For f32 and f64 the smallest entry is the smallest positive normal
  // number, not the most negative one.
  struct limit_case {
    core::element_type type;
    std::uint64_t largest;
    std::uint64_t smallest;
  };
  const std::vector<limit_case> cases = {
      {core::element_type_boolean, 0x7F, 0x80},
      {core::element_type_bf16, 0x7F7F, 0x007F},
      {core::element_type_f16, 0x7BFF, 0x0200},
      {core::element_type_f32, 0x7F7FFFFF, 0x00800000},
      {core::element_type_f64, 0x7FEFFFFFFFFFFFFF, 0x0010000000000000},
      {core::element_type_i8, 0x7F, 0x80},
      {core::element_type_i16, 0x7FFF, 0x8000},
      {core::element_type_i32, 0x7FFFFFFF, 0x80000000},
      {core::element_type_i64, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000},
      {core::element_type_u8, 0xFF, 0},
      {core::element_type_u16, 0xFFFF, 0},
      {core::element_type_u32, 0xFFFFFFFF, 0},
      {core::element_type_u64, ~std::uint64_t{0}, 0},
      // One bit: the packed 1 or 0, in the top bit of the byte.
      {core::element_type_u1, 0x80, 0x00},
  };
  for (const limit_case& c : cases) {
    for (bool largest : {true, false}) {
      const core::tensor_handle t =
          largest ? element_type_max_value_tensor(c.type) : element_type_min_value_tensor(c.type);
      ASSERT_TRUE(core::handle_is_set(t)) << c.type;
      EXPECT_EQ(core::tensor_handle_element_type(t), c.type);
      // An empty shape means a scalar, so the tensor holds exactly one element.
      EXPECT_TRUE(core::tensor_handle_shape(t).empty());
      // The zero start matters: types narrower than 8 bytes overwrite just part of the word, and
      // the rest must compare as 0. On a little-endian host the copied bytes land at the low end,
      // so an i16 limit reads as 0x7FFF.
      std::uint64_t bits = 0;
      std::memcpy(&bits, core::tensor_handle_data(t), core::tensor_handle_byte_size(t));
      EXPECT_EQ(bits, largest ? c.largest : c.smallest) << c.type << (largest ? " largest" : " smallest");
    }
  }
  // Type codes without limit values produce an unset handle rather than an exception, so a caller
  // has to test the handle before using it.
  for (std::int32_t code : {0, 1, 7, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26}) {
    EXPECT_FALSE(core::handle_is_set(element_type_max_value_tensor(core::element_type(code)))) << code;
    EXPECT_FALSE(core::handle_is_set(element_type_min_value_tensor(core::element_type(code)))) << code;
  }
}

TEST(NodeUtils, AxisChecksAndNormalisation) {
  const core::dimension rank3 = core::dimension_from_length(3);
  // Negative axes count from the end: -1 + 3 = 2.
  EXPECT_EQ(normalize_axis_checked(-1, rank3, nullptr), 2);
  // Rank 0 still accepts axis 0, although a scalar has no axes.
  EXPECT_EQ(normalize_axis_checked(0, core::dimension_from_length(0), nullptr), 0);
  auto node = testing::make_input("[2]");
  // A try block is used instead of EXPECT_THROW because the message is checked too: it must give
  // the valid range and name the node. The other checks pass a null node, which is allowed.
  try {
    normalize_axis_checked(3, rank3, node.get());
    FAIL() << "axis 3 of rank 3 was accepted";
  } catch (const node_check_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("Axis 3 lies outside the valid range [-3, 2]."), std::string::npos) << text;
    EXPECT_NE(text.find(node->given_name()), std::string::npos) << text;
  }
  EXPECT_THROW(check_axis_in_range(-4, rank3, nullptr), core::check_failure_error);
  // A default-constructed dimension is refused as the rank, even though axis 1 would fit rank 3.
  EXPECT_THROW(check_axis_in_range(1, core::dimension(), nullptr), core::general_error);
  std::vector<std::int64_t> axes = {-1, 0, -3};
  normalize_axes_checked(axes, rank3, nullptr);
  // Normalising can create duplicates, and they stay: 0 and -3 both mean axis 0 of rank 3.
  // Uniqueness has to be checked separately, after this step.
  EXPECT_EQ(axes, (std::vector<std::int64_t>{2, 0, 0}));
  std::vector<std::int64_t> bad = {-1, 5};
  EXPECT_THROW(normalize_axes_checked(bad, rank3, nullptr), core::check_failure_error);
  EXPECT_EQ(bad, (std::vector<std::int64_t>{-1, 5}));  // checked before any is changed
  auto tensor_axes = make_constant_node_from_values<std::int32_t>(core::element_type_i32, {3}, {-1, 2, 0});
  // The list form keeps order and repeats, so -1 and 2 both appear as 2; the set form below merges
  // them into {0, 2}.
  EXPECT_EQ(normalize_axes_from_tensor(tensor_axes->as_tensor(), rank3, nullptr),
            (std::vector<std::int64_t>{2, 2, 0}));
  EXPECT_EQ(normalized_axis_set_from_tensor(tensor_axes->as_tensor(), rank3, nullptr),
            (std::set<std::uint64_t>{0, 2}));
  // The lower end is inclusive: -3 + 3 = 0 is accepted, while -4 would land at -1 and throws.
  EXPECT_EQ(normalize_index_checked(-3, 3), 0u);
  EXPECT_THROW(normalize_index_checked(-4, 3), core::general_error);
}

TEST(NodeUtils, SmallListHelpers) {
  EXPECT_TRUE(axes_unique_and_below({0, 2}, 3));
  // An empty list passes even with a limit of 0, since no axis breaks the rule.
  EXPECT_TRUE(axes_unique_and_below({}, 0));
  EXPECT_FALSE(axes_unique_and_below({0, 0}, 3));
  EXPECT_FALSE(axes_unique_and_below({-1}, 3));
  EXPECT_FALSE(axes_unique_and_below({3}, 3));
  // Unlike the axis check above, this one has no range, so negative values are fine.
  EXPECT_TRUE(values_unique({-1, 1}));
  EXPECT_FALSE(values_unique({4, 4}));
  EXPECT_EQ(clamp_value(5, 0, 3), 3);
  EXPECT_EQ(clamp_value(-5, 0, 3), 0);
  EXPECT_EQ(clamp_value(2, 0, 3), 2);
  std::vector<std::int64_t> indices = {9};
  append_descending_indices(indices, 3);
  // Entries already in the list are kept; a count of 3 adds 2, 1, 0 behind them.
  EXPECT_EQ(indices, (std::vector<std::int64_t>{9, 2, 1, 0}));
  // One matching dimension is enough: 4 clashes with 2 but lies within 3 to 5.
  EXPECT_TRUE(shape_has_compatible_dimension(
      core::dimension_from_length(4), {core::dimension_from_length(2), core::dimension_from_bounds(3, 5)}));
  EXPECT_FALSE(
      shape_has_compatible_dimension(core::dimension_from_length(4), {core::dimension_from_length(2)}));
  auto a = testing::make_input("[2,?]");
  auto b = testing::make_input("[3]");
  auto sum = std::make_shared<testing::typed_add_op>(a->output_port(0), b->output_port(0));
  const auto shapes = node_input_partial_shapes(*sum);
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(core::partial_shape_to_text(shapes[0]), "[2,?]");
  std::ostringstream out;
  stream_text_shape_text_number_text(out, "s ", {2, 3}, " n ", 7, ".");
  EXPECT_EQ(out.str(), "s [2,3] n 7.");
}

}  // namespace
}  // namespace inferium::graph
