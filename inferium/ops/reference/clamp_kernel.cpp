#include "inferium/ops/reference/clamp_kernel.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

namespace inferium::ops {

namespace {

// The nearest float; values beyond the float range become an infinity of their sign (the language
// leaves that conversion undefined).
float nearest_float(double v) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (std::isnan(v) || std::fabs(v) <= largest) return static_cast<float>(v);
  return v < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

// A whole number (or an infinity) saturated to T's range, compared in double.
template <typename T>
T saturate(double whole) {
  const double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
  // The largest value of a 64-bit type is not a double; 2^63 and 2^64 are, and anything at or
  // above them saturates.
  const double above = std::ldexp(1.0, std::numeric_limits<T>::digits);
  if (whole <= lowest) return std::numeric_limits<T>::lowest();
  if (whole >= above) return std::numeric_limits<T>::max();
  return static_cast<T>(whole);
}

}  // namespace

template <typename T>
clamp_bounds<T> clamp_bounds_of(double min, double max) {
  if constexpr (std::is_floating_point_v<T>) {
    return {nearest_float(min), nearest_float(max)};
  } else {
    return {saturate<T>(std::ceil(min)), saturate<T>(std::floor(max))};
  }
}

template <typename T>
void clamp_kernel(const T* input, T* output, std::uint64_t count, T lo, T hi) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const T x = input[i];
    output[i] = x < lo ? lo : (x > hi ? hi : x);
  }
}

#define INFERIUM_CLAMP_INSTANCE(T)                             \
  template clamp_bounds<T> clamp_bounds_of<T>(double, double); \
  template void clamp_kernel<T>(const T*, T*, std::uint64_t, T, T);
INFERIUM_CLAMP_INSTANCE(float)
INFERIUM_CLAMP_INSTANCE(std::int8_t)
INFERIUM_CLAMP_INSTANCE(std::int16_t)
INFERIUM_CLAMP_INSTANCE(std::int32_t)
INFERIUM_CLAMP_INSTANCE(std::int64_t)
INFERIUM_CLAMP_INSTANCE(std::uint8_t)
INFERIUM_CLAMP_INSTANCE(std::uint16_t)
INFERIUM_CLAMP_INSTANCE(std::uint32_t)
INFERIUM_CLAMP_INSTANCE(std::uint64_t)
#undef INFERIUM_CLAMP_INSTANCE

}  // namespace inferium::ops
