/*
 * Checks the rounding of half-precision values to the precision of the two 8-bit float types, with
 * the result still stored as a half. Two slow references work on values in long double, and all
 * 65536 half patterns are compared with them. Tables of hand-worked patterns then fix the NaN
 * payloads and zero signs, and the last test covers in-place use, a zero count and an unsupported
 * type.
 */
#include "inferium/ops/reference/f8_precision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"

namespace inferium::ops {
namespace {

// The value of a half pattern from its fields, in exact arithmetic.
long double half_value(std::uint16_t bits) {
  // Five exponent bits and ten mantissa bits. For 0x3c00 the exponent is 15 and the mantissa 0, so
  // the value is 1024 * 2^(15 - 25) = 1.
  const int exponent = (bits >> 10) & 0x1f;
  const int mantissa = bits & 0x3ff;
  const long double sign = (bits & 0x8000) ? -1.0L : 1.0L;
  if (exponent == 31) return mantissa == 0 ? sign * INFINITY : NAN;
  // Zero and the subnormals have no implicit leading 1024. Multiplying by the sign also yields
  // -0.0 for 0x8000.
  if (exponent == 0) return sign * std::ldexp(static_cast<long double>(mantissa), -24);
  return sign * std::ldexp(static_cast<long double>(1024 + mantissa), exponent - 25);
}

std::uint16_t half_of(float value) { return core::f32_to_f16(value); }

bool is_nan(std::uint16_t h) { return (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0; }

// E5M2 values are the halves whose low byte is zero: nearest such magnitude, ties to the even
// code, finite magnitudes from 57344 up kept at 57344.
long double e5m2_reference(long double v) {
  const long double a = std::fabs(v);
  if (std::isinf(a)) return v;
  long double best = 0;
  // Codes stop before 0x7c, which is infinity; the last one, 0x7b, is 57344.
  for (int code = 0; code < 0x7c; ++code) {
    const long double c = half_value(static_cast<std::uint16_t>(code << 8));
    const long double db = std::fabs(a - best), dc = std::fabs(a - c);
    // On a tie an odd code leaves the even one before it in place, and an even code replaces it:
    // 1.125 goes to 1.0 (0x3c), while 1.375 goes up to 1.5 (0x3e).
    if (dc < db || (dc == db && code % 2 == 0)) best = c;
  }
  if (a >= 57344) best = 57344;
  return std::signbit(v) ? -best : best;
}

// E4M3 as the rounding rule reads in values: flush, saturate at 448, round to nearest even with
// three mantissa bits, keep only multiples of 2^-9 below 2^-6.
long double e4m3_reference(long double v) {
  const long double a = std::fabs(v);
  // This flush loses the sign, whereas the later return for values below 2^-9 keeps it: -0.0007
  // becomes +0 but -0.00146484375 becomes -0.
  if (a < f8e4m3_flush_threshold) return 0;
  const long double sign = std::signbit(v) ? -1 : 1;
  if (std::isinf(a) || a >= 512) return sign * 448;
  if (a < std::ldexp(1.0L, -9)) return sign * 0.0L;
  int e;
  std::frexp(a, &e);  // a = f * 2^e with f in [0.5, 1)
  // The leading bit of a is 2^(e - 1), and three mantissa bits below it make the step 2^(e - 4).
  // For 1.1875, e is 1 and the step 1/8, so 9.5 steps round to 10, which is 1.25.
  const long double unit = std::ldexp(1.0L, e - 1 - 3);
  long double r = std::nearbyint(a / unit) * unit;
  // Values between 480 and 512 round up to 512 first, so 500 needs this cap.
  if (r > 448) r = 448;
  // Rounding comes first and truncation second. The half nearest 0.0125 rounds to 13 * 2^-10,
  // which is 6.5 * 2^-9 and is cut to 6 * 2^-9 = 0.01171875.
  if (r < std::ldexp(1.0L, -6)) r = std::floor(r / std::ldexp(1.0L, -9)) * std::ldexp(1.0L, -9);
  return sign * r;
}

TEST(F8PrecisionTest, EveryHalfPatternMatchesTheValueReference) {
  std::vector<std::uint16_t> all(65536);
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint16_t>(i);
  std::vector<std::uint16_t> e5(all.size()), e4(all.size());
  emulate_f8_precision_of_f16(all.data(), e5.data(), all.size(), core::element_type_f8e5m2);
  emulate_f8_precision_of_f16(all.data(), e4.data(), all.size(), core::element_type_f8e4m3);
  for (std::uint32_t i = 0; i < all.size(); ++i) {
    const auto h = static_cast<std::uint16_t>(i);
    // NaN never compares equal to itself, so these patterns are checked by their bits and skip the
    // value comparison.
    if (is_nan(h)) {
      EXPECT_TRUE(is_nan(e5[i])) << std::hex << i;
      EXPECT_TRUE(is_nan(e4[i])) << std::hex << i;
      EXPECT_EQ(e5[i] & 0x8000, h & 0x8000);
      continue;
    }
    EXPECT_EQ(e5[i] & 0xff, 0) << std::hex << i;
    const long double want5 = e5m2_reference(half_value(h));
    EXPECT_EQ(half_value(e5[i]), want5) << std::hex << i;
    // -0.0 equals 0.0, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(half_value(e5[i])), std::signbit(want5)) << std::hex << i;
    const long double want4 = e4m3_reference(half_value(h));
    EXPECT_EQ(half_value(e4[i]), want4) << std::hex << i;
    EXPECT_EQ(std::signbit(half_value(e4[i])), std::signbit(want4)) << std::hex << i;
  }
}

TEST(F8PrecisionTest, HandWorkedCases) {
  struct f8_case {
    std::uint16_t in;
    std::uint16_t out;
  };
  // Clearing the low byte of 0x7c01 would leave infinity, so 0x7e00 is expected instead. 0x7d01
  // still has a mantissa bit in its high byte and becomes 0x7d00.
  const std::vector<f8_case> e5m2 = {{half_of(1.125f), half_of(1.0f)},
                                     {half_of(1.375f), half_of(1.5f)},
                                     {half_of(60000.0f), half_of(57344.0f)},
                                     {half_of(65504.0f), half_of(57344.0f)},
                                     {0x7c00, 0x7c00},
                                     {0xfc00, 0xfc00},
                                     {0x7c01, 0x7e00},
                                     {0x7e00, 0x7e00},
                                     {0xfc01, 0xfe00},
                                     {0x7d01, 0x7d00},
                                     {half_of(-1.125f), half_of(-1.0f)},
                                     {0x0003, 0x0000}};
  const std::vector<f8_case> e4m3 = {{half_of(1.0625f), half_of(1.0f)},
                                     {half_of(1.1875f), half_of(1.25f)},
                                     {half_of(447.0f), half_of(448.0f)},
                                     {half_of(464.0f), half_of(448.0f)},
                                     {half_of(500.0f), half_of(448.0f)},
                                     {half_of(65504.0f), half_of(448.0f)},
                                     {0x7c00, half_of(448.0f)},
                                     {0xfc00, half_of(-448.0f)},
                                     {0x7c01, 0x7e00},
                                     {0xfe00, 0xfe00},
                                     {half_of(0.0029296875f), half_of(0.001953125f)},
                                     {half_of(0.0125f), half_of(0.01171875f)},
                                     {half_of(0.015625f), half_of(0.015625f)},
                                     {half_of(-0.00146484375f), 0x8000},
                                     {half_of(-0.0007f), 0x0000},
                                     {0x8000, 0x0000}};
  for (const f8_case& c : e5m2) {
    std::uint16_t v = c.in;
    emulate_f8_precision_of_f16(&v, &v, 1, core::element_type_f8e5m2);
    EXPECT_EQ(v, c.out) << std::hex << c.in;
  }
  for (const f8_case& c : e4m3) {
    std::uint16_t v = c.in;
    emulate_f8_precision_of_f16(&v, &v, 1, core::element_type_f8e4m3);
    EXPECT_EQ(v, c.out) << std::hex << c.in;
  }
}

TEST(F8PrecisionTest, InPlaceCountZeroAndUnsupportedTypes) {
  std::vector<std::uint16_t> values = {half_of(1.3f), half_of(-7.7f), half_of(300.0f), 0x0155};
  std::vector<std::uint16_t> separate(values.size());
  // The separate output has to be made first, because the in-place call overwrites the input.
  round_f16_to_f8e4m3_precision(values.data(), separate.data(), values.size());
  round_f16_to_f8e4m3_precision(values.data(), values.data(), values.size());
  EXPECT_EQ(values, separate);
  std::uint16_t untouched = 0x1234;
  round_f16_to_f8e4m3_precision(&untouched, &untouched, 0);
  round_f16_to_f8e5m2_precision(&untouched, &untouched, 0);
  EXPECT_EQ(untouched, 0x1234);
  EXPECT_THROW(emulate_f8_precision_of_f16(&untouched, &untouched, 1, core::element_type_f32),
               core::general_error);
  // The unsupported type has to be refused before the output is written.
  EXPECT_EQ(untouched, 0x1234);
}

}  // namespace
}  // namespace inferium::ops
