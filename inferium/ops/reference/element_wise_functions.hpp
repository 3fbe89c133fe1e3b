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

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"

namespace inferium::ops {

namespace element_wise_detail {
using code = core::element_code;
// The arithmetic type in which a wrapping result is computed.
template <typename T, bool Integral = std::is_integral_v<T>>
struct INFERIUM_API wrapping_type {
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
class INFERIUM_API integer_division_by_zero : public std::domain_error {
 public:
  integer_division_by_zero();
};

// The signed quotients, one element at a time.
template <typename T>
T truncating_quotient(T a, T b) {
  if (b == 0) throw integer_division_by_zero();
  // The one quotient that does not fit: wrap to the smallest value instead of trapping.
  if constexpr (std::is_signed_v<T>) {
    if (b == T(-1))
      return static_cast<T>(std::make_unsigned_t<T>(0) - static_cast<std::make_unsigned_t<T>>(a));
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

struct INFERIUM_API add_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i8, C::i16, C::i32, C::i64, C::u8, C::u16, C::u32, C::u64>;
  using promoted = core::element_code_list<C::bf16, C::f16>;
  static constexpr bool boolean_output = false;
  template <typename T>
  T operator()(T x, T y) const {
    return element_wise_detail::wrap(x, y, [](auto a, auto b) { return a + b; });
  }
};

struct INFERIUM_API subtract_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i8, C::i32, C::i64, C::u8, C::u32, C::u64>;
  using promoted = core::element_code_list<C::bf16, C::f16>;
  static constexpr bool boolean_output = false;
  template <typename T>
  T operator()(T x, T y) const {
    return element_wise_detail::wrap(x, y, [](auto a, auto b) { return a - b; });
  }
};

struct INFERIUM_API multiply_function {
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
struct INFERIUM_API divide_function {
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
struct INFERIUM_API less_function {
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
struct INFERIUM_API equal_function {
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
struct INFERIUM_API logical_and_elements {
  using C = core::element_code;
  using types = core::element_code_list<C::boolean>;
  using promoted = core::no_element_codes;
  static constexpr bool boolean_output = true;
  std::uint8_t operator()(std::uint8_t x, std::uint8_t y) const { return (x != 0 && y != 0) ? 1 : 0; }
};

struct INFERIUM_API logical_or_elements {
  using C = core::element_code;
  using types = core::element_code_list<C::boolean>;
  using promoted = core::no_element_codes;
  static constexpr bool boolean_output = true;
  std::uint8_t operator()(std::uint8_t x, std::uint8_t y) const { return (x != 0 || y != 0) ? 1 : 0; }
};

// Output = then where the condition byte is non-zero, else otherwise; values are copied by their
// bits, so every type of one width shares a kernel.
struct INFERIUM_API select_function {
  using C = core::element_code;
  using types = core::element_code_list<C::boolean, C::i8, C::u8, C::i16, C::u16, C::f32, C::i32, C::u32,
                                        C::f64, C::i64, C::u64>;
  using promoted = core::element_code_list<C::bf16, C::f16>;
  template <typename T>
  T operator()(std::uint8_t condition, T then_value, T else_value) const {
    return condition != 0 ? then_value : else_value;
  }
};

// The orderings of the comparison family; booleans compare as signed bytes, floats ordered (a
// NaN on either side gives 0).
namespace element_wise_detail {
template <typename T>
constexpr auto ordered(T x) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return static_cast<std::int8_t>(x);
  } else {
    return x;
  }
}
using comparison_types =
    core::element_code_list<code::boolean, code::f32, code::i32, code::i64, code::u32, code::u64>;
using half_floats = core::element_code_list<code::bf16, code::f16>;
}  // namespace element_wise_detail

struct INFERIUM_API greater_function {
  using types = element_wise_detail::comparison_types;
  using promoted = element_wise_detail::half_floats;
  static constexpr bool boolean_output = true;
  template <typename T>
  std::uint8_t operator()(T x, T y) const {
    return element_wise_detail::ordered(x) > element_wise_detail::ordered(y) ? 1 : 0;
  }
};

struct INFERIUM_API greater_equal_function {
  using types = element_wise_detail::comparison_types;
  using promoted = element_wise_detail::half_floats;
  static constexpr bool boolean_output = true;
  template <typename T>
  std::uint8_t operator()(T x, T y) const {
    return element_wise_detail::ordered(x) >= element_wise_detail::ordered(y) ? 1 : 0;
  }
};

struct INFERIUM_API less_equal_function {
  using types = element_wise_detail::comparison_types;
  using promoted = element_wise_detail::half_floats;
  static constexpr bool boolean_output = true;
  template <typename T>
  std::uint8_t operator()(T x, T y) const {
    return element_wise_detail::ordered(x) <= element_wise_detail::ordered(y) ? 1 : 0;
  }
};

// Booleans compare their bytes; a NaN on either side gives 1.
struct INFERIUM_API not_equal_function {
  using types = element_wise_detail::comparison_types;
  using promoted = element_wise_detail::half_floats;
  static constexpr bool boolean_output = true;
  template <typename T>
  std::uint8_t operator()(T x, T y) const {
    return x != y ? 1 : 0;
  }
};

// 1 when exactly one of the two bytes is non-zero.
struct INFERIUM_API logical_xor_elements {
  using types = core::element_code_list<core::element_code::boolean>;
  using promoted = core::no_element_codes;
  static constexpr bool boolean_output = true;
  std::uint8_t operator()(std::uint8_t x, std::uint8_t y) const { return ((x != 0) != (y != 0)) ? 1 : 0; }
};

// The first operand wins ties and keeps a NaN of its own; a NaN second operand gives the first.
struct INFERIUM_API maximum_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;
  using promoted = element_wise_detail::half_floats;
  static constexpr bool boolean_output = false;
  template <typename T>
  T operator()(T x, T y) const {
    return y > x ? y : x;
  }
};

// The first operand wins ties and keeps a NaN of its own; both 16-bit float types evaluate through
// 32-bit floats, as the maximum does.
struct INFERIUM_API minimum_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i32, C::i64, C::u8, C::u16, C::u32, C::u64>;
  using promoted = element_wise_detail::half_floats;
  static constexpr bool boolean_output = false;
  template <typename T>
  T operator()(T x, T y) const {
    return y < x ? y : x;
  }
};

// The remainder of division truncated toward zero (the sign of the dividend). A zero divisor is
// the integer division error; the smallest value over -1 gives 0.
struct INFERIUM_API remainder_function {
  using C = core::element_code;
  using types = core::element_code_list<C::i8, C::i16, C::i32, C::i64, C::u8, C::u16, C::u32, C::u64>;
  using promoted = core::no_element_codes;
  static constexpr bool boolean_output = false;
  template <typename T>
  T operator()(T x, T y) const {
    if (y == 0) throw integer_division_by_zero();
    if constexpr (std::is_signed_v<T>) {
      if (y == T(-1)) return 0;
    }
    using W = std::conditional_t<(sizeof(T) < 4),
                                 std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t>, T>;
    return static_cast<T>(static_cast<W>(x) % static_cast<W>(y));
  }
};

// A double converted toward zero into an integer type, with NaN giving 0 and values beyond the
// type's range giving its nearest limit (never an undefined conversion).
template <typename T>
T saturating_integer(double v) {
  if (v != v) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// ---- the math family: rounding, inverse trigonometric, cosine, error function, exponential,
// absolute value, floor modulo and the 32-bit shifts ----

namespace element_wise_detail {
// The conversion of a double result into a signed integer that x86 processors make: toward zero,
// with NaN and values outside the width giving its smallest value. Written out, so that no
// conversion is undefined.
template <typename S>
S processor_signed_conversion(double v) {
  constexpr double limit = static_cast<double>(std::uint64_t{1} << (sizeof(S) * 8 - 1));
  const double t = std::trunc(v);
  if (t >= -limit && t < limit) return static_cast<S>(t);
  return std::numeric_limits<S>::lowest();
}
}  // namespace element_wise_detail

// A double result into an integer element: i32 and i64 as the processor converts (toward zero; NaN
// and out-of-range values give the smallest value); u32 keeps the low 32 bits of the signed 64-bit
// conversion; u64 converts values from 2^63 on reduced by 2^63 and sets the top bit.
template <typename T>
T truncating_integer_conversion(double v) {
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    constexpr double top = 9223372036854775808.0;
    if (v >= top) {
      return static_cast<std::uint64_t>(
                 element_wise_detail::processor_signed_conversion<std::int64_t>(v - top)) |
             (std::uint64_t{1} << 63);
    }
    return static_cast<std::uint64_t>(element_wise_detail::processor_signed_conversion<std::int64_t>(v));
  } else if constexpr (std::is_unsigned_v<T>) {
    return static_cast<T>(element_wise_detail::processor_signed_conversion<std::int64_t>(v));
  } else {
    return element_wise_detail::processor_signed_conversion<T>(v);
  }
}

// The rounding step of the integer forms of the math routines: to the nearest whole number, halves
// away from zero.
inline double round_to_nearest_integer(double v) { return std::round(v); }

namespace element_wise_detail {
using real_routine_types = core::element_code_list<code::f32, code::i32, code::i64, code::u32, code::u64>;

// f32 through the routine's single-precision form; integers through its double-precision form on
// the exact (u64: correctly rounded) double value, rounded when Round is set, then converted.
template <typename Routine, bool Round>
struct INFERIUM_API real_routine_function {
  using types = real_routine_types;
  using promoted = half_floats;
  template <typename T>
  T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) {
      return Routine::single(x);
    } else {
      double r = Routine::twice(static_cast<double>(x));
      if constexpr (Round) r = round_to_nearest_integer(r);
      return truncating_integer_conversion<T>(r);
    }
  }
};

struct INFERIUM_API arc_cosine_routine {
  static float single(float x) { return std::acos(x); }
  static double twice(double x) { return std::acos(x); }
};
struct INFERIUM_API arc_sine_routine {
  static float single(float x) { return std::asin(x); }
  static double twice(double x) { return std::asin(x); }
};
struct INFERIUM_API arc_tangent_routine {
  static float single(float x) { return std::atan(x); }
  static double twice(double x) { return std::atan(x); }
};
struct INFERIUM_API hyperbolic_arc_cosine_routine {
  static float single(float x) { return std::acosh(x); }
  static double twice(double x) { return std::acosh(x); }
};
struct INFERIUM_API hyperbolic_arc_sine_routine {
  static float single(float x) { return std::asinh(x); }
  static double twice(double x) { return std::asinh(x); }
};
struct INFERIUM_API cosine_routine {
  static float single(float x) { return std::cos(x); }
  static double twice(double x) { return std::cos(x); }
};
struct INFERIUM_API hyperbolic_cosine_routine {
  static float single(float x) { return std::cosh(x); }
  static double twice(double x) { return std::cosh(x); }
};
struct INFERIUM_API error_function_routine {
  static float single(float x) { return std::erf(x); }
  static double twice(double x) { return std::erf(x); }
};
}  // namespace element_wise_detail

// Inverse cosine and sine: integers rounded after the cosine, truncated after the sine.
using inverse_cosine_function =
    element_wise_detail::real_routine_function<element_wise_detail::arc_cosine_routine, true>;
using inverse_sine_function =
    element_wise_detail::real_routine_function<element_wise_detail::arc_sine_routine, false>;
using inverse_tangent_function =
    element_wise_detail::real_routine_function<element_wise_detail::arc_tangent_routine, true>;
using inverse_hyperbolic_cosine_function =
    element_wise_detail::real_routine_function<element_wise_detail::hyperbolic_arc_cosine_routine, true>;
using inverse_hyperbolic_sine_function =
    element_wise_detail::real_routine_function<element_wise_detail::hyperbolic_arc_sine_routine, true>;
// The cosine and the hyperbolic cosine; integers rounded.
using cosine_function = element_wise_detail::real_routine_function<element_wise_detail::cosine_routine, true>;
using hyperbolic_cosine_function =
    element_wise_detail::real_routine_function<element_wise_detail::hyperbolic_cosine_routine, true>;
// erf; integers rounded, so -1, 0 or 1.
using error_function =
    element_wise_detail::real_routine_function<element_wise_detail::error_function_routine, true>;

// The inverse hyperbolic tangent; integers by a rule without the function: signed x >= 1 gives
// the largest value, 0 gives 0, a negative x the smallest; unsigned 0 gives 0, anything else the
// largest value.
struct INFERIUM_API inverse_hyperbolic_tangent_function {
  using types = element_wise_detail::real_routine_types;
  using promoted = element_wise_detail::half_floats;
  template <typename T>
  T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::atanh(x);
    } else if constexpr (std::is_signed_v<T>) {
      if (x > 0) return std::numeric_limits<T>::max();
      return x == 0 ? T{0} : std::numeric_limits<T>::lowest();
    } else {
      return x == 0 ? T{0} : std::numeric_limits<T>::max();
    }
  }
};

