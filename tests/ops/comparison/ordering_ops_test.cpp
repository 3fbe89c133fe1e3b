// The ordering comparisons, not-equal and exclusive or: hand-worked values from their edge cases,
// broadcasting against a coordinate reference, and the element types that evaluate.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "inferium/ops/comparison/greater_equal_op.hpp"
#include "inferium/ops/comparison/greater_op.hpp"
#include "inferium/ops/comparison/less_equal_op.hpp"
#include "inferium/ops/comparison/not_equal_op.hpp"
#include "inferium/ops/logical/logical_xor_op.hpp"
#include "inferium/ops/logical/logical_xor_second_op.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::evaluate;
using testing::input_of;
using testing::tensor_of;
using testing::values_of;
const float nan = std::numeric_limits<float>::quiet_NaN();

// Builds the operation on graph inputs that mirror the type and shape of the two tensors, then
// evaluates it on the tensors themselves. Both inputs are declared with the element type of a, so
// b must have the same type. When ok is given, it receives whether the evaluation succeeded.
template <typename Op>
std::vector<std::uint8_t> compare(const core::tensor_handle& a, const core::tensor_handle& b,
                                  const core::broadcast_spec& spec = default_broadcast_spec,
                                  bool* ok = nullptr) {
  const core::element_type t = core::tensor_handle_element_type(a);
  const Op op(input_of(t, core::partial_shape_from_static_shape(core::tensor_handle_shape(a))),
              input_of(t, core::partial_shape_from_static_shape(core::tensor_handle_shape(b))), spec);
  return values_of<std::uint8_t>(evaluate(op, core::element_type_boolean, {a, b}, ok));
}

