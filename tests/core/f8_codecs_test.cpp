/*
 * Checks the conversions between float and the 8-bit formats E4M3, E5M2 and E8M0 against separate
 * reference functions. Decoding is tested for all 256 codes. Encoding is tested on a sample that
 * mixes evenly spread bit patterns with the points where rounding changes its result, and on a
 * table of worked values. Two further tests are exhaustive: E8M0 over the non-negative float
 * subnormals, and E5M2 over the 65536 half patterns, where the codec must agree with the
 * half-precision rounding.
 */
#include "inferium/core/f8_codecs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "inferium/ops/reference/f8_precision.hpp"
#include "tests/support/small_float_reference.hpp"

using namespace inferium::core;

namespace inferium::ops {
namespace {

using testing::bits_float;
using testing::float_bits;

// Every float pattern with a stride, plus each code value and the midpoints between neighbouring
// codes with their float neighbours on both sides, for magnitudes given by `magnitude`.
template <typename Magnitude>
std::vector<float> dense_sample(Magnitude magnitude, unsigned codes) {
  std::vector<float> sample;
  // The counter is 64 bits wide because a 32-bit one would wrap before reaching the limit and
  // never stop. The odd stride varies the low mantissa bits too, and gives about 4.2 million
  // patterns, NaNs among them.
  for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); b += 1021)
    sample.push_back(bits_float(static_cast<std::uint32_t>(b)));
  for (unsigned k = 0; k + 1 < codes; ++k) {
    const double lo = magnitude(k), hi = magnitude(k + 1);
    // A pair that touches infinity or NaN has no usable midpoint.
    if (!std::isfinite(lo) || !std::isfinite(hi)) continue;
    for (double v : {lo, (lo + hi) / 2}) {
      const float f = static_cast<float>(v);
      // A wrong tie rule shows only at the midpoint itself, and a wrong threshold only right
      // beside it. Between the E4M3 values 1.0 and 1.125 this adds 1.0625 and the floats directly
      // below and above it.
      for (float s : {f, std::nextafter(f, 0.0f), std::nextafter(f, INFINITY)}) {
        sample.push_back(s);
        sample.push_back(-s);
      }
    }
  }
  const float specials[] = {0.0f,
                            -0.0f,
                            INFINITY,
                            -INFINITY,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min()};
  sample.insert(sample.end(), std::begin(specials), std::end(specials));
  return sample;
}

TEST(F8Codecs, EveryCodeDecodesToItsDefinedValue) {
  for (unsigned c = 0; c < 256; ++c) {
    // The reference magnitudes take only the low seven bits, so the sign is applied here. E8M0 has
    // no sign bit and gets all eight bits.
    const double sign = (c & 0x80) ? -1.0 : 1.0;
    struct decoded {
      float got;
      double want;
      const char* format;
    };
    const decoded rows[] = {
        {core::f8e4m3_to_f32(static_cast<std::uint8_t>(c)), sign * testing::e4m3_magnitude(c & 0x7f), "e4m3"},
        {core::f8e5m2_to_f32(static_cast<std::uint8_t>(c)), sign * testing::e5m2_magnitude(c & 0x7f), "e5m2"},
        {core::f8e8m0_to_f32(static_cast<std::uint8_t>(c)), testing::e8m0_value(c), "e8m0"},
    };
    for (const decoded& r : rows) {
      // NaN has many bit patterns, so the comparison of bits below would be too strict for it.
      if (std::isnan(r.want)) {
        EXPECT_TRUE(std::isnan(r.got)) << r.format << " code " << c;
        continue;
      }
      // Compares bits because == treats -0 and +0 as equal and would miss a lost sign on code
      // 0x80.
      EXPECT_EQ(float_bits(r.got), float_bits(static_cast<float>(r.want))) << r.format << " code " << c;
    }
    // NaN keeps the code's sign for the signed formats.
    if ((c & 0x7f) == 0x7f) {
      EXPECT_EQ(std::signbit(core::f8e4m3_to_f32(static_cast<std::uint8_t>(c))), (c & 0x80) != 0);
    }
  }
  EXPECT_EQ(float_bits(core::f8e4m3_to_f32(0x80)), 0x80000000u);
  // Code 0 is 2^-127, which is below the smallest normal float and so is held as the subnormal
  // 2^22 x 2^-149.
  EXPECT_EQ(float_bits(core::f8e8m0_to_f32(0)), 0x00400000u);
}

