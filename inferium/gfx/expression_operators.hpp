#pragma once
// The operators of the device side's integer expressions, with their precedence, and the characters
// that separate an expression's tokens.

#include <cstdint>
#include <map>
#include <set>

namespace inferium::gfx {

// A two-operand integer operation of the expression operator table. Division and remainder by zero,
// and results that do not fit in 64 bits, raise a general error.
using arithmetic_function = std::int64_t (*)(std::int64_t, std::int64_t);
struct arithmetic_operator {
  std::int32_t precedence = 0;  // 0 binds looser than 1
  arithmetic_function apply = nullptr;
};
// '+' and '-' at precedence 0, '*', '/' and '%' at 1.
const std::map<char, arithmetic_operator>& arithmetic_operator_table();

// The characters that separate the tokens of an expression: space and horizontal tab.
const std::set<char>& expression_separator_chars();

}  // namespace inferium::gfx
