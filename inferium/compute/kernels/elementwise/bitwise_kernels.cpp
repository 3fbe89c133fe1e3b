// Bitwise operations on boolean and integer elements, and the shifts of integer elements beyond
// the 32-bit ones that the shift operations evaluate themselves.
//
// On booleans (bytes 0 and 1) and, or and xor act on the bytes and not gives the other value.
// A shift count is taken modulo the element's width in bits, as the 32-bit shifts take their
// counts' low five bits; bits shifted out are lost. A right shift of a signed element shifts in
// copies of the sign bit, of an unsigned one zeros.

#include <type_traits>

#include "inferium/compute/kernels/elementwise/elementwise_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"

namespace inferium::compute::elementwise {

namespace {

template <typename T>
using unsigned_t = std::make_unsigned_t<T>;

struct and_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    return static_cast<T>(x & y);
  }
};
struct or_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    return static_cast<T>(x | y);
  }
};
struct xor_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    return static_cast<T>(x ^ y);
  }
};

template <typename T>
unsigned shift_count(T y) {
  constexpr unsigned width = sizeof(T) * 8;
  return static_cast<unsigned>(static_cast<unsigned_t<T>>(y) % width);
}

struct left_shift_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    using W = wrapping_t<T>;
    return static_cast<T>(static_cast<W>(static_cast<W>(static_cast<unsigned_t<T>>(x)) << shift_count(y)));
  }
};
struct right_shift_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    // A signed right shift is arithmetic (C++20).
    return static_cast<T>(x >> shift_count(y));
  }
};

struct not_element {
  static constexpr bool vector_loop = true;
  template <code C>
  auto operator()(compute_t<C> x) const {
    using T = compute_t<C>;
    if constexpr (C == code::boolean) {
      return static_cast<T>(x == 0 ? 1 : 0);
    } else {
      return static_cast<T>(~x);
    }
  }
};

template <typename F>
kernel_ptr make_logic(const graph::node_base& node) {
  return make_binary_kernel<boolean_or_integer_types>(node, F{});
}
template <typename F>
kernel_ptr make_shift(const graph::node_base& node) {
  return make_binary_kernel<integer_types>(node, F{});
}
kernel_ptr make_not(const graph::node_base& node) {
  return make_unary_kernel<boolean_or_integer_types>(node, fixed(not_element{}));
}

}  // namespace

void add_bitwise_kernels(kernel_table& table) {
  table.add("bitwise_and", "opset13", make_logic<and_element>);
  table.add("bitwise_or", "opset13", make_logic<or_element>);
  table.add("bitwise_xor", "opset13", make_logic<xor_element>);
  table.add("bitwise_not", "opset13", make_not);
  table.add("bitwise_left_shift", "opset15", make_shift<left_shift_element>);
  table.add("bitwise_right_shift", "opset15", make_shift<right_shift_element>);
}

}  // namespace inferium::compute::elementwise