// e^x; integers through the double-precision exponential, converted toward zero, results beyond
// the element type saturating at its largest value (negative inputs give 0).
struct INFERIUM_API exponential_function {
  using types = element_wise_detail::real_routine_types;
  using promoted = element_wise_detail::half_floats;
  template <typename T>
  T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::exp(x);
    } else {
      return saturating_integer<T>(std::exp(static_cast<double>(x)));
    }
  }
};

// Ceiling and floor: floats rounded up or down in their own precision (infinities, NaN and -0.0
// unchanged); integers copied.
struct INFERIUM_API ceiling_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i8, C::i16, C::i32, C::i64, C::u8, C::u16, C::u32, C::u64>;
  using promoted = core::element_code_list<C::f16>;
  template <typename T>
  T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::ceil(x);
    } else {
      return x;
    }
  }
};
struct INFERIUM_API floor_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i8, C::i16, C::i32, C::i64, C::u8, C::u16, C::u32, C::u64>;
  using promoted = element_wise_detail::half_floats;
  template <typename T>
  T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::floor(x);
    } else {
      return x;
    }
  }
};

// |x|: f32 clears the sign bit (-0.0 gives 0.0, a NaN keeps its payload); signed integers negate
// in unsigned arithmetic (the smallest value stays); unsigned values are copied.
struct INFERIUM_API absolute_value_function {
  using types = element_wise_detail::real_routine_types;
  using promoted = element_wise_detail::half_floats;
  template <typename T>
  T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu);
    } else if constexpr (std::is_signed_v<T>) {
      using U = std::make_unsigned_t<T>;
      return x < 0 ? static_cast<T>(U(0) - static_cast<U>(x)) : x;
    } else {
      return x;
    }
  }
};

