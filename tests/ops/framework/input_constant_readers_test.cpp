/*
 * Checks how the input readers find a value and convert it to int64, float or double, or to lower
 * and upper bounds. Each test builds a probe node whose ports are constants or graph inputs, then
 * reads a port through an accessor. A tensor held by the accessor comes first and a constant
 * producer second; without either, the result has found set to false. The conversion helpers are
 * also called directly on raw bytes and tensors, including packed 4-bit data and boolean masks.
 */
#include "inferium/ops/framework/input_constant_readers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();

// A node with one input per given port: the readers only look at inputs.
class reader_probe final : public op_base {
 public:
  explicit reader_probe(const graph::output_port_list& inputs) : op_base(inputs) {}
  void validate_node() override {}
  const core::type_info_record& node_type_info() const override { return graph::common_op_type_info(); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list&) const override { return nullptr; }
};

// Values are given as int64 whatever the element type. Shape {} is a scalar and needs one value,
// while {0} holds no elements and takes an empty list.
graph::output_port constant_port(core::element_type type, const core::static_shape& shape,
                                 const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(type, shape, values)->output_port(0);
}

// The bytes must already be encoded in the given type and cover every element of the shape. This
// reaches values that an int64 list cannot express, such as NaN or 2.75.
graph::output_port raw_constant(core::element_type type, const core::static_shape& shape, const void* bytes) {
  return std::make_shared<graph::constant_node>(type, shape, bytes)->output_port(0);
}

TEST(InputConstantReadersTest, ConstantSourcesAndMissingValues) {
  // Port 0 is a scalar, port 1 a constant without elements and port 2 a graph input without a
  // value. Port 3 does not exist, and reading it must report not found rather than fail.
  auto probe = std::make_shared<reader_probe>(graph::output_port_list{
      constant_port(core::element_type_i32, {}, {7}), constant_port(core::element_type_i64, {0}, {}),
      input_of(core::element_type_i64, core::partial_shape_from_text("[2]"))});
  const auto scalar = input_constant_values(*probe, 0, empty_tensor_accessor());
  EXPECT_TRUE(scalar.found);
  EXPECT_EQ(scalar.values, (std::vector<std::int64_t>{7}));
  const auto empty = input_constant_values(*probe, 1, empty_tensor_accessor());
  // The found flag tells a known but empty value from an unknown one, so callers must not use
  // emptiness of the list as the test.
  EXPECT_TRUE(empty.found);
  EXPECT_TRUE(empty.values.empty());
  EXPECT_FALSE(input_constant_values(*probe, 2, empty_tensor_accessor()).found);
  EXPECT_FALSE(input_constant_values(*probe, 3, empty_tensor_accessor()).found);
  EXPECT_FALSE(input_constant_double_values(*probe, 2, empty_tensor_accessor()).found);

  // The accessor's tensor wins over the constant.
  const std::vector<core::tensor_handle> tensors{
      tensor_of<std::int64_t>(core::element_type_i64, {2}, {4, 5})};
  const vector_tensor_accessor accessor(tensors);
  EXPECT_EQ(input_constant_values(*probe, 0, accessor).values, (std::vector<std::int64_t>{4, 5}));
  // The same i64 tensor is converted to the result type of the reader, so the float reader also
  // ignores the constant 7.
  EXPECT_EQ(input_constant_float_values(*probe, 0, accessor).values, (std::vector<float>{4.0f, 5.0f}));
}

