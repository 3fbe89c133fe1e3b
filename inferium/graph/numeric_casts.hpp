#pragma once
// Conversions of floating-point values to integers with a defined result for every input. The
// language leaves the conversion of a NaN or of a value outside the target's range undefined; here
// such values give the smallest value of the target width (the processor's "integer indefinite"
// value), so that constant fills, writes and reads behave the same on every build.

#include <cmath>
#include <cstdint>
#include <limits>

namespace inferium::graph {

// A 16-bit float held as its bit pattern, so that it is told apart from a 16-bit integer.
struct f16_value {
  std::uint16_t bits = 0;
  friend bool operator==(f16_value a, f16_value b) { return a.bits == b.bits; }
};

// Truncation toward zero; NaN and values whose truncation falls outside the signed 32-bit range
// give -2^31.
inline std::int32_t truncate_to_int32(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Truncation toward zero; NaN and values outside [-2^63, 2^63) give -2^63.
inline std::int64_t truncate_to_int64(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(value);
}

// Unsigned 64-bit image of a floating value: values at or above 2^63 are reduced by 2^63, truncated
// and get the top bit set; smaller values are truncated as signed (so a negative value keeps its
// two's-complement pattern and NaN gives 2^63).
inline std::uint64_t truncate_to_uint64(double value) {
  constexpr double two_63 = 9223372036854775808.0;
  if (value >= two_63) {
    return static_cast<std::uint64_t>(truncate_to_int64(value - two_63)) | (std::uint64_t{1} << 63);
  }
  return static_cast<std::uint64_t>(truncate_to_int64(value));
}

}  // namespace inferium::graph
