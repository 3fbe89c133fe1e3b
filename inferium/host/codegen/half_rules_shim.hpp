/*
 * Widens 16-bit floats exactly and narrows to half precision with rounding to nearest, ties to
 * even, using integer operations on the bit patterns.
 */
#pragma once
// Temporary stand-in for the core 16-bit float conversions until they land.
#include <bit>
#include <cstdint>

namespace inferium::core {

inline float bf16_to_f32(std::uint16_t bits) { return std::bit_cast<float>(std::uint32_t{bits} << 16); }

inline float f16_to_f32(std::uint16_t h) {
  std::uint32_t s = (h & 0x8000u) << 16, e = (h >> 10) & 0x1F, m = h & 0x3FF;
  if (e == 31) return std::bit_cast<float>(s | 0x7F800000u | (m << 13));
  if (e == 0) {
    if (m == 0) return std::bit_cast<float>(s);
    int n = 0;
    // Normalizes a subnormal: 0x0001 takes ten shifts, so the exponent field becomes 103, which
    // stands for 2^-24.
    while ((m & 0x400) == 0) { m <<= 1; ++n; }
    return std::bit_cast<float>(s | ((113u - n) << 23) | ((m & 0x3FF) << 13));
  }
  return std::bit_cast<float>(s | ((e + 112) << 23) | (m << 13));
}

inline std::uint16_t f32_to_f16(float value) {
  std::uint32_t x = std::bit_cast<std::uint32_t>(value);
  std::uint16_t s = static_cast<std::uint16_t>((x >> 16) & 0x8000);
  std::uint32_t E = (x >> 23) & 0xFF, m = x & 0x7FFFFF;
  if (E == 255) {
    if (m == 0) return s | 0x7C00;
    std::uint32_t t = m >> 13;
    // A NaN whose top ten mantissa bits are zero gets 1, because a zero mantissa would turn it
    // into infinity.
    return static_cast<std::uint16_t>(s | 0x7C00 | (t ? t : 1));
  }
  if (E == 0) return s;
  int e = static_cast<int>(E) - 112;
  if (e >= 1) {
    std::uint32_t c = m << 3;
    // Adding 0x8000 carries into the kept bits only when bit 15 is set; an exact tie is raised
    // only when bit 16 is odd.
    if ((c & 0x1FFFF) == 0x18000 || (c & 0x7FFF) != 0) c += 0x8000;
    if (c & (1u << 26)) { c = 0; ++e; }
    if (e > 30) return s | 0x7C00;
    return static_cast<std::uint16_t>(s | (e << 10) | ((c >> 16) & 0x3FF));
  }
  std::uint32_t M = (m | 0x800000) << 3;
  int k = 1 - e;
  std::uint32_t r = k > 31 ? 0 : M >> k;
  bool lost = k > 31 ? M != 0 : (M & ((1u << k) - 1)) != 0;
  // Keeps a trace of the bits shifted out, so that a value just above a tie still rounds up.
  if (lost) r |= 1;
  if ((r & 0x1FFFF) == 0x18000 || (r & 0x7FFF) != 0) r += 0x8000;
  return static_cast<std::uint16_t>(s | (r >> 16));
}

}  // namespace inferium::core
