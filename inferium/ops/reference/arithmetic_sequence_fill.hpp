#pragma once
// The integer fill of arithmetic sequences: start, start + step, ... in the element type's own
// wrap-around arithmetic.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace inferium::ops {

// out[0] = s, out[i + 1] = out[i] + d in T's wrap-around arithmetic (computed in unsigned form).
template <typename T, typename W>
void fill_wrapping(void* data, std::uint64_t n, W s, W d) {
  using U = std::make_unsigned_t<T>;
  U v = static_cast<U>(s);
  const U step = static_cast<U>(d);
  for (std::uint64_t i = 0; i < n; ++i) {
    const T value = static_cast<T>(v);
    std::memcpy(static_cast<std::uint8_t*>(data) + i * sizeof(T), &value, sizeof(T));
    v = static_cast<U>(v + step);
  }
}

}  // namespace inferium::ops