// The pairs are 1 against 1, NaN against 1 and 3 against NaN. Greater-equal must not be computed
// as the negation of less: for NaN against 1, less is false and its negation would wrongly give 1.
TEST(OrderingComparisons, FloatsWithNaNGiveFalseAndNotEqualGivesTrue) {
  const auto a = tensor_of<float>(core::element_type_f32, {3}, {1, nan, 3});
  const auto b = tensor_of<float>(core::element_type_f32, {3}, {1, 1, nan});
  const core::broadcast_spec none{core::broadcast_kind::none, 0};
  EXPECT_EQ(compare<greater_op>(a, b, none), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(compare<greater_equal_op>(a, b, none), (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(compare<less_equal_op>(a, b, none), (std::vector<std::uint8_t>{1, 0, 0}));
  // Puts a NaN against a NaN in the middle position; not-equal gives 1 there, as it does for 2
  // against 3.
  const auto c = tensor_of<float>(core::element_type_f32, {3}, {1, nan, 2});
  const auto d = tensor_of<float>(core::element_type_f32, {3}, {1, nan, 3});
  EXPECT_EQ(compare<not_equal_op>(c, d, none), (std::vector<std::uint8_t>{0, 1, 1}));
}

// The largest u32 and the i32 value -1 have the same bits, so a kernel of the wrong signedness
// would swap the answers: 4294967295 > 0 is true, -1 > 0 is false.
TEST(OrderingComparisons, IntegersCompareByTheirSignednessAndBooleansAsBytes) {
  const auto u_big = tensor_of<std::uint32_t>(core::element_type_u32, {1}, {4294967295u});
  const auto u_zero = tensor_of<std::uint32_t>(core::element_type_u32, {1}, {0});
  EXPECT_EQ(compare<greater_op>(u_big, u_zero), std::vector<std::uint8_t>{1});
  EXPECT_EQ(compare<less_equal_op>(u_big, u_zero), std::vector<std::uint8_t>{0});
  const auto minus = tensor_of<std::int32_t>(core::element_type_i32, {1}, {-1});
  const auto zero = tensor_of<std::int32_t>(core::element_type_i32, {1}, {0});
  EXPECT_EQ(compare<greater_op>(minus, zero), std::vector<std::uint8_t>{0});
  const auto p = tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {1, 0});
  const auto q = tensor_of<std::uint8_t>(core::element_type_boolean, {2}, {0, 0});
  EXPECT_EQ(compare<greater_op>(p, q), (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(compare<greater_equal_op>(p, q), (std::vector<std::uint8_t>{1, 1}));
}

TEST(OrderingComparisons, BroadcastingMatchesTheCoordinateReference) {
  // Shape {2, 1} against {3} gives {2, 3}. The row for 5 is 1, 0, 0, with 5 > 5 false, and the row
  // for -5 is 1, 0, 0 as well.
  const auto a = tensor_of<std::int64_t>(core::element_type_i64, {2, 1}, {5, -5});
  const auto b = tensor_of<std::int64_t>(core::element_type_i64, {3}, {-6, 5, 6});
  const std::vector<std::uint8_t> got = compare<greater_op>(a, b);
  // Fatal because the loops below index all six results.
  ASSERT_EQ(got.size(), 6u);
  const std::int64_t av[] = {5, -5}, bv[] = {-6, 5, 6};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(got[i * 3 + j], av[i] > bv[j] ? 1 : 0) << i << j;
  // Axis-aligned: input 1 of shape [3] lines up with axis 1 of [2, 3, 4].
  std::vector<std::int32_t> x(24), y{3, 7, 11};
  // Values run from -5 to 18 in row-major order. Coordinate (1, 0, 0) is flat index 12 and holds
  // 7; it is compared with y[0] = 3 and gives 1.
  for (int i = 0; i < 24; ++i) x[i] = i - 5;
  const auto xa = tensor_of<std::int32_t>(core::element_type_i32, {2, 3, 4}, x);
  const auto ya = tensor_of<std::int32_t>(core::element_type_i32, {3}, y);
  // With axis 1, the middle index j alone selects the element of y; i and k repeat it.
  const std::vector<std::uint8_t> axis = compare<greater_op>(xa, ya, {core::broadcast_kind::axis_aligned, 1});
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(axis[(i * 3 + j) * 4 + k], x[(i * 3 + j) * 4 + k] > y[j] ? 1 : 0);
}

// Refused types come back through ok, so the i8 call discards its result bytes.
TEST(OrderingComparisons, HalfFloatsGoThroughPromotionAndNarrowIntegersDoNot) {
  bool ok = false;
  compare<less_equal_op>(tensor_of<std::uint8_t>(core::element_type_i8, {1}, {1}),
                         tensor_of<std::uint8_t>(core::element_type_i8, {1}, {2}), default_broadcast_spec,
                         &ok);
  EXPECT_FALSE(ok);
  // The raw words are 2.0 and 1.0 in half precision, each compared once in either order, which
  // gives 1 and then 0.
  const std::vector<std::uint8_t> half = compare<greater_op>(
      tensor_of<std::uint16_t>(core::element_type_f16, {2}, {0x4000, 0x3c00}),
      tensor_of<std::uint16_t>(core::element_type_f16, {2}, {0x3c00, 0x4000}), default_broadcast_spec, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(half, (std::vector<std::uint8_t>{1, 0}));
}

// Both exclusive-or classes must agree. The last pair is 7 against 1: both are nonzero and so both
// true, giving 0, where a bitwise exclusive or would give 6.
TEST(ExclusiveOr, BooleansOnlyAndTheSecondClassIsInTheFirstSetAlone) {
  const auto p = tensor_of<std::uint8_t>(core::element_type_boolean, {4}, {0, 1, 0, 7});
  const auto q = tensor_of<std::uint8_t>(core::element_type_boolean, {4}, {0, 0, 1, 1});
  EXPECT_EQ(compare<logical_xor_op>(p, q), (std::vector<std::uint8_t>{0, 1, 1, 0}));
  EXPECT_EQ(compare<logical_xor_second_op>(p, q), (std::vector<std::uint8_t>{0, 1, 1, 0}));
  // The element type is checked in the constructor, so f32 inputs throw before anything can be
  // evaluated.
  EXPECT_THROW(logical_xor_op(input_of(core::element_type_f32, core::partial_shape_from_lengths({2})),
                              input_of(core::element_type_f32, core::partial_shape_from_lengths({2}))),
               std::exception);
  // Sets 1 to 15 all contain logical_xor, while logical_xor_second is found only in set 1. A
  // lookup that finds nothing returns null.
  for (std::size_t k = 1; k <= 15; ++k) {
    EXPECT_NE(op_set_by_number(k).find_by_name("logical_xor"), nullptr) << k;
    EXPECT_EQ(op_set_by_number(k).find_by_name("logical_xor_second") != nullptr, k == 1) << k;
  }
  // Marks the upper end of the range: set 16 no longer has logical_xor.
  EXPECT_EQ(op_set_by_number(16).find_by_name("logical_xor"), nullptr);
}

}  // namespace
}  // namespace inferium::ops