TEST(InputConstantReadersTest, ConversionsByType) {
  const std::uint16_t bf[2] = {core::f32_to_bf16(2.75f), core::f32_to_bf16(-2.75f)};
  const std::uint16_t half = core::f32_to_f16(-2.5f);
  // The two values are 2^63 and 2^64 - 1, both above the int64 maximum.
  const std::uint64_t big[2] = {std::uint64_t{1} << 63, ~std::uint64_t{0}};
  const float extremes[3] = {1e30f, -1e30f, std::nanf("")};
  auto probe = std::make_shared<reader_probe>(graph::output_port_list{
      raw_constant(core::element_type_bf16, {2}, bf), raw_constant(core::element_type_f16, {}, &half),
      raw_constant(core::element_type_u64, {2}, big), raw_constant(core::element_type_f32, {3}, extremes)});
  // Fractions are cut toward zero, so -2.75 gives -2 and not the floor -3.
  EXPECT_EQ(input_constant_values(*probe, 0, empty_tensor_accessor()).values,
            (std::vector<std::int64_t>{2, -2}));
  EXPECT_EQ(input_constant_values(*probe, 1, empty_tensor_accessor()).values,
            (std::vector<std::int64_t>{-2}));
  // Unsigned values keep their 64 bits when read as signed: 2^63 becomes the int64 minimum and
  // 2^64 - 1 becomes -1. They do not saturate.
  EXPECT_EQ(input_constant_values(*probe, 2, empty_tensor_accessor()).values,
            (std::vector<std::int64_t>{min64, -1}));
  // Floating values outside the int64 range do saturate: 1e30 gives the maximum and -1e30 the
  // minimum. NaN gives the maximum as well, so it cannot be told from a huge value afterwards.
  EXPECT_EQ(input_constant_values(*probe, 3, empty_tensor_accessor()).values,
            (std::vector<std::int64_t>{max64, min64, max64}));
  const auto as_float = input_constant_float_values(*probe, 2, empty_tensor_accessor()).values;
  // The u64 source must be converted as unsigned; going through int64 would give a negative number
  // here.
  EXPECT_FLOAT_EQ(as_float[0], 9.223372e18f);
  const auto as_double = input_constant_double_values(*probe, 2, empty_tensor_accessor()).values;
  // A double has 53 significant bits, so 2^64 - 1 rounds up to 2^64, the number expected here.
  EXPECT_EQ(as_double[1], 18446744073709551616.0);
  EXPECT_EQ(input_constant_double_values(*probe, 1, empty_tensor_accessor()).values,
            (std::vector<double>{-2.5}));
}

TEST(InputConstantReadersTest, FourBitValuesUnpackNibbleByNibble) {
  // Three signed 4-bit values 7, -8, -1 in two bytes: only the low nibble of the second byte is
  // read.
  const std::uint8_t packed[2] = {0x87, 0x0f};
  // Byte 0x87 holds 7 in its low nibble and 8 in its high one, which sign-extends to -8; the low
  // nibble of 0x0f is 15, or -1 as a signed value.
  EXPECT_EQ(constant_data_as_double_values(core::element_type_i4, packed, 3),
            (std::vector<double>{7, -8, -1}));
  // The same bytes read as unsigned nibbles skip the sign extension and give 7, 8 and 15.
  EXPECT_EQ(constant_data_as_float_values(core::element_type_u4, packed, 3), (std::vector<float>{7, 8, 15}));
  // The tensor has three elements but only two bytes of storage, so its reader must count elements
  // by shape and not by byte.
  const core::tensor_handle t = tensor_of<std::uint8_t>(core::element_type_i4, {3}, {0x87, 0x0f});
  EXPECT_EQ(tensor_int64_values(t), (std::vector<std::int64_t>{7, -8, -1}));
}

TEST(InputConstantReadersTest, UnsupportedTypesAndNullData) {
  const std::uint8_t flag = 1;
  // An element type without a conversion raises general_error, while null data for a supported
  // type raises check_failure_error.
  EXPECT_THROW(constant_data_as_float_values(core::element_type_boolean, &flag, 1), core::general_error);
  EXPECT_THROW(constant_data_as_double_values(core::element_type_string, &flag, 1), core::general_error);
  EXPECT_THROW(constant_data_as_float_values(core::element_type_f32, nullptr, 1), core::check_failure_error);
  std::vector<float> values{1.0f, 4.0f};
  const std::int8_t middle[2] = {2, 3};
  // The last argument is the insert position: 2 and 3 go in at index 1, and the old 4 moves behind
  // them.
  append_values_as_float(core::element_type_i8, middle, 2, values, 1);
  EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 4}));
}

