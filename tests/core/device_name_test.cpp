/*
 * Pins how device name text is cut into pieces: at the first dot, before the first parenthesis and
 * at commas. The tests walk tables of inputs and expected pieces, with odd shapes such as empty
 * text or a lone separator among them. Cutting accepts whatever it is given; only the checked base
 * rejects text, and its error must quote the whole input.
 */
#include "inferium/core/device_name.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::core {
namespace {

TEST(DeviceName, SplitAtFirstDot) {
  struct row {
    const char* text;
    const char* base;
    const char* suffix;
  };
  const row rows[] = {
      {"A.1.2", "A", "1.2"}, {"A.", "A", ""}, {"A", "A", ""},
      {"", "", ""},          {".x", "", "x"}, {"ACC(a.b)", "ACC(a", "b)"},
  };
  for (const row& r : rows) {
    const device_name_parts parts = split_device_name_at_dot(r.text);
    EXPECT_EQ(parts.base, r.base) << r.text;
    EXPECT_EQ(parts.suffix, r.suffix) << r.text;
  }
}

TEST(DeviceName, TextBeforeParenthesis) {
  const std::pair<const char*, const char*> rows[] = {
      {"X(a,b)", "X"}, {"X", "X"}, {"(a)", ""}, {"", ""}, {"X(a)(b)", "X"}, {"X.1(a)", "X.1"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(text_before_parenthesis(text), expected) << text;
}

TEST(DeviceName, CheckedBase) {
  const std::pair<const char*, const char*> good[] = {
      {"X(a)", "X"}, {"ACC", "ACC"}, {"ACC.2", "ACC.2"}, {"", ""}};
  for (const auto& [text, expected] : good) EXPECT_EQ(checked_device_name_base(text), expected) << text;
  // The comma check looks at the whole text, before the parenthesis is cut off.
  for (const char* text : {"A,B", "X(a,b)", "A-B", "X(a-b)", ",", "-"}) {
    // The hyphen gets the same treatment as the comma: "X(a-b)" fails although its base "X" would
    // pass.
    testing::expect_general_error_quoting(text, [&] { checked_device_name_base(text); });
  }
}

// A trailing comma opens no last item, while a leading or doubled one yields an empty item: "a,"
// gives one item, ",a" gives two. Blanks around items are kept.
TEST(DeviceName, SplitCommaList) {
  const std::pair<const char*, std::vector<std::string>> rows[] = {
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {",a", {"", "a"}},
      {"", {}},
      {"a", {"a"}},
      {",", {""}},
      {"a,b,", {"a", "b"}},
      {" a , b ", {" a ", " b "}},
      {",,", {"", ""}},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(split_comma_list(text), expected) << text;
}

}  // namespace
}  // namespace inferium::core
