#include "inferium/startup/engine_unit_statics.hpp"

#include "inferium/core/errors.hpp"

namespace inferium::startup {

namespace {

constexpr const char* division_by_zero_text = "integer division by zero in expression: ";
constexpr const char* remainder_by_zero_text = "integer remainder by zero in expression: ";
constexpr const char* overflow_text = "integer overflow in expression: ";

std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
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
  if (a == INT64_MIN && b == -1) INFERIUM_THROW(overflow_text, a, " / ", b);
  return a / b;
}

std::int64_t remainder(std::int64_t a, std::int64_t b) {
  if (b == 0) INFERIUM_THROW(remainder_by_zero_text, a, " % ", b);
  // The quotient of this pair overflows; its remainder is 0.
  if (a == INT64_MIN && b == -1) return 0;
  return a % b;
}

}  // namespace

const std::vector<std::uint64_t>& channels_last_5d_order() {
  static const std::vector<std::uint64_t> order = {0, 2, 3, 4, 1};
  return order;
}
const std::vector<std::uint64_t>& channels_last_4d_order() {
  static const std::vector<std::uint64_t> order = {0, 2, 3, 1};
  return order;
}
const std::vector<std::uint64_t>& swap_two_order() {
  static const std::vector<std::uint64_t> order = {1, 0};
  return order;
}

std::mutex& engine_statics_mutex() {
  static std::mutex lock;
  return lock;
}

const std::vector<std::string>& engine_unit_texts() {
  static const std::vector<std::string> texts = {
      std::string(engine_text_first), std::string(engine_text_second), std::string(engine_text_third)};
  return texts;
}

const unsigned_bound_set& engine_unsigned_bound_set() {
  static const unsigned_bound_set set = make_unsigned_bound_set();
  return set;
}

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

void build_engine_unit_statics() {
  (void)channels_last_5d_order();
  (void)channels_last_4d_order();
  (void)swap_two_order();
  (void)engine_statics_mutex();
  (void)engine_unit_texts();
  (void)engine_unsigned_bound_set();
  (void)arithmetic_operator_table();
  (void)expression_separator_chars();
}

}  // namespace inferium::startup
