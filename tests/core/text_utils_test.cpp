#include "inferium/core/text_utils.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace inferium::core;

namespace inferium::host {
namespace {

TEST(SplitString, PiecesAndTrimming) {
  struct row {
    std::string text;
    char separator;
    bool trim;
    std::vector<std::string> expected;
  };
  const row rows[] = {
      {"a,,b", ',', false, {"a", "", "b"}},
      {"", ',', false, {""}},
      {"a,b,", ',', false, {"a", "b", ""}},
      {",", ',', false, {"", ""}},
      {" a , b ", ',', true, {"a", "b"}},
      {" a , b ", ',', false, {" a ", " b "}},
      // Every C white-space character goes, the last piece's included.
      {"\t\n\v\f\r x \r;  ;y\n", ';', true, {"x", "", "y"}},
      {"no separator", ',', true, {"no separator"}},
  };
  for (const row& r : rows) EXPECT_EQ(core::split_string(r.text, r.separator, r.trim), r.expected) << r.text;
}

TEST(CaseCopies, OnlyAsciiLettersChange) {
  // Every byte value: ASCII letters map to the other case, all other bytes (UTF-8 sequences too) stay.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string lower = core::to_lower_copy(all);
  const std::string upper = core::to_upper_copy(all);
  ASSERT_EQ(lower.size(), 256u);
  ASSERT_EQ(upper.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    const int expect_lower = (b >= 'A' && b <= 'Z') ? b + 32 : b;
    const int expect_upper = (b >= 'a' && b <= 'z') ? b - 32 : b;
    EXPECT_EQ(static_cast<unsigned char>(lower[b]), expect_lower) << b;
    EXPECT_EQ(static_cast<unsigned char>(upper[b]), expect_upper) << b;
  }
  EXPECT_EQ(core::to_upper_copy("caf\xc3\xa9"), "CAF\xc3\xa9");
}

TEST(EndsWith, Cases) {
  EXPECT_TRUE(core::ends_with("lib.so", ".so"));
  EXPECT_TRUE(core::ends_with("x", ""));
  EXPECT_TRUE(core::ends_with("", ""));
  EXPECT_FALSE(core::ends_with("so", ".so"));
  EXPECT_FALSE(core::ends_with("lib.SO", ".so"));
}

}  // namespace
}  // namespace inferium::host
