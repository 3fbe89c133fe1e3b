/*
 * Checks the lookup of layout codes by name, the copying of a layout format, and the size
 * expressions, which have a validity check and an engine that evaluates over bound one-letter
 * variables. Bad names and bad expressions are reported through return values.
 */
#include "inferium/gfx/layout_names.hpp"

#include <gtest/gtest.h>

namespace inferium::gfx {
namespace {

TEST(GfxLayoutNames, TableAndUnknownNames) {
  struct row {
    const char* name;
    format_code code;
  };
  // A name matches in all capitals or all small letters only; mixed case, a trailing blank or an
  // unlisted name gives 141.
  const row rows[] = {{"BFYX", 0},   {"bfyx", 0}, {"BYXF", 7},    {"byxf", 7},  {"FYXB", 9},
                      {"fyxb", 9},   {"YXFB", 6}, {"yxfb", 6},    {"ANY", -1},  {"any", -1},
                      {"Yxfb", 141}, {"", 141},   {"bfyx ", 141}, {"nchw", 141}};
  for (const row& r : rows) {
    const layout_format f = layout_by_name(r.name);
    EXPECT_EQ(f.code, r.code) << r.name;
    EXPECT_EQ(f.descriptor, nullptr) << r.name;
  }
}

TEST(GfxLayoutNames, CopyDeepCopiesDescriptor) {
  layout_format a(3);
  a.descriptor = std::make_unique<custom_format_descriptor>();
  a.descriptor->name = "blocked";
  layout_format b = a;
  ASSERT_NE(b.descriptor, nullptr);
  // A copied pointer would pass the name check below, so the addresses are compared too.
  EXPECT_NE(b.descriptor.get(), a.descriptor.get());
  EXPECT_EQ(b.descriptor->name, "blocked");
  EXPECT_EQ(b.code, 3);
}

TEST(GfxSizeExpressions, Validity) {
  struct row {
    const char* text;
    bool valid;
  };
  const row rows[] = {
      {"1", true},       {"x", true},   {"B*F*(y+Y)/x", true}, {"  X % 2 - -b ", true},
      {"x/(y-Y)", true},  // parses; the division by zero in the unused value is not an error
      {"", false},       {"z", false},  {"xy", false},         {"x+", false},
      {"(x", false},     {"x)", false}, {"2**3", false},       {"99999999999", false},
      {"x $ y", false},
  };
  for (const row& r : rows) EXPECT_EQ(is_valid_size_expression(r.text), r.valid) << "'" << r.text << "'";
}

TEST(GfxSizeExpressions, DeepNestingIsRejectedWithoutCrash) {
  const std::string deep = std::string(100000, '(') + "x" + std::string(100000, ')');
  EXPECT_FALSE(is_valid_size_expression(deep));
  // This sum has no brackets, so the refusal covers long flat texts as well as deep ones.
  std::string long_sum = "x";
  for (int i = 0; i < 100000; ++i) long_sum += "+x";
  EXPECT_FALSE(is_valid_size_expression(long_sum));
}

TEST(GfxSizeExpressions, EngineEvaluates) {
  size_expression_engine engine;
  engine.bind('x', 7);
  engine.bind('y', 3);
  ASSERT_TRUE(engine.parse("(x + y) * 2 - x / y + x % y - -1"));
  // With x = 7 and y = 3 this is 20 - 2 + 1 + 1 = 20, the division dropping its remainder.
  EXPECT_EQ(engine.evaluate(), (7 + 3) * 2 - 7 / 3 + 7 % 3 - -1);
  // The bindings outlast a new parse: y is still 3, so the divisor is 0 and the expression parses
  // but has no value.
  ASSERT_TRUE(engine.parse("x / (y - 3)"));
  EXPECT_FALSE(engine.evaluate().has_value());
  // Two factors still fit in 64 bits; the third takes the product past them, and no value is given
  // instead of a wrapped one.
  ASSERT_TRUE(engine.parse("2147483647*2147483647*2147483647"));
  EXPECT_FALSE(engine.evaluate().has_value());
}

}  // namespace
}  // namespace inferium::gfx