// The remainder of the division rounded down (a non-zero remainder has the divisor's sign):
// a - floor(a / b) * b in double precision for float elements, the exact integer remainder for
// integer ones (the truncated remainder moved by the divisor where its sign differs from the
// divisor's; double would round i64 values beyond 2^53). An integer divisor of 0 is the integer
// division error; a float divisor of 0 gives NaN.
struct INFERIUM_API floor_modulo_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i8, C::i32, C::i64, C::u8, C::u32, C::u64>;
  using promoted = element_wise_detail::half_floats;
  static constexpr bool boolean_output = false;
  template <typename T>
  T operator()(T a, T b) const {
    if constexpr (std::is_floating_point_v<T>) {
      const double x = a;
      const double y = b;
      return static_cast<T>(x - std::floor(x / y) * y);
    } else {
      if (b == 0) throw integer_division_by_zero();
      if constexpr (std::is_unsigned_v<T>) {
        return static_cast<T>(a % b);
      } else {
        // The least value modulo -1 overflows the remainder operator; every value modulo -1 is 0.
        if (b == T{-1}) return T{0};
        const T r = static_cast<T>(a % b);
        return r != 0 && ((r < 0) != (b < 0)) ? static_cast<T>(r + b) : r;
      }
    }
  }
};

// The remainder of two u8 values; a divisor of 0 is the integer division error.
inline std::uint8_t u8_modulo(std::uint8_t a, std::uint8_t b) { return floor_modulo_function{}(a, b); }

