/*
 * Converts single values between float and small float codes with plain scalar arithmetic.
 * Decoders work from the bits of the code or look it up in a table. The e4m3 and e5m2 encoders
 * split off the sign, settle NaN and large input, then search the positive codes through
 * nearest_code with the matching decoder, so a change to a decoder changes its encoder too. The
 * e8m0 encoder rounds the exponent directly, and the 4-bit encoders search their tables.
 */
#pragma once
// Scalar stand-ins for the 8-bit and 4-bit float codecs, with the interfaces of their owner (the
// operation utilities), used until those land. Encoders pick the nearest code by search (ties to the even
// code); they are simple, not fast. Replaced by the owners' versions in conversion_services.hpp.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "inferium/core/float16.hpp"
#include "inferium/graph/numeric_casts.hpp"

namespace inferium::graph::standin {

namespace detail {

// Takes the low 7 bits of a code: four of exponent, three of fraction. Code 56 has e = 7 and m = 0
// and gives 1.0; code 126 has e = 15 and m = 6 and gives 1.75 x 256 = 448, the largest finite
// value.
inline float e4m3_magnitude(std::uint32_t k) {
  const std::uint32_t e = k >> 3, m = k & 7u;
  if (k == 127) return std::numeric_limits<float>::quiet_NaN();
  if (e == 0) return std::ldexp(static_cast<float>(m), -9);
  return std::ldexp(1.0f + static_cast<float>(m) / 8.0f, static_cast<int>(e) - 7);
}

// Nearest of the finite magnitudes decode(0..last), a tie going to the even code.
template <typename Decode>
std::uint32_t nearest_code(float magnitude, std::uint32_t last, Decode decode) {
  // The magnitude must not be NaN: every comparison would fail and code 0 would come back. The
  // callers sort NaN out first.
  std::uint32_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::uint32_t k = 0; k <= last; ++k) {
    const double d = std::fabs(static_cast<double>(decode(k)) - magnitude);
    if (d < best_distance || (d == best_distance && (k & 1u) == 0)) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace detail

inline float f8e4m3_to_f32(std::uint8_t code) {
  const float m = detail::e4m3_magnitude(code & 0x7fu);
  return (code & 0x80u) ? -m : m;
}

inline std::uint8_t f32_to_f8e4m3(float value) {
  const std::uint8_t sign = std::signbit(value) ? 0x80 : 0;
  const float a = std::fabs(value);
  // Written as a negated test so that NaN also lands here. 464 lies halfway between 448 and the
  // next step, 480; exactly 464 still goes on to the search and gives 448, whose code 126 is even.
  if (!(a <= 464.0f)) return sign | 0x7f;
  return sign | static_cast<std::uint8_t>(detail::nearest_code(a, 126, detail::e4m3_magnitude));
}

inline float f8e5m2_to_f32(std::uint8_t code) {
  // The code is the upper byte of a 16-bit float: 0x3c becomes 0x3c00, which is 1.0.
  return core::f16_to_f32(static_cast<std::uint16_t>(static_cast<std::uint16_t>(code) << 8));
}

inline std::uint8_t f32_to_f8e5m2(float value) {
  const std::uint8_t sign = std::signbit(value) ? 0x80 : 0;
  if (std::isnan(value)) return sign | 0x7f;
  const float a = std::fabs(value);
  // 61440 is the midpoint of 57344 (code 0x7b) and 65536. Since 0x7b is odd, the midpoint itself
  // already goes to infinity, unlike the limit in f32_to_f8e4m3.
  if (a >= 61440.0f) return sign | 0x7c;
  return sign | static_cast<std::uint8_t>(
                    detail::nearest_code(a, 0x7b, [](std::uint32_t k) { return f8e5m2_to_f32(static_cast<std::uint8_t>(k)); }));
}

inline float f8e8m0_to_f32(std::uint8_t code) {
  if (code == 0xff) return std::numeric_limits<float>::quiet_NaN();
  return std::ldexp(1.0f, static_cast<int>(code) - 127);
}

inline std::uint8_t f32_to_f8e8m0(float value) {
  if (std::isnan(value)) return 0xff;
  // The format has neither sign nor zero, so zero and negative input take the smallest code,
  // 2^-127.
  if (!(value > 0.0f)) return 0;
  if (value >= std::ldexp(1.0f, 127)) return 254;
  int e = 0;
  const float m = std::frexp(value, &e);  // value = m x 2^e, m in [0.5, 1)
  const int lower = e - 1;                 // value in [2^lower, 2^(lower + 1))
  // A tie goes to the even biased exponent: 3.0 has lower = 1, biased 128, and stays at 2.0; 6.0
  // has lower = 2, biased 129, and moves up to 130, which is 8.0.
  const bool up = m * 2.0f > 1.5f || (m * 2.0f == 1.5f && ((lower + 127) & 1));
  const int biased = lower + 127 + (up ? 1 : 0);
  return static_cast<std::uint8_t>(biased < 0 ? 0 : (biased > 254 ? 254 : biased));
}

struct four_bit_float {
  std::uint8_t code = 0;
};

inline constexpr std::array<float, 16> four_bit_float_values = {
    0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, -0.0f, -0.5f, -1.0f, -1.5f, -2.0f, -3.0f, -4.0f, -6.0f};

// Must stay in ascending order, because four_bit_quantise compares against the midpoints of
// neighbours.
inline constexpr std::array<float, 16> normal_float_values = {
    -1.0f,       -0.69619280f, -0.52507305f, -0.39491749f, -0.28444138f, -0.18477343f, -0.09105004f, 0.0f,
    0.07958030f, 0.16093020f,  0.24611230f,  0.33791524f,  0.44070983f,  0.56261700f,  0.72295684f,  1.0f};

inline float four_bit_float_value(four_bit_float value) { return four_bit_float_values[value.code & 15u]; }

inline four_bit_float float_to_four_bit_float(float x) {
  const std::uint8_t sign = std::signbit(x) ? 8 : 0;
  const float a = std::fabs(x);
  if (!(a <= 6.0f)) return {static_cast<std::uint8_t>(sign | 7u)};
  std::uint8_t best = 0;
  for (std::uint8_t k = 1; k < 8; ++k) {
    if (std::fabs(four_bit_float_values[k] - a) <= std::fabs(four_bit_float_values[best] - a)) best = k;
  }
  return {static_cast<std::uint8_t>(sign | best)};
}

inline float four_bit_normal_float_value(std::uint8_t code) { return normal_float_values[code & 15u]; }

// Ends with the last code whose lower midpoint is below x: 0.05 exceeds 0.0398 but not 0.1203,
// giving code 8. Input beyond the table takes an end code, and NaN gives 0.
inline std::uint8_t four_bit_quantise(float x) {
  std::uint8_t code = 0;
  for (std::uint8_t i = 1; i < 16; ++i) {
    if (x > (normal_float_values[i - 1] + normal_float_values[i]) * 0.5f) code = i;
  }
  return code;
}

}  // namespace inferium::graph::standin
