/*
 * Computes softmax and element-wise activation functions over raw contiguous buffers, with one
 * overload per element type. Integer versions other than rectify compute in double and return
 * through range-checked conversions: rounding ones for roots and tangents, truncating ones for the
 * logistic function. The range is tested before each cast because casting an out-of-range double
 * to an integer is undefined in C++. Only softmax looks at the shape; the other kernels take an
 * element count and write nothing when it is zero.
 */
#include "inferium/ops/reference/activation_kernels.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace inferium::ops {

namespace {

// Both powers are exact as doubles, whereas 2^63 - 1 would round up to 2^63. The range tests
// therefore compare with a strict less-than against these values.
constexpr double two_to_63 = 9223372036854775808.0;
constexpr double two_to_64 = 18446744073709551616.0;

template <typename T>
bool not_finite(T v) {
  return std::isinf(v) || std::isnan(v);
}

// Lines along one axis: `outer` blocks of `length` steps of `inner` contiguous elements.
struct axis_lines {
  std::uint64_t outer = 1;
  std::uint64_t length = 1;
  std::uint64_t inner = 1;
};

// For shape {2, 3, 4} and axis 1 this gives outer 2, length 3 and inner 4, so element (o, a, i)
// lies at o * 12 + a * 4 + i. A scalar shape leaves all three at 1.
axis_lines lines_of(const core::static_shape& shape, std::uint64_t axis) {
  axis_lines l;
  for (std::uint64_t k = 0; k < shape.size(); ++k) {
    if (k < axis) l.outer *= shape[k];
    if (k == axis) l.length = shape[k];
    if (k > axis) l.inner *= shape[k];
  }
  return l;
}

template <typename T>
void softmax_typed(const T* in, T* out, const core::static_shape& shape, std::uint64_t axis) {
  const axis_lines l = lines_of(shape, axis);
  if (l.outer == 0 || l.length == 0 || l.inner == 0) return;
  // One slot per inner position: neighbouring lines are processed together, so memory is walked in
  // order. The slots are reset for every outer block.
  std::vector<T> maximum(l.inner);
  std::vector<T> sum(l.inner);
  std::vector<T> compensation(l.inner);
  for (std::uint64_t o = 0; o < l.outer; ++o) {
    const std::uint64_t base = o * l.length * l.inner;
    // Starting at lowest() and comparing with > means a NaN never becomes the maximum; it still
    // reaches the sum through the exponential below.
    maximum.assign(l.inner, std::numeric_limits<T>::lowest());
    for (std::uint64_t a = 0; a < l.length; ++a) {
      const T* row = in + base + a * l.inner;
      for (std::uint64_t i = 0; i < l.inner; ++i) {
        if (row[i] > maximum[i]) maximum[i] = row[i];
      }
    }
    sum.assign(l.inner, T(0));
    compensation.assign(l.inner, T(0));
    for (std::uint64_t a = 0; a < l.length; ++a) {
      const T* row = in + base + a * l.inner;
      T* target = out + base + a * l.inner;
      for (std::uint64_t i = 0; i < l.inner; ++i) {
        // Subtracting the line's maximum leaves the ratios unchanged and keeps the exponent at or
        // below 0, so exp cannot overflow: {1000, 1001} becomes 0.368 and 1, and after the
        // division 0.269 and 0.731.
        const T x = std::exp(row[i] - maximum[i]);
        target[i] = x;
        T& s = sum[i];
        // The compensated branch subtracts sums from each other, which would turn an infinity into
        // NaN, so non-finite values are added plainly.
        if (not_finite(x) || not_finite(s)) {
          s = s + x;
        } else {
          // Kahan summation: k is the rounding error of the previous addition and is taken off the
          // next term, which keeps long lines accurate. The order of operations matters, since
          // algebraic simplification would reduce k to zero.
          T& k = compensation[i];
          const T y = x - k;
          const T t = s + y;
          k = (t - s) - y;
          s = t;
        }
      }
    }
    // The division needs its own pass because a sum is complete only after the last step along the
    // axis.
    for (std::uint64_t a = 0; a < l.length; ++a) {
      T* target = out + base + a * l.inner;
      for (std::uint64_t i = 0; i < l.inner; ++i) target[i] = target[i] / sum[i];
    }
  }
}

template <typename T>
void ratio_typed(const T* in, T* out, std::uint64_t count) {
  // The denominator is at least 1, so zero needs no special case; -3 gives -3 / 4 = -0.75.
  for (std::uint64_t i = 0; i < count; ++i) out[i] = in[i] / (std::fabs(in[i]) + T(1));
}

double real_function_value(real_function f, double x) {
  // Any value other than hyperbolic_tangent selects the tangent.
  return f == real_function::hyperbolic_tangent ? std::tanh(x) : std::tan(x);
}

float real_function_value(real_function f, float x) {
  return f == real_function::hyperbolic_tangent ? std::tanh(x) : std::tan(x);
}

}  // namespace