// x shifted left by the low five bits of y (bits shifted out are lost), in unsigned arithmetic.
struct INFERIUM_API shift_left_element {
  using types = core::element_code_list<core::element_code::i32>;
  using promoted = core::no_element_codes;
  static constexpr bool boolean_output = false;
  std::int32_t operator()(std::int32_t x, std::int32_t y) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << (static_cast<std::uint32_t>(y) & 31u));
  }
};
// x shifted right by the low five bits of y, copies of the sign bit shifted in.
struct INFERIUM_API arithmetic_shift_right_element {
  using types = core::element_code_list<core::element_code::i32>;
  using promoted = core::no_element_codes;
  static constexpr bool boolean_output = false;
  std::int32_t operator()(std::int32_t x, std::int32_t y) const {
    return x >> (static_cast<std::uint32_t>(y) & 31u);
  }
};

// f32 by the single-precision power function; integers through the double-precision one, the
// result converted toward zero with saturation.
struct INFERIUM_API power_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i32, C::u32, C::i64, C::u64>;
  using promoted = element_wise_detail::half_floats;
  static constexpr bool boolean_output = false;
  template <typename T>
  T operator()(T x, T y) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::pow(x, y);
    } else {
      return saturating_integer<T>(std::pow(static_cast<double>(x), static_cast<double>(y)));
    }
  }
};

