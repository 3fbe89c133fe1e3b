#pragma once
// The compiler's own conversions between floats and 16-bit floats (round to nearest even), the
// reference of the tests for the library's half-precision code. Clang before 15 has no _Float16 on
// x86-64 without AVX-512 FP16: there the processor's F16C conversion stands in for it, and a double
// is first narrowed to the float rounded to odd, which rounds to the same half as the double itself
// (a float keeps more than two bits beyond a half's).

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__clang__) && __clang_major__ < 15
#include <immintrin.h>
#define INFERIUM_TESTING_HALF_BY_F16C 1
#endif

namespace inferium::testing {

#if defined(INFERIUM_TESTING_HALF_BY_F16C)
[[gnu::target("f16c")]] inline std::uint16_t compiler_half_bits(float v) {
  return static_cast<std::uint16_t>(_cvtss_sh(v, _MM_FROUND_TO_NEAREST_INT));
}
[[gnu::target("f16c")]] inline float compiler_half_value(std::uint16_t bits) { return _cvtsh_ss(bits); }
inline std::uint16_t compiler_half_bits(double v) {
  float f = static_cast<float>(v);
  if (std::isfinite(v) && static_cast<double>(f) != v) {
    if (std::fabs(static_cast<double>(f)) > std::fabs(v)) f = std::nextafter(f, 0.0f);
    f = std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) | 1u);
  }
  return compiler_half_bits(f);
}
#else
inline std::uint16_t compiler_half_bits(float v) {
  return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v));
}
inline std::uint16_t compiler_half_bits(double v) {
  return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v));
}
inline float compiler_half_value(std::uint16_t bits) {
  return static_cast<float>(std::bit_cast<_Float16>(bits));
}
#endif

}  // namespace inferium::testing
