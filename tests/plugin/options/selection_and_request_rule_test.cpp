// The selection text of the program options and the rule behind the recommended request count.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include "tests/plugin/options/option_test_support.hpp"

namespace inferium::testing {
namespace {

using namespace inferium::plugin;

// For each number, invalid is looked at before selected. A number in neither list must give false
// without raising.
struct selection_case {
  const char* text;
  std::uint64_t limit;
  std::vector<std::uint64_t> selected;  // among 0 to 6
  std::vector<std::uint64_t> invalid;   // numbers for which the text raises std::invalid_argument
};

TEST(option_text_selects_id_test, table) {
  const std::uint64_t none = selection_no_limit;
  // Pieces are examined from left to right and the search stops at the first match. In "1,,3" the
  // number 1 returns true before the empty piece is reached, while 3 has to pass it and raises.
  // The word last stands for limit - 1, so 4 with a limit of 5, and selects nothing when there is
  // no limit.
  const selection_case cases[] = {
      {"", 5, {}, {}},
      {"NO", 5, {}, {}},
      {"YES", 5, {0, 1, 2, 3, 4, 5, 6}, {}},
      {"YES", none, {0, 1, 2, 3, 4, 5, 6}, {}},
      {"1,3", 5, {1, 3}, {}},
      {"1,3,", 5, {1, 3}, {}},
      {"last", 5, {4}, {}},
      {"last", none, {}, {}},
      {"2,last", 5, {2, 4}, {}},
      {"last,2", 5, {4}, {0, 1, 2, 3, 5, 6}},  // the cut leaves an empty first piece
      {"1,,3", 5, {1}, {0, 2, 3, 4, 5, 6}},    // 1 is found before the empty piece
      {"1,x", 5, {1}, {0, 2, 3, 4, 5, 6}},
      {"no", 5, {}, {0, 1, 2, 3, 4, 5, 6}},
      {"5abc", none, {5}, {}},
      {"1lastx", 5, {1, 4}, {}},  // "1x" after the cut: 1 with trailing text
  };
  for (const selection_case& c : cases) {
    // Running up to 6 goes past the limit of 5, which shows that YES selects numbers regardless of
    // the limit.
    for (std::uint64_t n = 0; n <= 6; ++n) {
      SCOPED_TRACE(std::string("'") + c.text + "' limit " + std::to_string(c.limit) + " number " +
                   std::to_string(n));
      const bool invalid = std::find(c.invalid.begin(), c.invalid.end(), n) != c.invalid.end();
      const bool selected = std::find(c.selected.begin(), c.selected.end(), n) != c.selected.end();
      if (invalid) {
        EXPECT_THROW(option_text_selects_id(n, c.text, c.limit), std::invalid_argument);
      } else {
        EXPECT_EQ(option_text_selects_id(n, c.text, c.limit), selected);
      }
    }
  }
}

TEST(step_device_assignment_test, pairs_keyword_and_errors) {
  using pairs = std::map<std::uint64_t, std::string>;
  EXPECT_EQ(parse_step_device_assignment("", 3), pairs{});
  EXPECT_EQ(parse_step_device_assignment("0:ACC,2:GFX", 3), (pairs{{0, "ACC"}, {2, "GFX"}}));
  // A repeated step number is no error: the later device replaces the earlier one.
  EXPECT_EQ(parse_step_device_assignment("0:ACC,0:GFX", 3), (pairs{{0, "GFX"}}));
  // The piece is split at its first colon, so "ACC:x" stays whole as the device, and one trailing
  // comma is tolerated.
  EXPECT_EQ(parse_step_device_assignment("1:ACC:x,", 3), (pairs{{1, "ACC:x"}}));
  // The keyword names the last step of the program.
  EXPECT_EQ(parse_step_device_assignment("last:GFX", 3), (pairs{{2, "GFX"}}));
  EXPECT_EQ(parse_step_device_assignment("0:ACC,last:GFX", 5), (pairs{{0, "ACC"}, {4, "GFX"}}));
  // Only the first keyword is replaced; a second one is no step number.
  EXPECT_THROW(parse_step_device_assignment("last:GFX,last:ACC", 5), std::invalid_argument);
  // A piece without a colon, empty ones included, is a check failure. A colon with no number
  // before it, as in "x:ACC", raises std::invalid_argument instead.
  for (const char* bad : {"0:ACC,GFX", "0:ACC,,1:GFX", ","}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_step_device_assignment(bad, 3), core::check_failure_error);
  }
  EXPECT_THROW(parse_step_device_assignment("x:ACC", 3), std::invalid_argument);
}

// A null pointer leaves the option out of the text map altogether, which differs from setting it
// to an empty text.
struct rule_case {
  const char* platform;          // nullptr: unset
  const char* performance_mode;  // nullptr: unset
  std::uint32_t expected;
};

TEST(optimal_request_count_rule_test, table) {
  // Only HIGH_YIELD raises the count above 1. It gives 8, or 4 when the platform is 3720 with or
  // without an ACC or VPU prefix. XYZ is not a prefix that gets removed, so "XYZ3720" stays at 8,
  // and "37" does not count as a partial match.
  const rule_case cases[] = {
      {nullptr, nullptr, 1},        {nullptr, "HIGH_YIELD", 8},
      {nullptr, "LOW_LAG", 1},      {nullptr, "COMBINED_DEVICE_YIELD", 1},
      {"3720", "HIGH_YIELD", 4},    {"ACC3720", "HIGH_YIELD", 4},
      {"VPU3720", "HIGH_YIELD", 4}, {"XYZ3720", "HIGH_YIELD", 8},
      {"ACC3720", "LOW_LAG", 1},    {"ACC4000", "HIGH_YIELD", 8},
      {"37", "HIGH_YIELD", 8},
  };
  for (const rule_case& c : cases) {
    SCOPED_TRACE(std::string(c.platform ? c.platform : "(unset)") + " / " +
                 (c.performance_mode ? c.performance_mode : "(unset)"));
    // Each row starts from a new option set, so a platform or mode from an earlier row cannot
    // influence the next one.
    option_set set(plugin_registry());
    option_text_map texts;
    if (c.platform) texts[std::string(platform_option::key)] = c.platform;
    if (c.performance_mode) texts[std::string(performance_mode_option::key)] = c.performance_mode;
    set.apply_string_map(texts, option_mode::both);
    EXPECT_EQ(optimal_request_count_rule(set), c.expected);
  }
}

}  // namespace
}  // namespace inferium::testing