// The parametric rectifier: x where x is not negative, else x * slope (i8 keeps the low 8 bits
// of the product). A NaN or -0.0 passes unchanged.
struct INFERIUM_API prelu_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i8>;
  using promoted = element_wise_detail::half_floats;
  template <typename T>
  T operator()(T x, T slope) const {
    if constexpr (std::is_floating_point_v<T>) {
      return x < 0 ? x * slope : x;
    } else {
      return x < 0 ? static_cast<T>(static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(slope)) : x;
    }
  }
};

// ---- one-input functions: output in the input's element type ----

// 1 where the element is 0 (a float compares with 0.0, so -0.0 gives 1 and NaN gives 0), else 0.
struct INFERIUM_API logical_not_function {
  using C = core::element_code;
  using types = core::element_code_list<C::boolean, C::u8, C::i32, C::i64, C::u32, C::u64, C::f32>;
  using promoted = core::element_code_list<C::f16>;
  template <typename T>
  T operator()(T x) const {
    return x == T(0) ? T(1) : T(0);
  }
};

// f32 by the single-precision logarithm; integers through the double-precision one, converted
// toward zero with saturation (the logarithm of 0 gives the lowest value, of a negative value 0).
struct INFERIUM_API natural_log_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;
  using promoted = element_wise_detail::half_floats;
  template <typename T>
  T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::log(x);
    } else {
      return saturating_integer<T>(std::log(static_cast<double>(x)));
    }
  }
};

// x * tanh(ln(1 + e^x)), every step in single precision and nothing clamped.
struct INFERIUM_API mish_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32>;
  using promoted = element_wise_detail::half_floats;
  float operator()(float x) const {
    const float e = std::exp(x);
    const float s = e + 1.0f;
    const float l = std::log(s);
    const float t = std::tanh(l);
    return t * x;
  }
};

// The two constants of the ramp activations: min(max(x + shift, 0), cap) / cap.
inline constexpr float ramp_shift = 3.0f;
inline constexpr float ramp_cap = 6.0f;

// min(max(x + 3, 0), 6) / 6 in single precision; a NaN stays NaN.
struct INFERIUM_API clamped_ramp_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32>;
  using promoted = element_wise_detail::half_floats;
  float operator()(float x) const {
    float t = x + ramp_shift;
    t = t < 0.0f ? 0.0f : t;
    t = ramp_cap < t ? ramp_cap : t;
    return t / ramp_cap;
  }
};

