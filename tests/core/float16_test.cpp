#include "inferium/core/float16.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>

namespace inferium::core {
namespace {

std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float float_of(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The value of a half pattern from its fields, in exact arithmetic.
long double half_value(std::uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1f;
  const int mantissa = bits & 0x3ff;
  const long double sign = (bits & 0x8000) ? -1.0L : 1.0L;
  if (exponent == 31) return mantissa == 0 ? sign * INFINITY : NAN;
  if (exponent == 0) return sign * std::ldexp(static_cast<long double>(mantissa), -24);
  return sign * std::ldexp(static_cast<long double>(1024 + mantissa), exponent - 25);
}

// The value of a brain-float pattern from its fields, in exact arithmetic.
long double brain_value(std::uint16_t bits) {
  const int exponent = (bits >> 7) & 0xff;
  const int mantissa = bits & 0x7f;
  const long double sign = (bits & 0x8000) ? -1.0L : 1.0L;
  if (exponent == 255) return mantissa == 0 ? sign * INFINITY : NAN;
  if (exponent == 0) return sign * std::ldexp(static_cast<long double>(mantissa), -133);
  return sign * std::ldexp(static_cast<long double>(128 + mantissa), exponent - 134);
}

// Nearest half pattern of a non-NaN float, ties to even, worked out with long double arithmetic:
// the magnitude is counted in units of the half grid spacing of its binade and rounded by the
// C library under round-to-nearest.
std::uint16_t reference_f32_to_f16(float value) {
  const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  const long double magnitude = std::fabs(static_cast<long double>(value));
  if (std::isinf(magnitude) || magnitude >= 65520.0L) return sign | 0x7c00;
  int binade = -14;
  if (magnitude >= std::ldexp(1.0L, -14)) {
    std::frexp(magnitude, &binade);
    binade -= 1;  // magnitude in [2^binade, 2^(binade + 1))
  }
  const long double units = std::nearbyint(magnitude / std::ldexp(1.0L, binade - 10));
  const long long count = static_cast<long long>(units);
  // Subnormal grid: the count is the pattern; normal binades: exponent field times 1024 plus the
  // count minus the implicit 1024 (a count of 2048 moves into the next binade by itself).
  const long long pattern = binade == -14 && count < 1024 ? count : (binade + 15) * 1024LL + count - 1024;
  return static_cast<std::uint16_t>(sign | pattern);
}

TEST(HalfFloat, EveryPatternWidensExactlyAndNarrowsBack) {
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  for (std::uint32_t p = 0; p < 0x10000; ++p) {
    const std::uint16_t pattern = static_cast<std::uint16_t>(p);
    const float wide = f16_to_f32(pattern);
    const long double expected = half_value(pattern);
    if (std::isnan(expected)) {
      ASSERT_TRUE(std::isnan(wide)) << std::hex << p;
      ASSERT_EQ(std::signbit(wide), (p & 0x8000) != 0) << std::hex << p;
    } else {
      ASSERT_EQ(static_cast<long double>(wide), expected) << std::hex << p;
      ASSERT_EQ(std::signbit(wide), (p & 0x8000) != 0) << std::hex << p;
    }
    ASSERT_EQ(f32_to_f16(wide), pattern) << std::hex << p;
  }
}

TEST(HalfFloat, NarrowingMatchesExactRoundingAroundEveryHalfValue) {
  // For each pair of neighbouring finite halves: both values, their midpoint (a tie) and the
  // floats just beside the midpoint.
  for (std::uint32_t p = 0; p < 0x7bff; ++p) {
    const long double low = half_value(static_cast<std::uint16_t>(p));
    const long double high = half_value(static_cast<std::uint16_t>(p + 1));
    const float middle = static_cast<float>((low + high) / 2);
    ASSERT_EQ(static_cast<long double>(middle), (low + high) / 2);
    for (float sign : {1.0f, -1.0f}) {
      for (float v : {middle, std::nextafter(middle, 0.0f), std::nextafter(middle, INFINITY)}) {
        ASSERT_EQ(f32_to_f16(sign * v), reference_f32_to_f16(sign * v)) << std::hexfloat << sign * v;
      }
    }
  }
  // A sweep over the whole float space (NaNs aside).
  for (std::uint64_t b = 0; b < (1ull << 32); b += 9973) {
    const float v = float_of(static_cast<std::uint32_t>(b));
    if (std::isnan(v)) continue;
    ASSERT_EQ(f32_to_f16(v), reference_f32_to_f16(v)) << std::hex << b;
  }
}

TEST(HalfFloat, RoundingOverflowAndNaNCases) {
  const std::pair<std::uint32_t, std::uint16_t> rows[] = {
      {bits_of(65504.0f), 0x7bff},
      {bits_of(65519.0f), 0x7bff},
      {bits_of(65520.0f), 0x7c00},  // tie between 65504 (odd) and 65536: rounds to infinity
      {bits_of(-65520.0f), 0xfc00},
      {bits_of(1.0e10f), 0x7c00},
      {bits_of(INFINITY), 0x7c00},
      {bits_of(-INFINITY), 0xfc00},
      {0x7f800001, 0x7c01},  // NaN whose top ten mantissa bits are zero
      {0xff800001, 0xfc01},
      {0x7fc00000, 0x7e00},
      {0x7fffffff, 0x7fff},
      {0x00000001, 0x0000},  // float subnormals give a signed zero
      {0x807fffff, 0x8000},
      {0x80000000, 0x8000},
      {bits_of(std::ldexp(1.0f, -24)), 0x0001},
      {bits_of(std::ldexp(1.0f, -25)), 0x0000},  // tie with the even neighbour zero
      {bits_of(std::ldexp(1.5f, -25)), 0x0001},
      {bits_of(std::ldexp(3.0f, -25)), 0x0002},                        // tie between 1 and 2: even
      {bits_of(std::ldexp(5.0f, -25)), 0x0002},                        // tie between 2 and 3: even
      {bits_of(std::nextafter(std::ldexp(1.0f, -14), 0.0f)), 0x0400},  // rounds up to the smallest normal
      {bits_of(std::nextafter(std::ldexp(1.0f, -15), 0.0f)), 0x0200},
      {bits_of(std::ldexp(1.0f, -100)), 0x0000},
      {bits_of(-std::ldexp(1.0f, -100)), 0x8000},
      {bits_of(1.0f + std::ldexp(1.0f, -11)), 0x3c00},      // tie, even kept part: down
      {bits_of(1.0f + 3 * std::ldexp(1.0f, -11)), 0x3c02},  // tie, odd kept part: up
      {bits_of(2.0f - std::ldexp(1.0f, -12)), 0x4000},      // carries into the next binade
  };
  for (const auto& [input, expected] : rows) {
    EXPECT_EQ(f32_to_f16(float_of(input)), expected) << std::hex << input;
  }
}

TEST(BrainFloat, EveryPatternWidensExactlyAndNarrowsBack) {
  for (std::uint32_t p = 0; p < 0x10000; ++p) {
    const std::uint16_t pattern = static_cast<std::uint16_t>(p);
    const float wide = bf16_to_f32(pattern);
    const long double expected = brain_value(pattern);
    if (std::isnan(expected)) {
      ASSERT_TRUE(std::isnan(wide)) << std::hex << p;
    } else {
      ASSERT_EQ(static_cast<long double>(wide), expected) << std::hex << p;
    }
    ASSERT_EQ(std::signbit(wide), (p & 0x8000) != 0) << std::hex << p;
    ASSERT_EQ(f32_to_bf16(wide), pattern) << std::hex << p;
  }
  const long double largest = std::ldexp(255.0L, 120);  // (2 - 2^-7) * 2^127
  EXPECT_EQ(static_cast<long double>(bf16_to_f32(0x7f7f)), largest);
  EXPECT_EQ(static_cast<long double>(bf16_to_f32(0xff7f)), -largest);
}

TEST(BrainFloat, NarrowingRuleAndNaNs) {
  const std::pair<std::uint32_t, std::uint16_t> rows[] = {
      // Bit 16 clear: the upper half, whatever the lower half holds.
      {0x3f808000, 0x3f80},
      {0x3f80ffff, 0x3f80},
      {0x3f800000, 0x3f80},
      // Bit 16 set: one more when the lower half is 0x8000 or more.
      {0x3f818000, 0x3f82},
      {0x3f81ffff, 0x3f82},
      {0x3f817fff, 0x3f81},
      {0xbf818000, 0xbf82},
      {0x407f8000, 0x4080},  // the carry moves into the exponent
      {0x7f7fffff, 0x7f80},  // rounds past the largest finite value: infinity
      {0x7f800000, 0x7f80},
      {0xff800000, 0xff80},
      // NaNs stay NaNs with their sign.
      {0x7f800001, 0x7f81},
      {0x7f818000, 0x7f81},
      {0x7fffffff, 0x7fff},
      {0xffff8000, 0xffff},
      {0xff800001, 0xff81},
  };
  for (const auto& [input, expected] : rows) {
    const std::uint16_t got = f32_to_bf16(float_of(input));
    EXPECT_EQ(got, expected) << std::hex << input;
    EXPECT_EQ(std::isnan(float_of(input)), std::isnan(bf16_to_f32(got))) << std::hex << input;
  }
}

}  // namespace
}  // namespace inferium::core