TEST(InputConstantReadersTest, BoundsWidenThirtyTwoBitMarkers) {
  // Both tensors hold 2147483647, but only the first has it as the maximum of its own element
  // type.
  const std::vector<core::tensor_handle> tensors{
      tensor_of<std::int32_t>(core::element_type_i32, {2}, {std::numeric_limits<std::int32_t>::max(), 3}),
      tensor_of<std::int64_t>(core::element_type_i64, {1}, {std::numeric_limits<std::int32_t>::max()})};
  auto probe = std::make_shared<reader_probe>(
      graph::output_port_list{input_of(core::element_type_i32, core::partial_shape_from_text("[2]")),
                              input_of(core::element_type_i64, core::partial_shape_from_text("[1]"))});
  const vector_tensor_accessor accessor(tensors);
  const optional_bound_list wide = input_bounds_as_partial_shape(*probe, 0, accessor);
  ASSERT_TRUE(wide.found);
  // For i32 the type maximum marks an open upper bound, so it is widened to the int64 maximum. The
  // neighbouring 3 stays as it is.
  EXPECT_EQ(wide.values[0].upper, max64);
  EXPECT_EQ(wide.values[1].lower, 3);
  // In an i64 tensor 2147483647 is an ordinary number, so widening it would lose a real bound.
  EXPECT_EQ(input_bounds_as_partial_shape(*probe, 1, accessor).values[0].upper,
            std::numeric_limits<std::int32_t>::max());
  // A graph input has no known bounds.
  EXPECT_FALSE(input_bounds_as_partial_shape(*probe, 0, empty_tensor_accessor()).found);
  // Bounds of a constant are its value.
  auto with_constant = std::make_shared<reader_probe>(
      graph::output_port_list{constant_port(core::element_type_i64, {2}, {-4, 9})});
  // Lower and upper are both the constant's value, and -4 passes through without being clamped to
  // zero.
  const optional_bound_list exact = input_bounds_as_partial_shape(*with_constant, 0, empty_tensor_accessor());
  ASSERT_TRUE(exact.found);
  EXPECT_EQ(exact.values[0].lower, -4);
  EXPECT_EQ(exact.values[1].upper, 9);
}

TEST(InputConstantReadersTest, LogicalOrOfBooleanTensorsBroadcasts) {
  // Shapes {2,1} and {3} broadcast to {2,3}. Row 0 is 0 or'ed with 0, 1, 0 and stays 0, 1, 0; row
  // 1 is 1 or'ed with the same values and becomes 1, 1, 1.
  const core::tensor_handle r =
      logical_or_of_boolean_tensors(tensor_of<std::uint8_t>(core::element_type_boolean, {2, 1}, {0, 1}),
                                    tensor_of<std::uint8_t>(core::element_type_boolean, {3}, {0, 1, 0}));
  EXPECT_EQ(core::tensor_handle_shape(r), (core::static_shape{2, 3}));
  EXPECT_EQ(values_of<std::uint8_t>(r), (std::vector<std::uint8_t>{0, 1, 0, 1, 1, 1}));
}

// A mask that could not be computed is an unset tensor: the or of it is unset too, not a read
// through an empty handle.
TEST(InputConstantReadersTest, LogicalOrWithAnUnsetTensorIsUnset) {
  const core::tensor_handle set = tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {0, 1});
  // The unset handle is tried on both sides, since checking only the left operand would still read
  // through the right one.
  EXPECT_FALSE(core::handle_is_set(logical_or_of_boolean_tensors(core::tensor_handle{}, set)));
  EXPECT_FALSE(core::handle_is_set(logical_or_of_boolean_tensors(set, core::tensor_handle{})));
}

}  // namespace
}  // namespace inferium::ops
