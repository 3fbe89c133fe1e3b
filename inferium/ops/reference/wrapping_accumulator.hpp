#pragma once
// Sums of kernels that add many elements: floats accumulate in double, integers in unsigned 64-bit
// arithmetic, so that an integer sum wraps around as the element type would (no signed overflow).

#include <cstdint>
#include <type_traits>

namespace inferium::ops::accumulation {

template <typename T>
using accumulator_t = std::conditional_t<std::is_floating_point_v<T>, double, std::uint64_t>;

template <typename T>
accumulator_t<T> widen(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(v);
  } else {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
  }
}

// The float rounded to T, or the low bits of the wrapped integer sum read as T.
template <typename T>
T narrow(accumulator_t<T> v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));
  }
}

}  // namespace inferium::ops::accumulation
