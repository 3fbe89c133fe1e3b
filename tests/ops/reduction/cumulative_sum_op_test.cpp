/*
 * Checks the running sum along one axis, with the exclusive and reverse options and the way the
 * axis is supplied. A helper builds the operation with an axis input of unknown value and passes
 * the real axis only as an evaluation tensor, so range and sign of the axis are handled during
 * evaluation. Separate cases cover the accepted axis types, data types without a host kernel and
 * the constructor that adds the axis input itself.
 */
#include "inferium/ops/reduction/cumulative_sum_op.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_of;
using testing::values_of;

// Mind the order of the two flags, exclusive before reverse; both are plain bools, so swapping
// them compiles.
std::vector<float> running(const core::static_shape& shape, const std::vector<float>& data, std::int64_t axis,
                           bool exclusive, bool reverse) {
  const cumulative_sum_op op(input_of(core::element_type_f32, core::partial_shape_from_static_shape(shape)),
                             input_of(core::element_type_i64, {}), exclusive, reverse);
  return values_of<float>(testing::evaluate(op, core::element_type_f32,
                                            {tensor_of<float>(core::element_type_f32, shape, data),
                                             tensor_of<std::int64_t>(core::element_type_i64, {}, {axis})}));
}

TEST(CumulativeSum, InclusiveExclusiveAndReverse) {
  const std::vector<float> d{1, 2, 3, 4};
  EXPECT_EQ(running({4}, d, 0, false, false), (std::vector<float>{1, 3, 6, 10}));
  // Exclusive leaves out the element itself, so the sums shift by one place and start at 0; the
  // full total 10 does not appear.
  EXPECT_EQ(running({4}, d, 0, true, false), (std::vector<float>{0, 1, 3, 6}));
  EXPECT_EQ(running({4}, d, 0, false, true), (std::vector<float>{10, 9, 7, 4}));
  // Reverse sums from the end: the first element gets 2 + 3 + 4 = 9, and the last has nothing
  // after it.
  EXPECT_EQ(running({4}, d, 0, true, true), (std::vector<float>{9, 7, 4, 0}));
  const std::vector<float> m{1, 2, 3, 4, 5, 6};
  // The sum restarts for each row: 4 begins the second row afresh and does not continue from 6.
  EXPECT_EQ(running({2, 3}, m, 1, false, false), (std::vector<float>{1, 3, 6, 4, 9, 15}));
  EXPECT_EQ(running({2, 3}, m, -1, false, false), running({2, 3}, m, 1, false, false));
  EXPECT_EQ(running({2, 3}, m, 0, false, false), (std::vector<float>{1, 2, 3, 5, 7, 9}));
  // Along an axis of length 1 an exclusive sum has nothing to add, so zeros replace the data.
  EXPECT_EQ(running({3, 1}, {1, 2, 3}, 1, true, false), (std::vector<float>{0, 0, 0}));
  // An axis outside the rank is refused instead of indexing past the data.
  EXPECT_THROW(running({4}, d, 1, false, false), core::check_failure_error);
}

TEST(CumulativeSum, AxisTypesAndTheDefaultAxis) {
  EXPECT_THROW(cumulative_sum_op(input_of(core::element_type_f32, core::partial_shape_from_lengths({2})),
                                 input_of(core::element_type_f32, {}), false, false),
               std::exception);
  // Integer data passes construction, but there is no host kernel for it. Evaluation then reports
  // failure through the flag, which starts as true so that the change is visible.
  const cumulative_sum_op integers(input_of(core::element_type_i32, core::partial_shape_from_lengths({2})),
                                   input_of(core::element_type_i64, {}), false, false);
  EXPECT_FALSE(integers.has_evaluate());
  bool ok = true;
  testing::evaluate(integers, core::element_type_i32,
                    {tensor_of<std::int32_t>(core::element_type_i32, {2}, {1, 2}),
                     tensor_of<std::int64_t>(core::element_type_i64, {}, {0})},
                    &ok);
  EXPECT_FALSE(ok);
  const cumulative_sum_op defaulted(input_of(core::element_type_f32, core::partial_shape_from_lengths({2})),
                                    false, false);
  // The constructor without an axis port adds the second input itself, so the input count stays at
  // 2.
  ASSERT_EQ(defaulted.input_count(), 2u);
  EXPECT_TRUE(defaulted.has_evaluate());
}

}  // namespace
}  // namespace inferium::ops