TEST(F8Codecs, E4M3EncodesToNearestEvenWithNanOnOverflow) {
  // The count 0x7f stops the sample at the last finite code 0x7e and leaves out the NaN code.
  for (float x : dense_sample(testing::e4m3_magnitude, 0x7f)) {
    ASSERT_EQ(core::f32_to_f8e4m3(x), testing::reference_f32_to_e4m3(x)) << std::hexfloat << x;
  }
}

TEST(F8Codecs, E5M2EncodesThroughHalfWithTruncationAtTheTop) {
  for (float x : dense_sample(testing::e5m2_magnitude, 0x7c)) {
    const std::uint8_t got = core::f32_to_f8e5m2(x), want = testing::reference_f32_to_e5m2(x);
    // The reference marks a NaN with 0x7f, while the codec may return another NaN code, so only
    // the NaN class and the sign are compared.
    if ((want & 0x7f) == 0x7f) {
      ASSERT_GT(got & 0x7f, 0x7c) << std::hexfloat << x;  // a NaN code
      ASSERT_EQ(got & 0x80, want & 0x80);
    } else {
      ASSERT_EQ(got, want) << std::hexfloat << x;
    }
  }
}

TEST(F8Codecs, E8M0EncodesToNearerPowerOfTwo) {
  for (float x : dense_sample(testing::e8m0_value, 0xff)) {
    ASSERT_EQ(core::f32_to_f8e8m0(x), testing::reference_f32_to_e8m0(x)) << std::hexfloat << x;
  }
}

// Every float subnormal m x 2^-149 (and +0) against exact integer distances to the two powers of
// two around it: 2^-127 is m = 2^22 (code 0), 2^-126 is m = 2^23 (code 1); a tie takes code 0.
TEST(F8Codecs, E8M0EncodesEverySubnormalToTheNearerPowerOfTwo) {
  for (std::uint32_t m = 0; m < (1u << 23); ++m) {
    // At m = 0x600000 both distances are 2^21 and the tie gives code 0; at 0x600001 code 1 is
    // nearer by two units and wins. The distances are signed because m lies below 2^22 for half of
    // the range.
    const std::int64_t to_code0 = std::abs(static_cast<std::int64_t>(m) - (std::int64_t{1} << 22));
    const std::int64_t to_code1 = (std::int64_t{1} << 23) - m;
    const std::uint8_t want = to_code1 < to_code0 ? 1 : 0;
    ASSERT_EQ(core::f32_to_f8e8m0(bits_float(m)), want) << std::hex << m;
  }
}

// The codec and the half-precision emulation share one E5M2 rounding: for every half pattern the
// codec's byte is the upper byte of the emulated half, NaNs included.
TEST(F8Codecs, E5M2CodecAgreesWithTheHalfRoundingOnEveryPattern) {
  for (std::uint32_t h = 0; h < 0x10000u; ++h) {
    const std::uint16_t half = static_cast<std::uint16_t>(h);
    std::uint16_t rounded = 0;
    round_f16_to_f8e5m2_precision(&half, &rounded, 1);
    ASSERT_EQ(core::round_f16_to_f8e5m2_value(half), rounded) << std::hex << h;
    // The low byte must be clear, otherwise the shift by 8 in the next check would drop part of
    // the result.
    ASSERT_EQ(rounded & 0xffu, 0u) << std::hex << h;
    ASSERT_EQ(core::f32_to_f8e5m2(core::f16_to_f32(half)), rounded >> 8) << std::hex << h;
    const bool nan_in = (h & 0x7c00u) == 0x7c00u && (h & 0x3ffu) != 0;
    const bool nan_out = (rounded & 0x7c00u) == 0x7c00u && (rounded & 0x3ffu) != 0;
    ASSERT_EQ(nan_in, nan_out) << std::hex << h;
  }
  // Cutting 0x7c01 down to its upper byte would leave 0x7c, which is infinity, so a quiet NaN
  // comes out instead. 0x7d01 keeps a payload bit in its upper byte and needs no such change.
  EXPECT_EQ(core::round_f16_to_f8e5m2_value(0x7c01), 0x7e00);
  EXPECT_EQ(core::round_f16_to_f8e5m2_value(0xfc80), 0xfe00);
  EXPECT_EQ(core::round_f16_to_f8e5m2_value(0x7d01), 0x7d00);
}

