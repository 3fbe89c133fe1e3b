// Maximum, minimum, remainder and power: the ties and NaN rules, truncated remainders with their
// defined edge results, and powers converted with saturation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "inferium/ops/arithmetic/elementwise_maximum_op.hpp"
#include "inferium/ops/arithmetic/elementwise_minimum_op.hpp"
#include "inferium/ops/arithmetic/elementwise_remainder_op.hpp"
#include "inferium/ops/arithmetic/power_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::evaluate;
using testing::input_of;
using testing::tensor_of;
using testing::values_of;
// NaN compares unequal to everything, itself included, so results are tested with std::isnan
// instead of EXPECT_EQ.
const float nan = std::numeric_limits<float>::quiet_NaN();

// Callers name Op, while T follows from the vectors. Each operand becomes a one-dimensional tensor
// of its own length, and a caller that passes ok learns whether the evaluation succeeded.
template <typename Op, typename T>
std::vector<T> run(core::element_type t, const std::vector<T>& a, const std::vector<T>& b,
                   bool* ok = nullptr) {
  const core::static_shape sa{a.size()}, sb{b.size()};
  const Op op(input_of(t, core::partial_shape_from_static_shape(sa)),
              input_of(t, core::partial_shape_from_static_shape(sb)));
  return values_of<T>(evaluate(op, t, {tensor_of<T>(t, sa, a), tensor_of<T>(t, sb, b)}, ok));
}

// 0.0f == -0.0f holds, so only the bit pattern shows which zero came back. memcpy reads it without
// breaking the aliasing rules.
std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(Extremes, TheFirstOperandWinsTiesAndKeepsItsNaN) {
  // The operands pair up by position. A NaN in the second loses to 1 and a NaN in the first stays,
  // which fits a rule that keeps the first value unless the second is strictly better, since
  // ordering comparisons with NaN are false.
  const std::vector<float> a{1.0f, nan, 2.0f, 0.0f, -0.0f}, b{nan, 3.0f, 2.0f, -0.0f, 0.0f};
  const std::vector<float> mx = run<elementwise_maximum_op>(core::element_type_f32, a, b);
  const std::vector<float> mn = run<elementwise_minimum_op>(core::element_type_f32, a, b);
  EXPECT_EQ(mx[0], 1.0f);
  EXPECT_TRUE(std::isnan(mx[1]));
  EXPECT_EQ(mx[2], 2.0f);
  EXPECT_EQ(bits(mx[3]), bits(0.0f));
  EXPECT_EQ(bits(mx[4]), bits(-0.0f));
  EXPECT_EQ(mn[0], 1.0f);
  EXPECT_TRUE(std::isnan(mn[1]));
  EXPECT_EQ(bits(mn[3]), bits(0.0f));
  // ~0ull is 2^64 - 1; read as signed it would be -1 and lose to 1.
  EXPECT_EQ(run<elementwise_maximum_op>(core::element_type_u64, std::vector<std::uint64_t>{~0ull, 1},
                                        std::vector<std::uint64_t>{1, 2}),
            (std::vector<std::uint64_t>{~0ull, 2}));
  // As a signed byte 200 would be -56 and win the minimum over 100.
  EXPECT_EQ(run<elementwise_minimum_op>(core::element_type_u8, std::vector<std::uint8_t>{200, 3},
                                        std::vector<std::uint8_t>{100, 9}),
            (std::vector<std::uint8_t>{100, 3}));
  // Starts true so that the false has to come from the evaluation: maximum refuses u8, the type
  // minimum has just handled.
  bool ok = true;
  run<elementwise_maximum_op>(core::element_type_u8, std::vector<std::uint8_t>{1},
                              std::vector<std::uint8_t>{2}, &ok);
  EXPECT_FALSE(ok);
}

TEST(Remainder, TruncatesTowardZeroWithTheDividendsSign) {
  // -7 / 3 truncates to -2, which leaves -7 + 6 = -1. The divisor's sign has no effect, so 7 gives
  // 1 by 3 and by -3.
  EXPECT_EQ(run<elementwise_remainder_op>(core::element_type_i32, std::vector<std::int32_t>{7, -7, 7, -7},
                                          std::vector<std::int32_t>{3, 3, -3, -3}),
            (std::vector<std::int32_t>{1, -1, 1, -1}));
  // The quotient 128 does not fit an i8, yet the remainder is defined as 0.
  EXPECT_EQ(run<elementwise_remainder_op>(core::element_type_i8, std::vector<std::int8_t>{-128},
                                          std::vector<std::int8_t>{-1}),
            std::vector<std::int8_t>{0});
  // 250 = 35 * 7 + 5. Taken as a signed byte, 250 would be -6 and leave -6.
  EXPECT_EQ(run<elementwise_remainder_op>(core::element_type_u8, std::vector<std::uint8_t>{250},
                                          std::vector<std::uint8_t>{7}),
            std::vector<std::uint8_t>{5});
  // The one quotient that overflows gives 0, and a zero divisor is the integer division error.
  EXPECT_EQ(run<elementwise_remainder_op>(core::element_type_i64,
                                          std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min()},
                                          std::vector<std::int64_t>{-1}),
            std::vector<std::int64_t>{0});
  EXPECT_THROW(run<elementwise_remainder_op>(core::element_type_i32, std::vector<std::int32_t>{5},
                                             std::vector<std::int32_t>{0}),
               integer_division_by_zero);
  // Floats are refused through ok, not by an exception as for a zero divisor.
  bool ok = true;
  run<elementwise_remainder_op>(core::element_type_f32, std::vector<float>{5}, std::vector<float>{2}, &ok);
  EXPECT_FALSE(ok);
}

TEST(Power, IntegersTruncateAndSaturate) {
  // 2 to the power -1 is 0.5, which truncates to 0.
  EXPECT_EQ(run<power_op>(core::element_type_i32, std::vector<std::int32_t>{2, 2, -2},
                          std::vector<std::int32_t>{3, -1, 3}),
            (std::vector<std::int32_t>{8, 0, -8}));
  // 2^31 fits u32 but not i32, so saturating at the signed limit would show here.
  EXPECT_EQ(
      run<power_op>(core::element_type_u32, std::vector<std::uint32_t>{2}, std::vector<std::uint32_t>{31}),
      std::vector<std::uint32_t>{2147483648u});
  // Truncating the exponent to 0 would give 1, so this shows that a fractional exponent is kept.
  EXPECT_EQ(run<power_op>(core::element_type_f32, std::vector<float>{4.0f}, std::vector<float>{0.5f}),
            std::vector<float>{2.0f});
  // Out of range and 0 to a negative power (infinity) saturate instead of converting undefinedly.
  EXPECT_EQ(run<power_op>(core::element_type_i32, std::vector<std::int32_t>{10, 0, -10},
                          std::vector<std::int32_t>{20, -1, 19}),
            (std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::int32_t>::min()}));
  // 2 squared fits an i8, so the refusal is about the type and not the value.
  bool ok = true;
  run<power_op>(core::element_type_i8, std::vector<std::int8_t>{2}, std::vector<std::int8_t>{2}, &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace inferium::ops
