/*
 * Maps each operator character to its precedence and to a 64-bit function that throws where plain
 * signed arithmetic would be undefined. A caller finds the entry by character and passes the left
 * operand first; on failure both operands appear in the error text.
 */
#include "inferium/gfx/expression_operators.hpp"

#include "inferium/core/errors.hpp"

namespace inferium::gfx {

namespace {

constexpr const char* division_by_zero_text = "integer division by zero in expression: ";
constexpr const char* remainder_by_zero_text = "integer remainder by zero in expression: ";
constexpr const char* overflow_text = "integer overflow in expression: ";

std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  // The builtin returns true when the exact sum does not fit, so 9223372036854775807 + 1 throws
  // instead of wrapping.
  if (__builtin_add_overflow(a, b, &result)) INFERIUM_THROW(overflow_text, a, " + ", b);
  return result;
}

std::int64_t subtract(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (__builtin_sub_overflow(a, b, &result)) INFERIUM_THROW(overflow_text, a, " - ", b);
  return result;
}

std::int64_t multiply(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  if (__builtin_mul_overflow(a, b, &result)) INFERIUM_THROW(overflow_text, a, " * ", b);
  return result;
}

std::int64_t divide(std::int64_t a, std::int64_t b) {
  if (b == 0) INFERIUM_THROW(division_by_zero_text, a, " / ", b);
  // The one quotient of a non-zero divisor that does not fit: -2^63 / -1 is 2^63, one above the
  // largest value.
  if (a == INT64_MIN && b == -1) INFERIUM_THROW(overflow_text, a, " / ", b);
  return a / b;
}

std::int64_t remainder(std::int64_t a, std::int64_t b) {
  if (b == 0) INFERIUM_THROW(remainder_by_zero_text, a, " % ", b);
  // The quotient of this pair overflows; its remainder is 0.
  if (a == INT64_MIN && b == -1) return 0;
  // Division truncates toward zero, so the remainder takes the sign of the dividend: -7 / 2 is -3
  // and -7 % 2 is -1.
  return a % b;
}

}  // namespace

const std::map<char, arithmetic_operator>& arithmetic_operator_table() {
  static const std::map<char, arithmetic_operator> table = {{'+', {0, &add}},
                                                            {'-', {0, &subtract}},
                                                            {'*', {1, &multiply}},
                                                            {'/', {1, &divide}},
                                                            {'%', {1, &remainder}}};
  return table;
}

const std::set<char>& expression_separator_chars() {
  static const std::set<char> separators = {' ', '\t'};
  return separators;
}

}  // namespace inferium::gfx
