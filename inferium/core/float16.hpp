#pragma once
// Conversions between 32-bit floats and the two 16-bit float formats, which the engine stores as
// raw bit patterns: the IEEE half float (5 exponent bits, 10 mantissa bits) and the brain float
// (the upper half of a 32-bit float). The routines are inline: conversion loops call them per
// element.

#include <cstdint>
#include <cstring>

namespace inferium::core {

// Exact: the pattern becomes the upper half of the float, infinities and NaN payloads included.
inline float bf16_to_f32(std::uint16_t bits);
// Exact for every pattern; subnormals are normalised, infinities and NaN payloads kept.
inline float f16_to_f32(std::uint16_t bits);
// Round to nearest, ties to even. Overflow gives a signed infinity, magnitudes below half the
// smallest subnormal give a signed zero, float subnormals give a signed zero, and a NaN stays a
// NaN (its top ten mantissa bits, or 1 when those are all zero).
inline std::uint16_t f32_to_f16(float value);
// Brain-float encoding used when constants are filled: 0x8000 is added to the float's pattern when
// bit 16 (the lowest kept bit) is set, then the upper half is kept. A NaN keeps its upper half
// (with mantissa bit 0 set when the kept mantissa would be zero), so it never becomes an infinity
// or wraps into another value.
inline std::uint16_t f32_to_bf16(float value);

// Definitions.

namespace float16_detail {

inline std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float float_of(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Adds half a unit of the kept part (bits 16 and up) unless the remainder is below one half, or
// exactly one half with an even kept part.
inline std::uint32_t round_kept_part(std::uint32_t c) {
  if ((c & 0x1ffffu) == 0x18000u || (c & 0x7fffu) != 0) c += 0x8000u;
  return c;
}

}  // namespace float16_detail

inline float bf16_to_f32(std::uint16_t bits) {
  return float16_detail::float_of(static_cast<std::uint32_t>(bits) << 16);
}

inline float f16_to_f32(std::uint16_t bits) {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
  const std::uint32_t exponent = (bits >> 10) & 0x1fu;
  std::uint32_t mantissa = bits & 0x3ffu;
  if (exponent == 31) return float16_detail::float_of(sign | 0x7f800000u | (mantissa << 13));
  if (exponent != 0) return float16_detail::float_of(sign | ((exponent + 112) << 23) | (mantissa << 13));
  if (mantissa == 0) return float16_detail::float_of(sign);
  std::uint32_t shifts = 0;
  while ((mantissa & 0x400u) == 0) {
    mantissa <<= 1;
    ++shifts;
  }
  return float16_detail::float_of(sign | ((113 - shifts) << 23) | ((mantissa & 0x3ffu) << 13));
}

inline std::uint16_t f32_to_f16(float value) {
  const std::uint32_t bits = float16_detail::bits_of(value);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::uint32_t exponent = (bits >> 23) & 0xffu;
  const std::uint32_t mantissa = bits & 0x7fffffu;
  std::uint32_t half;
  if (exponent == 255) {
    std::uint32_t kept = mantissa >> 13;
    if (mantissa != 0 && kept == 0) kept = 1;
    half = 0x7c00u | kept;
  } else if (exponent == 0) {
    half = 0;
  } else {
    const std::int32_t e = static_cast<std::int32_t>(exponent) - 112;
    if (e >= 1) {
      std::uint32_t c = float16_detail::round_kept_part(mantissa << 3);
      std::int32_t result_exponent = e;
      if (c & (1u << 26)) {
        c = 0;
        ++result_exponent;
      }
      half = result_exponent > 30
                 ? 0x7c00u
                 : (static_cast<std::uint32_t>(result_exponent) << 10) | ((c >> 16) & 0x3ffu);
    } else {
      const std::uint32_t full = (mantissa | 0x800000u) << 3;
      const std::uint32_t k = static_cast<std::uint32_t>(1 - e);
      std::uint32_t r = 0;
      bool lost = true;
      if (k <= 31) {
        r = full >> k;
        lost = (full & ((1u << k) - 1)) != 0;
      }
      if (lost) r |= 1u;
      half = float16_detail::round_kept_part(r) >> 16;
    }
  }
  return static_cast<std::uint16_t>(sign | half);
}

inline std::uint16_t f32_to_bf16(float value) {
  const std::uint32_t bits = float16_detail::bits_of(value);
  if ((bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffffu) != 0) {
    std::uint32_t upper = bits >> 16;
    if ((upper & 0x7fu) == 0) upper |= 1u;
    return static_cast<std::uint16_t>(upper);
  }
  return static_cast<std::uint16_t>((bits + ((bits >> 1) & 0x8000u)) >> 16);
}

}  // namespace inferium::core