std::int32_t rounded_to_int32(double value) {
  const double r = std::round(value);
  // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The test is negated
  // so that NaN, which fails every comparison, also ends at the most negative value.
  if (!(r >= -2147483648.0 && r < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::int64_t rounded_to_int64(double value) {
  const double r = std::round(value);
  if (!(r >= -two_to_63 && r < two_to_63)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::uint32_t rounded_to_uint32_low_bits(double value) {
  // Keeps the value modulo 2^32: -1 gives 4294967295 and 4294967297 gives 1. NaN and values
  // outside the int64 range give 0, because the low 32 bits of -2^63 are zero.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(rounded_to_int64(value)));
}

std::uint64_t rounded_to_uint64(double value) {
  const double r = std::round(value);
  // This half of the range does not fit int64, so 2^63 is subtracted before the cast and added
  // back as an integer. Doubles of this size are multiples of 2048, so nothing is lost.
  if (r >= two_to_63 && r < two_to_64) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(r - two_to_63)) + (std::uint64_t{1} << 63);
  }
  // Negative values wrap modulo 2^64, so -1 gives 2^64 - 1; NaN and values from 2^64 upward give
  // 2^63.
  return static_cast<std::uint64_t>(rounded_to_int64(r));
}

double uint64_to_double(std::uint64_t value) {
  if (value < (std::uint64_t{1} << 63)) return static_cast<double>(static_cast<std::int64_t>(value));
  // Halve (keeping the lowest bit, so that rounding stays correct), convert, double.
  const std::uint64_t half = (value >> 1) | (value & 1);
  // For 2^64 - 1 the half is 2^63 - 1, which converts to 2^63 and doubles to 2^64.
  return static_cast<double>(static_cast<std::int64_t>(half)) * 2.0;
}

void softmax_kernel(const float* in, float* out, const core::static_shape& shape, std::uint64_t axis) {
  softmax_typed(in, out, shape, axis);
}

void softmax_kernel(const double* in, double* out, const core::static_shape& shape, std::uint64_t axis) {
  softmax_typed(in, out, shape, axis);
}

void log_one_plus_exp_kernel(const float* in, float* out, std::uint64_t count) {
  // About 88.72, the point past which exp overflows a float. From there on log(exp(x) + 1) equals
  // x in float precision, so x itself is returned; NaN fails the comparison too and passes
  // through.
  const float threshold = std::log(std::numeric_limits<float>::max());
  for (std::uint64_t i = 0; i < count; ++i) {
    const float x = in[i];
    out[i] = threshold > x ? std::log(std::exp(x) + 1.0f) : x;
  }
}

void ratio_to_one_plus_abs_kernel(const float* in, float* out, std::uint64_t count) {
  ratio_typed(in, out, count);
}

void ratio_to_one_plus_abs_kernel(const double* in, double* out, std::uint64_t count) {
  ratio_typed(in, out, count);
}

void square_root_kernel(const float* in, float* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) out[i] = std::sqrt(in[i]);
}

void square_root_kernel(const double* in, double* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) out[i] = std::sqrt(in[i]);
}

void square_root_kernel(const std::int32_t* in, std::int32_t* out, std::uint64_t count) {
  // An input of 8 has the root 2.83 and gives 3. A negative input has a NaN root and gives the
  // most negative int32.
  for (std::uint64_t i = 0; i < count; ++i) out[i] = rounded_to_int32(std::sqrt(static_cast<double>(in[i])));
}

void square_root_kernel(const std::int64_t* in, std::int64_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) out[i] = rounded_to_int64(std::sqrt(static_cast<double>(in[i])));
}

void square_root_kernel(const std::uint32_t* in, std::uint32_t* out, std::uint64_t count) {
  // Roots of 32-bit values stay below 2^16, so the signed conversion is exact.
  for (std::uint64_t i = 0; i < count; ++i)
    out[i] = static_cast<std::uint32_t>(rounded_to_int64(std::sqrt(static_cast<double>(in[i]))));
}

void square_root_kernel(const std::uint64_t* in, std::uint64_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) out[i] = rounded_to_uint64(std::sqrt(uint64_to_double(in[i])));
}

void sigmoid_weighted_kernel(const float* in, float* out, std::uint64_t count, float beta) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const float x = in[i];
    const float e = std::exp(-x * beta);
    // The sum and the quotient are formed in double and rounded once at the end. With x = 2 and
    // beta = 1, e is 0.135 and the result 2 / 1.135 = 1.762.
    out[i] = static_cast<float>(static_cast<double>(x) / (static_cast<double>(e) + 1.0));
  }
}

void real_function_kernel(real_function f, const float* in, float* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) out[i] = real_function_value(f, in[i]);
}

void real_function_kernel(real_function f, const std::int32_t* in, std::int32_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i)
    out[i] = rounded_to_int32(real_function_value(f, static_cast<double>(in[i])));
}

