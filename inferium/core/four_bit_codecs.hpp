#pragma once
// Scalar conversions of the two 4-bit element types. The 4-bit float (element type f4e2m1) holds
// a sign in bit 3, a 2-bit exponent with bias 1 and one mantissa bit: magnitudes 0, 0.5, 1, 1.5,
// 2, 3, 4 and 6. The 4-bit normal-float type (nf4) holds an index into a 16-entry code book of
// values in [-1, 1] placed at the quantiles of a normal distribution. Packing two codes per byte
// belongs to the callers. The routines are inline because conversion loops call them per element.

#include <array>
#include <cstdint>
#include <cstring>

#include "inferium/core/export.hpp"

namespace inferium::core {

// One code of the 4-bit float in the low four bits of a byte; the upper bits are zero.
struct INFERIUM_API four_bit_float {
  std::uint8_t code = 0;
};

// Round to the nearest magnitude, an exact tie to the larger one; magnitudes above 6 saturate to
// 6. Infinities and NaN give magnitude 6 with their sign; zero and float subnormals a signed zero.
inline four_bit_float float_to_four_bit_float(float x);
inline float four_bit_float_value(four_bit_float value);
inline std::uint8_t four_bit_code_byte(four_bit_float value) { return value.code; }
// Entry `code` (0 to 15, ascending values) of the normal-float code book; only the low four bits
// of `code` are used.
inline float four_bit_normal_float_value(std::uint8_t code);
// The number of code-book thresholds (midpoints between neighbouring entries) that x exceeds, so
// the nearest entry, a value on a threshold taking the lower code; NaN gives 0.
inline std::uint8_t four_bit_quantise(float x);

// Definitions.

namespace four_bit_detail {

inline constexpr std::array<float, 16> float_values = {
    0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, -0.0f, -0.5f, -1.0f, -1.5f, -2.0f, -3.0f, -4.0f, -6.0f};

// Quantiles of the standard normal distribution scaled to [-1, 1], with an exact zero at code 7.
inline constexpr std::array<float, 16> normal_float_values = {
    -1.0f,       -0.69619280f, -0.52507305f, -0.39491749f, -0.28444138f, -0.18477343f, -0.09105004f, 0.0f,
    0.07958030f, 0.16093020f,  0.24611230f,  0.33791524f,  0.44070983f,  0.56261700f,  0.72295684f,  1.0f};

constexpr std::array<float, 16> make_thresholds() {
  // Entry i (1 to 15) separates code i - 1 from code i; entry 0 is unused.
  std::array<float, 16> t{};
  for (int i = 1; i < 16; ++i) t[i] = (normal_float_values[i - 1] + normal_float_values[i]) * 0.5f;
  return t;
}

inline constexpr std::array<float, 16> thresholds = make_thresholds();

}  // namespace four_bit_detail

inline four_bit_float float_to_four_bit_float(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const std::uint8_t sign = static_cast<std::uint8_t>((bits >> 28) & 8u);
  const std::uint32_t exponent = (bits >> 23) & 0xffu;
  const std::uint32_t mantissa = bits & 0x7fffffu;
  if (exponent == 0xff) return {static_cast<std::uint8_t>(sign | 7u)};
  if (exponent == 0) return {sign};
  const std::int32_t e = static_cast<std::int32_t>(exponent) - 126;
  if (e >= 1) {
    // Keep one mantissa bit, a tie rounding up; a carry raises the exponent.
    std::uint32_t m = mantissa + 0x200000u;
    std::int32_t rounded_e = e;
    if (m & 0x800000u) {
      m = 0;
      ++rounded_e;
    }
    if (rounded_e > 3) return {static_cast<std::uint8_t>(sign | 7u)};
    return {static_cast<std::uint8_t>(sign | (static_cast<std::uint32_t>(rounded_e) << 1) | (m >> 22))};
  }
  // Below 1: the significand in fixed point with 22 fraction bits after the shift, so that its
  // integer part after rounding is the magnitude code 0, 1 or 2.
  const std::uint32_t full = mantissa | 0x800000u;
  const std::uint32_t shift = static_cast<std::uint32_t>(1 - e);
  std::uint32_t r = shift >= 32 ? 0 : full >> shift;
  if (shift >= 32 || (full & ((1u << shift) - 1)) != 0) r |= 1u;
  r += 0x200000u;
  return {static_cast<std::uint8_t>(sign | (r >> 22))};
}

inline float four_bit_float_value(four_bit_float value) {
  return four_bit_detail::float_values[value.code & 15u];
}

inline float four_bit_normal_float_value(std::uint8_t code) {
  return four_bit_detail::normal_float_values[code & 15u];
}

inline std::uint8_t four_bit_quantise(float x) {
  const auto& t = four_bit_detail::thresholds;
  std::uint8_t code = 0;
  if (x > t[8]) code = 8;
  if (x > t[code + 4]) code += 4;
  if (x > t[code + 2]) code += 2;
  if (x > t[code + 1]) code += 1;
  return code;
}

}  // namespace inferium::core
