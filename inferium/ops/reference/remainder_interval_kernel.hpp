#pragma once
// Interval of the truncated remainder a % y (the sign follows the dividend) for a dividend known
// to lie in [a0, a1] and a divisor in [y0, y1], for the eight integer element types.
//
// The answer is sound: every a % y with a and y in their intervals lies inside it. Where the
// divisor interval holds 0 the remainder operation defines the result as 0, so 0 is then part of
// the answer too. The most negative dividend with divisor -1 gives 0, the mathematical result.
//
// The work runs on magnitudes in 64-bit unsigned arithmetic, so no difference or negation can
// wrap: a negative dividend range is mirrored onto a non-negative one and the result mirrored back.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace remainder_interval_detail {

using magnitude = std::uint64_t;

template <typename T>
magnitude magnitude_of(T v) {
  if constexpr (std::is_signed_v<T>) {
    const auto wide = static_cast<std::int64_t>(v);
    return wide < 0 ? static_cast<magnitude>(0) - static_cast<magnitude>(wide) : static_cast<magnitude>(wide);
  } else {
    return static_cast<magnitude>(v);
  }
}

// Range of p % q for p in [p0, p1] (p0 <= p1) and q in [q0, q1] (1 <= q0 <= q1).
inline std::pair<magnitude, magnitude> non_negative_interval(magnitude p0, magnitude p1, magnitude q0,
                                                             magnitude q1) {
  if (p0 == p1 && q1 - q0 <= 64) {
    // A single dividend over a short divisor range: the exact extremes by enumeration.
    magnitude lo = std::numeric_limits<magnitude>::max();
    magnitude hi = 0;
    for (magnitude q = q0;; ++q) {
      const magnitude r = p0 % q;
      lo = std::min(lo, r);
      hi = std::max(hi, r);
      if (q == q1) break;
    }
    return {lo, hi};
  }
  // Every divisor exceeds every dividend: the remainder is the dividend itself.
  if (p1 < q0) return {p0, p1};
  // One divisor and a dividend range that does not wrap past a multiple of it: monotonic.
  if (q0 == q1 && p1 - p0 < q0 && p0 % q0 <= p1 % q0) return {p0 % q0, p1 % q0};
  return {0, std::min(p1, q1 - 1)};
}

}  // namespace remainder_interval_detail

// (lo, hi) with lo <= a % y <= hi for all a in [a0, a1] and y in [y0, y1]. An empty interval
// (a0 > a1 or y0 > y1) is a check failure.
template <typename T>
std::pair<T, T> remainder_interval_kernel(T a0, T a1, T y0, T y1) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 8, "integer element types only");
  using namespace remainder_interval_detail;
  INFERIUM_CHECK(a0 <= a1, "Remainder bounds: the dividend's lower bound ", static_cast<std::int64_t>(a0),
                 " exceeds its upper bound");
  INFERIUM_CHECK(y0 <= y1, "Remainder bounds: the divisor's lower bound ", static_cast<std::int64_t>(y0),
                 " exceeds its upper bound");

  // Divisor magnitudes over the non-zero divisors of [y0, y1].
  const bool divisor_has_zero = y0 <= T(0) && T(0) <= y1;
  bool divisor_negative = false;
  if constexpr (std::is_signed_v<T>) divisor_negative = y1 < T(0);
  magnitude q0 = 0;
  magnitude q1 = 0;
  if (y0 > T(0)) {
    q0 = magnitude_of(y0);
    q1 = magnitude_of(y1);
  } else if (divisor_negative) {
    q0 = magnitude_of(y1);
    q1 = magnitude_of(y0);
  } else {
    // The interval holds 0: the non-zero divisors reach magnitudes 1 up to the larger end.
    q1 = std::max(magnitude_of(y0), magnitude_of(y1));
    q0 = q1 == 0 ? 0 : 1;
  }

  bool any = false;
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  // Signed values are gathered as int64 and unsigned ones as uint64; for unsigned T every value
  // fits the magnitude type, so the unsigned branch keeps its own pair.
  magnitude ulo = 0;
  magnitude uhi = 0;
  auto add_signed = [&](std::int64_t l, std::int64_t h) {
    lo = any ? std::min(lo, l) : l;
    hi = any ? std::max(hi, h) : h;
    any = true;
  };
  auto add_unsigned = [&](magnitude l, magnitude h) {
    ulo = any ? std::min(ulo, l) : l;
    uhi = any ? std::max(uhi, h) : h;
    any = true;
  };

  if (q1 != 0) {
    if constexpr (std::is_signed_v<T>) {
      if (a1 >= T(0)) {
        const T p_lo = std::max(a0, T(0));
        const auto [r0, r1] = non_negative_interval(magnitude_of(p_lo), magnitude_of(a1), q0, q1);
        add_signed(static_cast<std::int64_t>(r0), static_cast<std::int64_t>(r1));
      }
      if (a0 < T(0)) {
        // Negative dividends [a0, min(a1, -1)] mirror onto magnitudes [|min(a1, -1)|, |a0|].
        const T n_hi = std::min(a1, T(-1));
        const auto [r0, r1] = non_negative_interval(magnitude_of(n_hi), magnitude_of(a0), q0, q1);
        // r1 < 2^63 because a remainder is below its divisor magnitude, itself at most 2^63.
        add_signed(-static_cast<std::int64_t>(r1), -static_cast<std::int64_t>(r0));
      }
    } else {
      const auto [r0, r1] = non_negative_interval(a0, a1, q0, q1);
      add_unsigned(r0, r1);
    }
  }
  if (divisor_has_zero) {
    if constexpr (std::is_signed_v<T>) {
      add_signed(0, 0);
    } else {
      add_unsigned(0, 0);
    }
  }
  if constexpr (std::is_signed_v<T>) {
    return {static_cast<T>(lo), static_cast<T>(hi)};
  } else {
    return {static_cast<T>(ulo), static_cast<T>(uhi)};
  }
}

}  // namespace inferium::ops