TEST(F8Codecs, EdgeValues) {
  struct row {
    std::uint8_t (*encode)(float);
    float x;
    std::uint8_t want;
  };
  // E4M3: 464 is midway between 448 and the next step 480 and goes to the even code 0x7e; the next
  // float up overflows to NaN. E5M2: -65504 is nearer to 65536 than to 57344 but still gives 0xfb,
  // the upper byte of its half pattern, while 70000 is already infinite as a half. E8M0: 1.5 and
  // 3.0 are both ties and both land on the even code 128, negative inputs in the table give 0, and
  // infinity stops at 254 because 255 is NaN.
  const row rows[] = {
      {core::f32_to_f8e4m3, 0.0f, 0x00},
      {core::f32_to_f8e4m3, -0.0f, 0x80},
      {core::f32_to_f8e4m3, 1.0f, 0x38},
      {core::f32_to_f8e4m3, 448.0f, 0x7e},
      {f32_to_f8e4m3, -448.0f, 0xfe},
      {f32_to_f8e4m3, 464.0f, 0x7e},
      {f32_to_f8e4m3, std::nextafter(464.0f, INFINITY), 0x7f},
      {f32_to_f8e4m3, -512.0f, 0xff},
      {f32_to_f8e4m3, 0x1p-7f, 0x04},
      {f32_to_f8e4m3, 0x1p-9f, 0x01},
      {f32_to_f8e4m3, 0x1p-10f, 0x00},
      {f32_to_f8e4m3, -0x1p-10f, 0x80},
      {f32_to_f8e4m3, std::nextafter(0x1p-7f, 0.0f), 0x04},
      {f32_to_f8e4m3, std::nextafter(0x1p-6f, 0.0f), 0x08},
      {f32_to_f8e4m3, -std::numeric_limits<float>::denorm_min(), 0x80},
      {f32_to_f8e4m3, -INFINITY, 0xff},
      {core::f32_to_f8e5m2, 60000.0f, 0x7b},
      {core::f32_to_f8e5m2, -65504.0f, 0xfb},
      {core::f32_to_f8e5m2, INFINITY, 0x7c},
      {core::f32_to_f8e5m2, 1.0f, 0x3c},
      {f32_to_f8e5m2, 70000.0f, 0x7c},
      // NaNs whose payload the half keeps only below the upper byte stay NaN.
      {f32_to_f8e5m2, bits_float(0x7f800001u), 0x7e},
      {f32_to_f8e5m2, bits_float(0xff900000u), 0xfe},
      {f32_to_f8e5m2, bits_float(0x7fc00000u), 0x7e},
      {core::f32_to_f8e8m0, 1.0f, 127},
      {core::f32_to_f8e8m0, 1.5f, 128},
      {core::f32_to_f8e8m0, 3.0f, 128},
      {core::f32_to_f8e8m0, -1.0f, 0},
      {f32_to_f8e8m0, -0.0f, 0},
      {f32_to_f8e8m0, INFINITY, 254},
      {f32_to_f8e8m0, std::numeric_limits<float>::max(), 254},
      {f32_to_f8e8m0, std::numeric_limits<float>::quiet_NaN(), 255},
      {f32_to_f8e8m0, -std::numeric_limits<float>::quiet_NaN(), 255},
      // Below the normals the mantissa alone decides.
      {f32_to_f8e8m0, 0.0f, 0},
      {f32_to_f8e8m0, bits_float(0x00400000u), 0},
      {f32_to_f8e8m0, bits_float(0x00400001u), 0},
      {f32_to_f8e8m0, bits_float(0x005fffffu), 0},
      {f32_to_f8e8m0, bits_float(0x00600000u), 0},
      {f32_to_f8e8m0, bits_float(0x00600001u), 1},
      {f32_to_f8e8m0, bits_float(0x007fffffu), 1},
      {f32_to_f8e8m0, bits_float(0x00000001u), 0},
  };
  for (const row& r : rows) EXPECT_EQ(r.encode(r.x), r.want) << std::hexfloat << r.x;
}

}  // namespace
}  // namespace inferium::ops
