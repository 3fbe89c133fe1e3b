/*
 * Checks the arithmetic behind size expressions at two levels: the operator table, whose functions
 * are called directly, and the engine that parses and evaluates text using those operators. A
 * division by zero shows the difference between them, as the table raises an error and the engine
 * returns no value.
 */
#include "inferium/gfx/expression_operators.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/gfx/layout_names.hpp"

namespace inferium::gfx {
namespace {

TEST(ExpressionOperators, OperatorTableEntries) {
  const auto& table = arithmetic_operator_table();
  ASSERT_EQ(table.size(), 5u);
  struct row {
    char symbol;
    std::int32_t precedence;
    std::int64_t a, b, expected;
  };
  // Division truncates toward zero, as in C++: -7 / 2 is -3, not -4, and the remainder takes the
  // sign of the left side, so -7 % 2 is -1.
  const row rows[] = {{'+', 0, 7, 5, 12},  {'-', 0, 7, 5, 2},   {'*', 1, 7, -5, -35},
                      {'/', 1, -7, 2, -3}, {'%', 1, -7, 2, -1}, {'/', 1, 7, 5, 1}};
  for (const row& r : rows) {
    const auto found = table.find(r.symbol);
    ASSERT_NE(found, table.end()) << r.symbol;
    EXPECT_EQ(found->second.precedence, r.precedence) << r.symbol;
    EXPECT_EQ(found->second.apply(r.a, r.b), r.expected) << r.a << r.symbol << r.b;
  }
  EXPECT_EQ(table.count('^'), 0u);
}

// Division and remainder by zero, and results outside 64 bits, are engine errors, not faults.
TEST(ExpressionOperators, OperatorTableReportsDivisionByZeroAndOverflow) {
  const auto& table = arithmetic_operator_table();
  struct row {
    char symbol;
    std::int64_t a, b;
    const char* message;
  };
  // The quotient of LLONG_MIN and -1 is 2^63, one more than the largest 64-bit value, so it counts
  // as overflow even though the divisor is not zero.
  const row rows[] = {{'/', 7, 0, "division by zero"},  {'%', 7, 0, "remainder by zero"},
                      {'/', 0, 0, "division by zero"},  {'%', LLONG_MIN, 0, "remainder by zero"},
                      {'/', LLONG_MIN, -1, "overflow"}, {'+', LLONG_MAX, 1, "overflow"},
                      {'-', LLONG_MIN, 1, "overflow"},  {'*', LLONG_MAX, 2, "overflow"}};
  for (const row& r : rows) {
    try {
      (void)table.at(r.symbol).apply(r.a, r.b);
      ADD_FAILURE() << r.a << r.symbol << r.b << " did not raise";
    } catch (const core::general_error& e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }
  // The remainder is 0 and must be returned, yet the plain C++ expression is undefined for this
  // pair because its quotient overflows.
  EXPECT_EQ(table.at('%').apply(LLONG_MIN, -1), 0);
}

TEST(ExpressionOperators, EngineReadsTheTableAndItsSeparators) {
  EXPECT_EQ(expression_separator_chars(), (std::set<char>{' ', '\t'}));
  size_expression_engine engine;
  // The bindings stay in force across the parses that follow, so each expression sees x = 7 and y
  // = 3.
  engine.bind('x', 7);
  engine.bind('y', 3);
  ASSERT_TRUE(engine.parse("x\t%\ty - y"));
  EXPECT_EQ(engine.evaluate(), 7 % 3 - 3);
  ASSERT_TRUE(engine.parse("x % (y - 3)"));
  EXPECT_FALSE(engine.evaluate().has_value()) << "a remainder by zero has no value";
  // Operators of equal precedence group from the left: 3 * 2 = 6, 6 % 4 = 2 and 7 - 2 = 5.
  // Grouping from the right would give 3 * (2 % 4) = 6 and a result of 1.
  ASSERT_TRUE(engine.parse("x - y * 2 % 4"));
  EXPECT_EQ(engine.evaluate(), 7 - ((3 * 2) % 4));
  EXPECT_FALSE(engine.parse("x\n+ y")) << "only spaces and tabs separate tokens";
}

}  // namespace
}  // namespace inferium::gfx
