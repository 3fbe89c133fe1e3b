#pragma once
// Host kernels of the activation and smooth element-wise operations: softmax along one axis,
// softplus, the ratio x / (1 + |x|), square roots, the sigmoid-weighted activation and the
// hyperbolic tangent and tangent functions, with the integer forms that compute in double precision
// and round back. Every kernel walks exactly `count` elements (or the product of `shape`); input
// and output may be the same buffer.

#include <cstdint>

#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

// ---- conversions of a rounded double back to an integer ----
// The integer kernels round a double result to the nearest integer, halves away from zero
// (std::round), and convert it with these routines, which are defined for every double: a NaN or a
// value outside the signed target's range gives the most negative value of the target (what the
// processor's truncating conversion yields).
std::int32_t rounded_to_int32(double value);
std::int64_t rounded_to_int64(double value);
// The low 32 bits of the signed 64-bit conversion above.
std::uint32_t rounded_to_uint32_low_bits(double value);
// Values in [2^63, 2^64) convert exactly; negative values wrap through the signed 64-bit
// conversion; NaN and values of 2^64 and above give 2^63 (the bit pattern of the most negative
// signed value, as the other forms).
std::uint64_t rounded_to_uint64(double value);
// An unsigned 64-bit value as a double, correctly rounded also at 2^63 and above.
double uint64_to_double(std::uint64_t value);

// ---- softmax ----
// exp(x - m) / s along `axis` of `shape`, m the largest element of each line along the axis
// (starting from the lowest finite value, replaced only by a strictly greater one, so NaN never
// wins) and s the compensated sum of the exponentials (plain addition once a term or the running
// sum is infinite or NaN). The axis must be below the rank (checked by the callers).
void softmax_kernel(const float* in, float* out, const core::static_shape& shape, std::uint64_t axis);
void softmax_kernel(const double* in, double* out, const core::static_shape& shape, std::uint64_t axis);

// ---- element-wise ----
// ln(1 + e^x) in single precision below ln(largest finite f32); x itself at or above it (and for
// NaN).
void log_one_plus_exp_kernel(const float* in, float* out, std::uint64_t count);
// x / (|x| + 1).
void ratio_to_one_plus_abs_kernel(const float* in, float* out, std::uint64_t count);
void ratio_to_one_plus_abs_kernel(const double* in, double* out, std::uint64_t count);
// Square roots; negative floats give NaN; integers compute in double precision, round and convert
// back with the routines above (a negative signed input gives the most negative value).
void square_root_kernel(const float* in, float* out, std::uint64_t count);
void square_root_kernel(const double* in, double* out, std::uint64_t count);
void square_root_kernel(const std::int32_t* in, std::int32_t* out, std::uint64_t count);
void square_root_kernel(const std::int64_t* in, std::int64_t* out, std::uint64_t count);
void square_root_kernel(const std::uint32_t* in, std::uint32_t* out, std::uint64_t count);
void square_root_kernel(const std::uint64_t* in, std::uint64_t* out, std::uint64_t count);
// x / (1 + exp(-x beta)): the exponential in single precision, the quotient in double precision
// rounded to single precision.
void sigmoid_weighted_kernel(const float* in, float* out, std::uint64_t count, float beta);

// The one-argument functions of the hyperbolic tangent and tangent operations.
enum class real_function { hyperbolic_tangent, tangent };
// Single precision for f32; double precision, rounding and the conversions above for integers.
void real_function_kernel(real_function f, const float* in, float* out, std::uint64_t count);
void real_function_kernel(real_function f, const std::int32_t* in, std::int32_t* out, std::uint64_t count);
void real_function_kernel(real_function f, const std::int64_t* in, std::int64_t* out, std::uint64_t count);
void real_function_kernel(real_function f, const std::uint32_t* in, std::uint32_t* out, std::uint64_t count);
void real_function_kernel(real_function f, const std::uint64_t* in, std::uint64_t* out, std::uint64_t count);

// The logistic function 1 / (e^-x + 1): single precision for f32; integers as 1 / (n + 1) in the
// element's integer arithmetic, n the truncated double exponential of the wrapped negation (an
// exponential beyond the range gives the most negative value, a zero denominator the quotient 0).
void logistic_kernel(const float* in, float* out, std::uint64_t count);
void logistic_kernel(const std::int32_t* in, std::int32_t* out, std::uint64_t count);
void logistic_kernel(const std::int64_t* in, std::int64_t* out, std::uint64_t count);
void logistic_kernel(const std::uint32_t* in, std::uint32_t* out, std::uint64_t count);
void logistic_kernel(const std::uint64_t* in, std::uint64_t* out, std::uint64_t count);

// max(x, 0): +0 for floats below 0 (NaN and -0 kept); unsigned values are copied.
void rectify_kernel(const float* in, float* out, std::uint64_t count);
void rectify_kernel(const std::int32_t* in, std::int32_t* out, std::uint64_t count);
void rectify_kernel(const std::int64_t* in, std::int64_t* out, std::uint64_t count);
void rectify_kernel(const std::uint32_t* in, std::uint32_t* out, std::uint64_t count);
void rectify_kernel(const std::uint64_t* in, std::uint64_t* out, std::uint64_t count);

}  // namespace inferium::ops
