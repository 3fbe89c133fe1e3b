#pragma once
// The element functions of the element-wise operations, each with the element types it evaluates
// directly (`types`) and those it evaluates through 32-bit floats (`promoted`); the operation
// classes, their `has_evaluate` answers and their tests read these lists. A function with a
// boolean output writes one byte (0 or 1) per element.
//
// Integer arithmetic wraps in the element's width: narrow elements compute in 32-bit unsigned
// arithmetic and signed ones in the unsigned type of their width (no signed overflow).
//
// Host evaluation goes through `evaluate_element_wise` (element_wise_kernels.hpp), whose kernels
// are instantiated for these functions in one source file.

#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "inferium/core/element_type_dispatch.hpp"

namespace inferium::ops {

namespace element_wise_detail {
using code = core::element_code;
// The arithmetic type in which a wrapping result is computed.
template <typename T, bool Integral = std::is_integral_v<T>>
struct wrapping_type {
  using type = T;
};
template <typename T>
struct wrapping_type<T, true> {
  using type = std::conditional_t<(sizeof(T) < 4), std::uint32_t, std::make_unsigned_t<T>>;
};
template <typename T>
using wrapping_t = typename wrapping_type<T>::type;
template <typename T, typename F>
T wrap(T x, T y, F op) {
  using W = wrapping_t<T>;
  return static_cast<T>(op(static_cast<W>(x), static_cast<W>(y)));
}
}  // namespace element_wise_detail

using element_wise_detail::wrapping_t;

// Raised by the integer quotients for a divisor of 0.
class integer_division_by_zero : public std::domain_error {
 public:
  integer_division_by_zero();
};

// The signed quotients, one element at a time.
template <typename T>
T truncating_quotient(T a, T b) {
  if (b == 0) throw integer_division_by_zero();
  // The one quotient that does not fit: wrap to the smallest value instead of trapping.
  if constexpr (std::is_signed_v<T>) {
    if (b == T(-1)) return static_cast<T>(std::make_unsigned_t<T>(0) - static_cast<std::make_unsigned_t<T>>(a));
  }
  return a / b;
}
template <typename T>
T floor_quotient(T a, T b) {
  const T q = truncating_quotient(a, b);
  if constexpr (std::is_signed_v<T>) {
    if (b != T(-1) && a % b != 0 && ((a < 0) != (b < 0))) return q - 1;
  }
  return q;
}

struct add_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i8, C::i16, C::i32, C::i64, C::u8, C::u16, C::u32, C::u64>;
  using promoted = core::element_code_list<C::bf16, C::f16>;
  static constexpr bool boolean_output = false;
  template <typename T>
  T operator()(T x, T y) const {
    return element_wise_detail::wrap(x, y, [](auto a, auto b) { return a + b; });
  }
};

struct subtract_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i8, C::i32, C::i64, C::u8, C::u32, C::u64>;
  using promoted = core::element_code_list<C::bf16, C::f16>;
  static constexpr bool boolean_output = false;
  template <typename T>
  T operator()(T x, T y) const {
    return element_wise_detail::wrap(x, y, [](auto a, auto b) { return a - b; });
  }
};

struct multiply_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::f64, C::i32, C::i64, C::u32, C::u64>;
  using promoted = core::element_code_list<C::bf16, C::f16>;
  static constexpr bool boolean_output = false;
  template <typename T>
  T operator()(T x, T y) const {
    return element_wise_detail::wrap(x, y, [](auto a, auto b) { return a * b; });
  }
};

// Signed integers round toward minus infinity when `floor` is set and toward zero otherwise;
// unsigned quotients ignore the flag; floats follow IEEE rules.
struct divide_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;
  using promoted = core::element_code_list<C::bf16, C::f16>;
  static constexpr bool boolean_output = false;
  bool floor = true;
  template <typename T>
  T operator()(T x, T y) const {
    if constexpr (std::is_floating_point_v<T>) {
      return x / y;
    } else {
      return floor ? floor_quotient(x, y) : truncating_quotient(x, y);
    }
  }
};

// Booleans compare as signed bytes.
struct less_function {
  using C = core::element_code;
  using types = core::element_code_list<C::boolean, C::f32, C::i32, C::i64, C::u32, C::u64>;
  using promoted = core::element_code_list<C::f16>;
  static constexpr bool boolean_output = true;
  template <typename T>
  std::uint8_t operator()(T x, T y) const {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return static_cast<std::int8_t>(x) < static_cast<std::int8_t>(y) ? 1 : 0;
    } else {
      return x < y ? 1 : 0;
    }
  }
};

// Floats compare by IEEE equality (NaN equals nothing, -0 equals +0); integers and booleans by
// their bits.
struct equal_function {
  using C = core::element_code;
  using types = core::element_code_list<C::boolean, C::f32, C::f64, C::i8, C::i16, C::i32, C::i64, C::u8,
                                        C::u16, C::u32, C::u64>;
  using promoted = core::element_code_list<C::bf16, C::f16>;
  static constexpr bool boolean_output = true;
  template <typename T>
  std::uint8_t operator()(T x, T y) const {
    return x == y ? 1 : 0;
  }
};

// Any non-zero byte counts as true.
struct logical_and_elements {
  using C = core::element_code;
  using types = core::element_code_list<C::boolean>;
  using promoted = core::no_element_codes;
  static constexpr bool boolean_output = true;
  std::uint8_t operator()(std::uint8_t x, std::uint8_t y) const { return (x != 0 && y != 0) ? 1 : 0; }
};

struct logical_or_elements {
  using C = core::element_code;
  using types = core::element_code_list<C::boolean>;
  using promoted = core::no_element_codes;
  static constexpr bool boolean_output = true;
  std::uint8_t operator()(std::uint8_t x, std::uint8_t y) const { return (x != 0 || y != 0) ? 1 : 0; }
};

// Output = then where the condition byte is non-zero, else otherwise; values are copied by their
// bits, so every type of one width shares a kernel.
struct select_function {
  using C = core::element_code;
  using types = core::element_code_list<C::boolean, C::i8, C::u8, C::i16, C::u16, C::f32, C::i32, C::u32,
                                        C::f64, C::i64, C::u64>;
  using promoted = core::element_code_list<C::bf16, C::f16>;
  template <typename T>
  T operator()(std::uint8_t condition, T then_value, T else_value) const {
    return condition != 0 ? then_value : else_value;
  }
};

// Whether an operation over `Function` evaluates the element type on the host, directly or
// through promoted types.
template <typename Function>
constexpr bool element_wise_evaluates(core::element_type type) {
  return Function::types::contains(type) || Function::promoted::contains(type);
}

}  // namespace inferium::ops
