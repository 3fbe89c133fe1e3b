#include "inferium/startup/format_translation_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace inferium::startup {
namespace {

std::vector<gfx::format_code> codes_of(const format_list& list) {
  std::vector<gfx::format_code> codes;
  for (const gfx::layout_format& f : list) {
    codes.push_back(f.code);
    EXPECT_EQ(f.descriptor, nullptr);
  }
  return codes;
}

TEST(FormatTranslationTables, TranslationTable) {
  const auto& table = format_code_translation();
  ASSERT_EQ(table.size(), 60u);
  std::set<gfx::format_code> keys;
  for (const auto& [key, code] : table) {
    keys.insert(key.code);
    EXPECT_EQ(key.descriptor, nullptr);
  }
  EXPECT_EQ(keys.size(), 60u) << "keys are distinct";
  const std::pair<gfx::format_code, std::int32_t> expected[] = {
      {0, 5},    {16, 0},   {11, 837},  {55, 5},   {58, 6},   {110, 6},   {2, 6}, {10, 835},
      {12, 836}, {75, 141}, {119, 199}, {36, 443}, {26, 538}, {127, 196}, {3, 7}, {113, 7}};
  for (const auto& [format, code] : expected) EXPECT_EQ(translate_format_code(format), code) << format;
  for (const gfx::format_code missing : {6, 4, 5, 140, 141, -1}) {
    EXPECT_FALSE(translate_format_code(missing).has_value()) << missing;
  }
  // The first and last entries in construction order.
  EXPECT_EQ(table.front().first.code, 55);
  EXPECT_EQ(table.back().first.code, 36);
}

TEST(FormatTranslationTables, ListsInOrder) {
  using codes = std::vector<gfx::format_code>;
  EXPECT_EQ(codes_of(plain_and_blocked_formats()), (codes{0, 2, 3, 22}));
  EXPECT_EQ(codes_of(batch_blocked_formats()), (codes{0, 26, 27}));
  EXPECT_EQ(codes_of(planar_formats()), (codes{0, 2}));
  EXPECT_EQ(codes_of(layout_name_formats()), (codes{0, 7, 6, 2}));
  EXPECT_EQ(codes_of(feature_blocked_formats()), (codes{22, 23, 29, 45, 44}));
  EXPECT_EQ(float_codes_first(), (code_list{5, 4}));
  EXPECT_EQ(float_codes_second(), (code_list{5, 4}));
  EXPECT_EQ(float_codes_third(), (code_list{5, 4}));
  EXPECT_EQ(float_and_integer_codes(), (code_list{5, 4, 10}));
  EXPECT_EQ(integer_codes().size(), 4u);
  // The layout-name list holds what the second plugin's layout names give.
  const codes listed = codes_of(layout_name_formats());
  for (const char* name : {"bfyx", "byxf", "yxfb"}) {
    const auto code = gfx::layout_by_name(name).code;
    EXPECT_NE(std::find(listed.begin(), listed.end(), code), listed.end()) << name;
  }
}

}  // namespace
}  // namespace inferium::startup