// x * min(max(x + 3, 0), 6) / 6, the product taken before the division.
struct INFERIUM_API gated_clamped_ramp_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32>;
  using promoted = element_wise_detail::half_floats;
  float operator()(float x) const {
    float t = x + ramp_shift;
    t = t < 0.0f ? 0.0f : t;
    t = ramp_cap < t ? ramp_cap : t;
    return (t * x) / ramp_cap;
  }
};

// f32 flips the sign bit (a NaN keeps its payload); integers wrap (the smallest value stays).
struct INFERIUM_API negative_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i32, C::i64>;
  using promoted = element_wise_detail::half_floats;
  template <typename T>
  T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) ^ 0x80000000u);
    } else {
      using U = std::make_unsigned_t<T>;
      return static_cast<T>(U(0) - static_cast<U>(x));
    }
  }
};

// Whether an operation over `Function` evaluates the element type on the host, directly or
// through promoted types.
template <typename Function>
constexpr bool element_wise_evaluates(core::element_type type) {
  return Function::types::contains(type) || Function::promoted::contains(type);
}

// (x - y)^2 in single precision.
struct INFERIUM_API squared_difference_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32>;
  using promoted = core::no_element_codes;
  static constexpr bool boolean_output = false;
  float operator()(float x, float y) const { return (x - y) * (x - y); }
};

// The sign: -1, 0 or 1 (both float zeros give +0.0, a NaN passes unchanged); unsigned values give
// 0 for 0 and 1 otherwise.
struct INFERIUM_API sign_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;
  using promoted = element_wise_detail::half_floats;
  template <typename T>
  T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) {
      if (x != x) return x;
      return static_cast<T>((x > 0) - (x < 0));
    } else if constexpr (std::is_signed_v<T>) {
      return static_cast<T>((x > 0) - (x < 0));
    } else {
      return x != 0 ? T{1} : T{0};
    }
  }
};

namespace element_wise_detail {
// A value in [-1, 1] that is already a whole number, into an integer type: -1 into an unsigned
// type is its largest value.
template <typename T>
T unit_integer(double v) {
  return static_cast<T>(static_cast<std::int64_t>(v));
}
}  // namespace element_wise_detail

// The sine: single precision for f32; integers through the double-precision sine, truncated
// toward zero.
struct INFERIUM_API sine_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;
  using promoted = element_wise_detail::half_floats;
  template <typename T>
  T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::sin(x);
    } else {
      return element_wise_detail::unit_integer<T>(std::trunc(std::sin(static_cast<double>(x))));
    }
  }
};

namespace element_wise_detail {
// A whole-number double into an integer type the way the processor's conversions do it: through a
// signed 64-bit integer (a value outside its range, or NaN, gives its minimum) and its low bits;
// unsigned 64-bit values from 2^63 below 2^64 are taken over exactly, larger ones give 2^63.
template <typename T>
T whole_number_to_integer(double v) {
  constexpr double two_63 = 9223372036854775808.0;
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (v >= two_63 && v < 2.0 * two_63)
      return static_cast<std::uint64_t>(v - two_63) + (std::uint64_t{1} << 63);
  }
  if (!(v >= -two_63 && v < two_63)) return static_cast<T>(std::numeric_limits<std::int64_t>::min());
  return static_cast<T>(static_cast<std::int64_t>(v));
}
}  // namespace element_wise_detail

// The hyperbolic sine: single precision for f32; integers through the double-precision hyperbolic
// sine, rounded to the nearest whole number (halves away from zero).
struct INFERIUM_API rounded_hyperbolic_sine_function {
  using C = core::element_code;
  using types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;
  using promoted = element_wise_detail::half_floats;
  template <typename T>
  T operator()(T x) const {
    if constexpr (std::is_floating_point_v<T>) {
      return std::sinh(x);
    } else {
      return element_wise_detail::whole_number_to_integer<T>(std::round(std::sinh(static_cast<double>(x))));
    }
  }
};

}  // namespace inferium::ops
