#include "inferium/host/env_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "inferium/core/errors.hpp"
#include "tests/support/scoped_env_variable.hpp"

namespace inferium::host {
namespace {

constexpr const char* variable = "INFERIUM_HOST_TEST_SETTING";

// The variable for one case, unset when the value is empty.
struct scoped_variable : testing::scoped_env_variable {
  explicit scoped_variable(const std::optional<std::string>& value)
      : scoped_env_variable(variable, value ? value->c_str() : nullptr) {}
};

TEST(ReadEnvInt, Conversions) {
  struct row {
    std::optional<std::string> value;
    std::optional<std::int32_t> expected;  // empty: an error
    std::string quoted;                    // a part the error message must hold
  };
  const row rows[] = {
      {std::nullopt, -3, ""},
      {"", -3, ""},
      {"42", 42, ""},
      {"0x10", 16, ""},
      {"010", 8, ""},
      {" -7", -7, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483647 - 1, ""},
      {"12abc", std::nullopt, "\"abc\""},
      {"abc", std::nullopt, "\"abc\""},
      {"5 ", std::nullopt, "\" \""},
      {"2147483648", std::nullopt, "2147483648"},
      {"0x100000000", std::nullopt, "4294967296"},
      {"-2147483649", std::nullopt, "-2147483649"},
      {"99999999999999999999", std::nullopt, "99999999999999999999"},
  };
  for (const row& r : rows) {
    scoped_variable set(r.value);
    if (r.expected) {
      EXPECT_EQ(read_env_int(variable, -3), *r.expected) << r.value.value_or("(unset)");
      continue;
    }
    try {
      read_env_int(variable, -3);
      ADD_FAILURE() << *r.value;
    } catch (const core::general_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(variable), std::string::npos) << what;
      EXPECT_NE(what.find(r.quoted), std::string::npos) << what;
    }
  }
}

TEST(ReadEnvFlag, Words) {
  struct row {
    std::optional<std::string> value;
    std::optional<bool> expected;  // empty: an error
  };
  const row rows[] = {
      {std::nullopt, true}, {"", true},     {"0", false}, {"false", false},      {"OFF", false},
      {"1", true},          {"TRUE", true}, {"On", true}, {" on", std::nullopt}, {"yes", std::nullopt},
      {"2", std::nullopt},
  };
  for (const row& r : rows) {
    scoped_variable set(r.value);
    if (r.expected) {
      EXPECT_EQ(read_env_flag(variable, true), *r.expected) << r.value.value_or("(unset)");
    } else {
      try {
        read_env_flag(variable, true);
        ADD_FAILURE() << *r.value;
      } catch (const core::general_error& e) {
        EXPECT_NE(std::string(e.what()).find(std::string(variable) + " has the value " + *r.value),
                  std::string::npos)
            << e.what();
      }
    }
  }
  scoped_variable unset(std::nullopt);
  EXPECT_FALSE(read_env_flag(variable, false));
}

}  // namespace
}  // namespace inferium::host