void real_function_kernel(real_function f, const std::int64_t* in, std::int64_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i)
    out[i] = rounded_to_int64(real_function_value(f, static_cast<double>(in[i])));
}

void real_function_kernel(real_function f, const std::uint32_t* in, std::uint32_t* out, std::uint64_t count) {
  // Negative results wrap: tan(2) is -2.19, which rounds to -2 and is stored as 4294967294.
  for (std::uint64_t i = 0; i < count; ++i)
    out[i] = rounded_to_uint32_low_bits(real_function_value(f, static_cast<double>(in[i])));
}

void real_function_kernel(real_function f, const std::uint64_t* in, std::uint64_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i)
    out[i] = rounded_to_uint64(real_function_value(f, uint64_to_double(in[i])));
}

namespace {

// Truncation toward zero, the most negative value for NaN and values out of the range.
std::int32_t truncated_to_int32(double v) {
  // The lower limit is open and one below the minimum, because -2147483648.5 still truncates to a
  // valid int32.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int64_t truncated_to_int64(double v) {
  // Here the limit itself is included: -2^63 - 1 has no exact double, so the 32-bit form of the
  // test cannot be used.
  if (!(v >= -two_to_63 && v < two_to_63)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Below 2^63 by truncation, [2^63, 2^64) exactly, everything else (2^64 and above, infinity, NaN,
// negative values below -2^63) 2^63.
std::uint64_t truncated_to_uint64(double v) {
  if (v >= two_to_63 && v < two_to_64) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v - two_to_63)) + (std::uint64_t{1} << 63);
  }
  return static_cast<std::uint64_t>(truncated_to_int64(v));
}

template <typename T>
T integer_reciprocal_of_successor(T n) {
  using U = std::make_unsigned_t<T>;
  // Added as unsigned because signed overflow is undefined. For int32, n = 2147483647 wraps to
  // -2147483648 and the quotient is 0; an n with all bits set wraps to 0, which must not become a
  // divisor.
  const T denominator = static_cast<T>(static_cast<U>(n) + U{1});
  return denominator == 0 ? T(0) : static_cast<T>(T(1) / denominator);
}

}  // namespace

void logistic_kernel(const float* in, float* out, std::uint64_t count) {
  // When exp overflows to infinity for a very negative input, the quotient is 0, the limit of the
  // function.
  for (std::uint64_t i = 0; i < count; ++i) out[i] = 1.0f / (std::exp(-in[i]) + 1.0f);
}

void logistic_kernel(const std::int32_t* in, std::int32_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    // Negating in unsigned arithmetic keeps the most negative input defined; it maps to itself.
    // Input 1 gives exp(-1) = 0.37, truncated to 0, and 1 / 1 = 1; input 0 gives 1 and then 1 / 2
    // = 0.
    const auto v = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(in[i]));
    out[i] = integer_reciprocal_of_successor(truncated_to_int32(std::exp(static_cast<double>(v))));
  }
}

void logistic_kernel(const std::int64_t* in, std::int64_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto v = static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(in[i]));
    out[i] = integer_reciprocal_of_successor(truncated_to_int64(std::exp(static_cast<double>(v))));
  }
}

void logistic_kernel(const std::uint32_t* in, std::uint32_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    // The negated bits are read as signed, so input 1 becomes -1 rather than 4294967295, and the
    // exponential is 0.37 instead of infinity.
    const auto v = static_cast<std::int32_t>(0u - in[i]);
    const auto n = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(truncated_to_int64(std::exp(static_cast<double>(v)))));
    out[i] = integer_reciprocal_of_successor(n);
  }
}

void logistic_kernel(const std::uint64_t* in, std::uint64_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto v = static_cast<std::int64_t>(std::uint64_t{0} - in[i]);
    out[i] = integer_reciprocal_of_successor(truncated_to_uint64(std::exp(static_cast<double>(v))));
  }
}

void rectify_kernel(const float* in, float* out, std::uint64_t count) {
  // The comparison is false for NaN, so NaN is passed on instead of being replaced by 0.
  for (std::uint64_t i = 0; i < count; ++i) out[i] = 0.0f > in[i] ? 0.0f : in[i];
}

void rectify_kernel(const std::int32_t* in, std::int32_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) out[i] = in[i] < 0 ? 0 : in[i];
}

void rectify_kernel(const std::int64_t* in, std::int64_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) out[i] = in[i] < 0 ? 0 : in[i];
}

void rectify_kernel(const std::uint32_t* in, std::uint32_t* out, std::uint64_t count) {
  // Unsigned data has no negative values, so rectifying is a plain copy.
  for (std::uint64_t i = 0; i < count; ++i) out[i] = in[i];
}

void rectify_kernel(const std::uint64_t* in, std::uint64_t* out, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) out[i] = in[i];
}

}  // namespace inferium::ops
