/*
 * Checks the bounds that remainder_interval_kernel returns for a dividend interval and a divisor
 * interval. expect_sound_over enumerates each pair of small intervals and compares the bounds with
 * remainders taken one by one through remainder_of. The other tests pin results where looking at
 * the interval ends is not enough, at the limits of the integer types, and for intervals whose
 * ends are swapped.
 */
#include "inferium/ops/reference/remainder_interval_kernel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace inferium::ops {
namespace {

// The remainder operation's result for one pair: truncated remainder, 0 for a zero divisor.
std::int64_t remainder_of(std::int64_t a, std::int64_t y) { return y == 0 ? 0 : a % y; }

// Every a % y over both intervals must fall inside the kernel's answer.
template <typename T>
void expect_sound_over(std::int64_t from, std::int64_t to, std::int64_t yfrom, std::int64_t yto) {
  // a1 starts at a0 and y1 at y0, so each interval holds at least one value and true_lo and
  // true_hi always leave their start values. The work grows with about the cube of each range,
  // which is why the ranges stay small.
  for (std::int64_t a0 = from; a0 <= to; ++a0)
    for (std::int64_t a1 = a0; a1 <= to; ++a1)
      for (std::int64_t y0 = yfrom; y0 <= yto; ++y0)
        for (std::int64_t y1 = y0; y1 <= yto; ++y1) {
          const auto [lo, hi] = remainder_interval_kernel<T>(T(a0), T(a1), T(y0), T(y1));
          std::int64_t true_lo = std::numeric_limits<std::int64_t>::max();
          std::int64_t true_hi = std::numeric_limits<std::int64_t>::min();
          for (std::int64_t a = a0; a <= a1; ++a)
            for (std::int64_t y = y0; y <= y1; ++y) {
              const std::int64_t r = remainder_of(a, y);
              true_lo = std::min(true_lo, r);
              true_hi = std::max(true_hi, r);
            }
          // The casts make int8_t print as a number and avoid a signed-unsigned comparison. A
          // failed ASSERT leaves only this function, so the calling test goes on to its next call.
          ASSERT_LE(static_cast<std::int64_t>(lo), true_lo)
              << "[" << a0 << "," << a1 << "] % [" << y0 << "," << y1 << "]";
          ASSERT_GE(static_cast<std::int64_t>(hi), true_hi)
              << "[" << a0 << "," << a1 << "] % [" << y0 << "," << y1 << "]";
          // Single values on both sides give the exact remainder.
          if (a0 == a1 && y0 == y1) {
            ASSERT_EQ(static_cast<std::int64_t>(lo), true_lo);
            ASSERT_EQ(static_cast<std::int64_t>(hi), true_hi);
          }
        }
}

TEST(RemainderIntervalKernel, SoundForSignedIntervalsByEnumeration) {
  expect_sound_over<std::int8_t>(-9, 9, -6, 6);
  expect_sound_over<std::int32_t>(-7, 7, -5, 5);
}

TEST(RemainderIntervalKernel, SoundForUnsignedIntervalsByEnumeration) {
  expect_sound_over<std::uint8_t>(0, 14, 0, 7);
  expect_sound_over<std::uint64_t>(0, 10, 0, 6);
}

TEST(RemainderIntervalKernel, IntervalsThatASingleDivisorEndMisses) {
  // 8 % 4 = 0 lies between the divisor ends 3 and 5.
  auto r = remainder_interval_kernel<std::int32_t>(7, 8, 3, 5);
  EXPECT_LE(r.first, 0);
  EXPECT_GE(r.second, 3);
  // -7 % 4 = -3: a negative dividend gives a negative remainder.
  r = remainder_interval_kernel<std::int32_t>(-7, -7, 2, 5);
  EXPECT_EQ(r.first, -3);
  EXPECT_EQ(r.second, -1);
  // Negative dividend with a divisor range containing 0: 0 (the zero divisor's result) and the
  // negative remainders.
  r = remainder_interval_kernel<std::int32_t>(-9, -5, -3, 3);
  EXPECT_LE(r.first, -2);
  EXPECT_GE(r.second, 0);
}

TEST(RemainderIntervalKernel, HandWorkedCases) {
  struct row {
    std::int64_t a0, a1, y0, y1, lo, hi;
  };
  // The bounds are exact here: 10 over divisors 3 to 7 leaves 1, 2, 0, 4 and 3, hence 0 to 4.
  // Dividends 2 to 5 over divisors 6 to 9 come back unchanged, being smaller than each divisor.
  const row rows[] = {
      {7, 7, 3, 3, 1, 1},   {0, 10, 4, 4, 0, 3},  {5, 6, 4, 4, 1, 2}, {3, 5, 4, 4, 0, 3},
      {10, 10, 3, 7, 0, 4}, {10, 10, 2, 3, 0, 1}, {2, 5, 6, 9, 2, 5}, {-6, -5, 4, 4, -2, -1},
  };
  for (const auto& c : rows) {
    const auto r = remainder_interval_kernel<std::int64_t>(c.a0, c.a1, c.y0, c.y1);
    EXPECT_EQ(r.first, c.lo) << c.a0 << " " << c.a1 << " " << c.y0 << " " << c.y1;
    EXPECT_EQ(r.second, c.hi) << c.a0 << " " << c.a1 << " " << c.y0 << " " << c.y1;
  }
}

TEST(RemainderIntervalKernel, ExtremeValuesDoNotOverflow) {
  constexpr auto mn = std::numeric_limits<std::int64_t>::min();
  constexpr auto mx = std::numeric_limits<std::int64_t>::max();
  // The remainder is 0, but the quotient 2^63 does not fit in int64_t, so a plain mn % -1 would
  // overflow.
  auto r = remainder_interval_kernel<std::int64_t>(mn, mn, -1, -1);
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.second, 0);
  r = remainder_interval_kernel<std::int64_t>(mn, mx, mn, mx);
  // A remainder is smaller in magnitude than its divisor, so mn itself is out of reach, while (mn
  // + 1) % mn is mn + 1.
  EXPECT_EQ(r.first, mn + 1);
  EXPECT_EQ(r.second, mx);  // mx % mn = mx
  const auto u = remainder_interval_kernel<std::uint64_t>(0, std::numeric_limits<std::uint64_t>::max(), 0,
                                                          std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(u.first, 0u);
  EXPECT_EQ(u.second, std::numeric_limits<std::uint64_t>::max() - 1);
  const auto s8 = remainder_interval_kernel<std::int8_t>(-128, -128, -128, 127);
  // This pins the kernel's bound, not the tightest one: the largest divisor magnitude is 128,
  // which allows -127, while the lowest remainder actually reached is -128 % 65 = -63.
  EXPECT_EQ(s8.first, -127);
  EXPECT_EQ(s8.second, 0);
}

TEST(RemainderIntervalKernel, EmptyIntervalsAreRejected) {
  EXPECT_ANY_THROW(remainder_interval_kernel<std::int32_t>(5, 4, 1, 2));
  EXPECT_ANY_THROW(remainder_interval_kernel<std::uint16_t>(1, 2, 3, 1));
}

}  // namespace
}  // namespace inferium::ops
