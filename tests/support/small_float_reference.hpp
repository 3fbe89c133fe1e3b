#pragma once
// Reference 8-bit and 4-bit float codecs for tests, computed from the format definitions in double
// arithmetic (every code value, every midpoint between neighbouring codes and every 32-bit float
// is exact in a double, so the comparisons below are exact).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "inferium/core/float16.hpp"

namespace inferium::ops {}
namespace inferium::testing {
using namespace inferium::ops;

inline std::uint32_t float_bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline float bits_float(std::uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Magnitude of an E4M3 code (0 to 0x7f); 0x7f is NaN.
inline double e4m3_magnitude(unsigned k) {
  if (k == 0x7f) return std::nan("");
  const unsigned e = k >> 3, m = k & 7;
  return e == 0 ? std::ldexp(m / 8.0, -6) : std::ldexp(1.0 + m / 8.0, static_cast<int>(e) - 7);
}

// Magnitude of an E5M2 code (0 to 0x7f): infinity at 0x7c, NaN above.
inline double e5m2_magnitude(unsigned k) {
  const unsigned e = k >> 2, m = k & 3;
  if (e == 31) return m == 0 ? INFINITY : std::nan("");
  return e == 0 ? std::ldexp(m / 4.0, -14) : std::ldexp(1.0 + m / 4.0, static_cast<int>(e) - 15);
}

inline double e8m0_value(unsigned k) {
  return k == 0xff ? std::nan("") : std::ldexp(1.0, static_cast<int>(k) - 127);
}

// The nearest entry of an ascending list of magnitudes, ties to the even index. `a` must lie
// within [values.front(), values.back()].
inline unsigned nearest_even(const std::vector<double>& values, double a) {
  unsigned lo = 0, hi = static_cast<unsigned>(values.size()) - 1;
  while (hi - lo > 1) {
    const unsigned mid = (lo + hi) / 2;
    (values[mid] <= a ? lo : hi) = mid;
  }
  if (a == values[lo]) return lo;
  if (a == values[hi]) return hi;
  const double midpoint = (values[lo] + values[hi]) / 2;
  if (a < midpoint) return lo;
  if (a > midpoint) return hi;
  return (lo % 2 == 0) ? lo : hi;
}

// E4M3: nearest even among the finite codes; the next step above 448 would be 480, so magnitudes
// above the midpoint 464 (and infinities, NaN) take the NaN code.
inline std::uint8_t reference_f32_to_e4m3(float x) {
  const std::uint8_t sign = std::signbit(x) ? 0x80 : 0;
  if (!std::isfinite(x)) return sign | 0x7f;
  static const std::vector<double> values = [] {
    std::vector<double> v;
    for (unsigned k = 0; k < 0x7f; ++k) v.push_back(e4m3_magnitude(k));
    v.push_back(480.0);
    return v;
  }();
  const double a = std::fabs(static_cast<double>(x));
  if (a >= 480.0) return sign | 0x7f;
  return sign | static_cast<std::uint8_t>(nearest_even(values, a));
}

// E5M2: the half conversion first, then the nearest even code of the half value; half magnitudes
// of 57344 and more stay at the largest finite code. NaN results are only checked to be NaN.
inline std::uint8_t reference_f32_to_e5m2(float x) {
  const std::uint16_t h = core::f32_to_f16(x);
  const std::uint8_t sign = (h & 0x8000) ? 0x80 : 0;
  const double a = std::fabs(static_cast<double>(core::f16_to_f32(h)));
  if (std::isnan(a)) return sign | 0x7f;
  if (std::isinf(a)) return sign | 0x7c;
  if (a >= 57344.0) return sign | 0x7b;
  static const std::vector<double> values = [] {
    std::vector<double> v;
    for (unsigned k = 0; k <= 0x7b; ++k) v.push_back(e5m2_magnitude(k));
    return v;
  }();
  return sign | static_cast<std::uint8_t>(nearest_even(values, a));
}

// E8M0: nearest power of two (linear midpoint 1.5 x 2^k), ties to the even code; 2^127 and above
// saturate at 254; NaN gives 0xff, other negatives 0. Below the normals the two candidates are
// 2^-127 (code 0) and 2^-126 (code 1), with the midpoint 1.5 x 2^-127 going to the even code 0;
// anything smaller than 2^-127 is nearest to code 0.
inline std::uint8_t reference_f32_to_e8m0(float x) {
  if (std::isnan(x)) return 0xff;
  if (std::signbit(x)) return 0;
  if (std::isinf(x) || x >= 0x1p127f) return 254;
  if (x < 0x1p-126f) return static_cast<double>(x) > 1.5 * 0x1p-127 ? 1 : 0;
  int k;
  std::frexp(static_cast<double>(x), &k);
  --k;  // x in [2^k, 2^(k+1))
  const double low = std::ldexp(1.0, k), mid = 1.5 * low;
  const unsigned code = static_cast<unsigned>(k + 127);
  if (x < mid) return static_cast<std::uint8_t>(code);
  if (x > mid) return static_cast<std::uint8_t>(code + 1);
  return static_cast<std::uint8_t>(code % 2 == 0 ? code : code + 1);
}

// Nearest of the eight magnitudes, an exact tie to the larger, saturating at 6.
inline std::uint8_t reference_four_bit_float(float x) {
  const double magnitudes[] = {0, 0.5, 1, 1.5, 2, 3, 4, 6};
  const std::uint8_t sign = std::signbit(x) ? 8 : 0;
  if (!std::isfinite(x)) return sign | 7;
  const double a = std::fabs(static_cast<double>(x));
  unsigned best = 0;
  for (unsigned k = 1; k < 8; ++k) {
    if (std::fabs(a - magnitudes[k]) <= std::fabs(a - magnitudes[best])) best = k;
  }
  return sign | static_cast<std::uint8_t>(best);
}

}  // namespace inferium::testing
