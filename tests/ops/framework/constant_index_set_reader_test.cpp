/*
 * Pins down how a constant operand becomes a set of unsigned indices. The first two tests pass raw
 * buffers straight to the conversion, with values of many element types and then with input it
 * must refuse. The last goes through a mirror operation and checks where the values come from: the
 * accessor's tensor if there is one, otherwise a constant node feeding that input, otherwise no
 * result. Negative values become 0; they are not counted from the end.
 */
#include "inferium/ops/framework/constant_index_set_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/shape/axis_mirror_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_of;

// T is the storage type, so the 16-bit floats are passed as uint16_t patterns. The count is the
// vector's length, which is why the 4-bit cases, with two values to a byte, call the conversion
// directly.
template <typename T>
index_set read(core::element_type type, const std::vector<T>& values) {
  return tensor_values_to_index_set(type, values.data(), values.size());
}

TEST(ConstantIndexSet, ConversionsPerElementType) {
  // -3 clamps to 0 and merges with the real 0, and the second 2 disappears, so four values leave
  // two indices.
  EXPECT_EQ(read<std::int32_t>(core::element_type_i32, {2, -3, 2, 0}), (index_set{0, 2}));
  EXPECT_EQ(read<float>(core::element_type_f32, {1.9f, -0.5f}), (index_set{0, 1}));
  EXPECT_EQ(read<double>(core::element_type_f64, {3.99, 1e30}),
            (index_set{3, std::numeric_limits<std::uint64_t>::max()}));
  EXPECT_EQ(read<std::uint64_t>(core::element_type_u64, {std::numeric_limits<std::uint64_t>::max(), 5}),
            (index_set{5, std::numeric_limits<std::uint64_t>::max()}));
  EXPECT_EQ(read<std::int8_t>(core::element_type_i8, {-1, 7}), (index_set{0, 7}));
  EXPECT_EQ(read<std::uint8_t>(core::element_type_u8, {255}), (index_set{255}));
  EXPECT_EQ(read<std::uint16_t>(core::element_type_f16, {core::f32_to_f16(2.5f), core::f32_to_f16(-4.0f)}),
            (index_set{0, 2}));
  EXPECT_EQ(read<std::uint16_t>(core::element_type_bf16, {0x4040}), (index_set{3}));  // 3.0
  // Two 4-bit values per byte, the even one low: {3, -1 -> 0} and {3, 15}.
  EXPECT_EQ(tensor_values_to_index_set(core::element_type_i4, std::vector<std::uint8_t>{0xF3}.data(), 2),
            (index_set{0, 3}));
  // The count is in values, not bytes: 3 stops after the low half of the second byte, so its high
  // half must not add a 0.
  EXPECT_EQ(
      tensor_values_to_index_set(core::element_type_u4, std::vector<std::uint8_t>{0xF3, 0x01}.data(), 3),
      (index_set{1, 3, 15}));
  EXPECT_TRUE(read<std::int32_t>(core::element_type_i32, {}).empty());
}

TEST(ConstantIndexSet, BadInputs) {
  EXPECT_THROW(read<std::uint8_t>(core::element_type_boolean, {1}), core::general_error);
  EXPECT_THROW(read<std::uint8_t>(core::element_type_f8e4m3, {1}), core::general_error);
  EXPECT_THROW(read<float>(core::element_type_f32, {std::nanf("")}), core::check_failure_error);
  EXPECT_THROW(tensor_values_to_index_set(core::element_type_i32, nullptr, 2), core::check_failure_error);
}

TEST(ConstantIndexSet, SourcesOfTheValues) {
  const graph::output_port data = input_of(core::element_type_f32, core::partial_shape_from_lengths({2, 3}));
  const auto constant =
      graph::make_constant_node_from_values(core::element_type_i64, {2}, std::vector<std::int64_t>{1, -1});
  const axis_mirror_op with_constant(data, constant->output_port(0), axis_mirror_mode::index_list);
  EXPECT_EQ(read_constant_index_set(with_constant, 1, empty_tensor_accessor()), (index_set{0, 1}));
  const axis_mirror_op with_input(data,
                                  input_of(core::element_type_i64, core::partial_shape_from_lengths({1})),
                                  axis_mirror_mode::index_list);
  // A plain graph input has no value to read, and index 2 lies past the two ports given; both
  // yield an empty optional, not an exception.
  EXPECT_FALSE(read_constant_index_set(with_input, 1, empty_tensor_accessor()).has_value());
  EXPECT_FALSE(read_constant_index_set(with_input, 2, empty_tensor_accessor()).has_value());
  // The accessor's tensor comes first.
  const std::vector<core::tensor_handle> tensors = {
      core::tensor_handle(), tensor_of<std::int32_t>(core::element_type_i32, {1}, {4})};
  // Slot 1 matches the input index. Its tensor is i32 while the constant is i64, so the element
  // type must follow the tensor that was chosen.
  EXPECT_EQ(read_constant_index_set(with_constant, 1, vector_tensor_accessor(tensors)), (index_set{4}));
}

}  // namespace
}  // namespace inferium::ops
