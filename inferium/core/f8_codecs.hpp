#pragma once
// Scalar conversions between 32-bit floats and the three 8-bit float formats: E4M3 (sign, 4
// exponent bits with bias 7, 3 mantissa bits; no infinities, S.1111.111 is NaN), E5M2 (the upper
// byte of an IEEE half: bias 15, infinities and NaN) and E8M0 (an unsigned biased exponent with
// bias 127 and no mantissa; 0xff is NaN, 0 is 2^-127). The routines are inline because conversion
// and fill loops call them once per element; they keep no state.

#include <array>
#include <cstdint>

#include "inferium/core/float16.hpp"

namespace inferium::core {

// Round to nearest, ties to even. Zero and float subnormals give a signed zero; a result past the
// largest finite value 448 (anything above 464), infinities and NaN give the NaN code 0x7f with
// the input's sign.
inline std::uint8_t f32_to_f8e4m3(float value);
// Exact; both NaN codes give a quiet NaN with the code's sign.
inline float f8e4m3_to_f32(std::uint8_t code);
// Rounds a half-precision pattern to E5M2 precision and keeps it a half: round to nearest, ties to
// even, on the upper byte; magnitudes from 57344 up to 65504 are truncated to 57344 (never rounded
// to an infinity); infinities are kept. A NaN keeps its upper byte unless that byte alone would read
// as an infinity, in which case it becomes the quiet NaN 0x7e00 with its sign. The low byte of the
// result is always zero. This is the one E5M2 rounding: the codec below and the half-precision
// emulation of 8-bit floats both use it.
inline std::uint16_t round_f16_to_f8e5m2_value(std::uint16_t h);
// The half-precision conversion (round to nearest even), then the E5M2 rounding above; the code is
// the upper byte. Half infinities give 0x7c/0xfc; a NaN gives a NaN code (0x7e/0xfe when the half's
// upper byte alone would be an infinity).
inline std::uint8_t f32_to_f8e5m2(float value);
// Exact: the code becomes the upper byte of a half whose lower byte is zero.
inline float f8e5m2_to_f32(std::uint8_t code);
// Nearer power of two, the midpoint 1.5 x 2^k going to the even exponent. Negative numbers and -0
// give 0; the exponent 254 never rounds up and +infinity gives 254; every NaN, whatever its sign
// bit, gives the NaN code 0xff. Float subnormals (m x 2^-149) and +0 lie below 2^-126: they give
// 0 (2^-127) up to the midpoint 1.5 x 2^-127 included, and 1 (2^-126) above it.
inline std::uint8_t f32_to_f8e8m0(float value);
// 0xff gives a quiet NaN, 0 gives 2^-127 (a float subnormal), any other code b gives 2^(b-127).
inline float f8e8m0_to_f32(std::uint8_t code);

// Definitions.

namespace f8_detail {

// The float bit-pattern casts of the 16-bit float conversions.
using core::float16_detail::bits_of;
using core::float16_detail::float_of;

inline constexpr std::uint32_t quiet_nan_bits = 0x7fc00000u;

// Float bit patterns of the 128 E4M3 magnitudes: m/8 x 2^-6 for exponent field 0, else
// (1 + m/8) x 2^(e-7); entry 127 is the quiet NaN.
constexpr std::array<std::uint32_t, 128> make_e4m3_magnitudes() {
  std::array<std::uint32_t, 128> table{};
  for (std::uint32_t k = 0; k < 127; ++k) {
    const std::uint32_t e = k >> 3;
    const std::uint32_t m = k & 7u;
    if (e != 0) {
      table[k] = ((e + 120) << 23) | (m << 20);
    } else if (m != 0) {
      // m x 2^-9: normalise the three mantissa bits under the implicit one.
      std::uint32_t shift = 0;
      std::uint32_t mm = m;
      while ((mm & 4u) == 0) {
        mm <<= 1;
        ++shift;
      }
      table[k] = ((120 - shift) << 23) | ((mm & 3u) << 21);
    }
  }
  table[127] = quiet_nan_bits;
  return table;
}

inline constexpr std::array<std::uint32_t, 128> e4m3_magnitudes = make_e4m3_magnitudes();

// Adds half of the kept part's last place (kept bits 24 and up) unless the rest is below one half,
// or exactly one half with an even kept part.
inline std::uint32_t round_to_bit24(std::uint32_t v) {
  if ((v & 0x1ffffffu) == 0x1800000u || (v & 0x7fffffu) != 0) v += 0x800000u;
  return v;
}

}  // namespace f8_detail

inline std::uint8_t f32_to_f8e4m3(float value) {
  const std::uint32_t x = f8_detail::bits_of(value);
  const std::uint8_t sign = static_cast<std::uint8_t>((x >> 24) & 0x80u);
  const std::uint32_t exponent = (x >> 23) & 0xffu;
  const std::uint32_t f = x & 0x7fffffu;
  if (exponent == 0xff) return sign | 0x7f;
  if (exponent == 0) return sign;
  const std::int32_t e = static_cast<std::int32_t>(exponent) - 120;
  if (e > 0) {
    std::uint32_t v = f8_detail::round_to_bit24(f << 4);
    std::int32_t rounded_e = e;
    if (v & 0x8000000u) {
      v = 0x8000000u;
      rounded_e = e + 1;
    }
    if (rounded_e > 15) return sign | 0x7f;
    return sign | static_cast<std::uint8_t>((static_cast<std::uint32_t>(rounded_e) << 3) | ((v >> 24) & 7u));
  }
  // Below the smallest normal 2^-6: the significand with its implicit one at bit 27 is shifted
  // into the subnormal position; lost bits leave a sticky one. A carry reaches 0x08.
  const std::uint32_t w = (f | 0x800000u) << 4;
  const std::uint32_t shift = static_cast<std::uint32_t>(1 - e);
  std::uint32_t r = shift >= 32 ? 0 : w >> shift;
  const bool lost = shift >= 32 ? w != 0 : (w & ((1u << shift) - 1)) != 0;
  if (lost) r |= 1u;
  r = f8_detail::round_to_bit24(r);
  return sign | static_cast<std::uint8_t>(r >> 24);
}

inline float f8e4m3_to_f32(std::uint8_t code) {
  const std::uint32_t sign = static_cast<std::uint32_t>(code & 0x80u) << 24;
  return f8_detail::float_of(sign | f8_detail::e4m3_magnitudes[code & 0x7fu]);
}

inline std::uint16_t round_f16_to_f8e5m2_value(std::uint16_t h) {
  std::uint32_t v = h;
  if ((v & 0x7c00u) == 0x7c00u) {
    // Infinity or NaN: no rounding. Keeping only the upper byte would turn a NaN whose mantissa
    // lies in the low byte into an infinity.
    if ((v & 0x3ffu) != 0 && (v & 0x300u) == 0) return static_cast<std::uint16_t>((v & 0x8000u) | 0x7e00u);
    return static_cast<std::uint16_t>(v & 0xff00u);
  }
  if ((v & 0x7f00u) < 0x7b00u && ((v & 0xffu) > 0x80u || (v & 0x180u) == 0x180u)) v += 0x100u;
  return static_cast<std::uint16_t>(v & 0xff00u);
}

inline std::uint8_t f32_to_f8e5m2(float value) {
  return static_cast<std::uint8_t>(round_f16_to_f8e5m2_value(core::f32_to_f16(value)) >> 8);
}

inline float f8e5m2_to_f32(std::uint8_t code) {
  return core::f16_to_f32(static_cast<std::uint16_t>(static_cast<std::uint16_t>(code) << 8));
}

inline std::uint8_t f32_to_f8e8m0(float value) {
  const std::uint32_t x = f8_detail::bits_of(value);
  const std::uint32_t e = (x >> 23) & 0xffu;
  const std::uint32_t f = x & 0x7fffffu;
  if (e == 0xff && f != 0) return 0xff;
  if (x & 0x80000000u) return 0;
  // A subnormal's value is f x 2^-149: between 2^-127 (code 0, f = 0x400000) and 2^-126 (code 1) the
  // midpoint is f = 0x600000, and the tie goes to the even code 0. Anything smaller is nearest to 0.
  if (e == 0) return f > 0x600000u ? 1 : 0;
  if (e < 254) return static_cast<std::uint8_t>((f > 0x400000u || (f == 0x400000u && (e & 1u))) ? e + 1 : e);
  return 254;
}

inline float f8e8m0_to_f32(std::uint8_t code) {
  if (code == 0xff) return f8_detail::float_of(f8_detail::quiet_nan_bits);
  if (code == 0) return f8_detail::float_of(0x00400000u);
  return f8_detail::float_of(static_cast<std::uint32_t>(code) << 23);
}

}  // namespace inferium::core
