#include <gtest/gtest.h>

#include "inferium/host/codegen/env_text.hpp"
#include "tests/support/scoped_env_variable.hpp"

namespace inferium::host {
namespace {

TEST(ReadEnvText, ValuesComeBackByteForByte) {
  struct row {
    const char* name;
    const char* value;  // null: unset
    const char* expected;
  };
  const row rows[] = {
      {"INFERIUM_TEST_ENV_UNSET", nullptr, ""},
      {"INFERIUM_TEST_ENV_EMPTY", "", ""},
      {"INFERIUM_TEST_ENV_WORD", "OFF", "OFF"},
      {"INFERIUM_TEST_ENV_SPACES", "  two words  ", "  two words  "},
      {"INFERIUM_TEST_ENV_BYTES", "gr\xC3\xBC\xC3\x9F \xFF\x01", "gr\xC3\xBC\xC3\x9F \xFF\x01"},
  };
  for (const row& r : rows) {
    const testing::scoped_env_variable set(r.name, r.value);
    EXPECT_EQ(read_env_text(r.name), r.expected) << r.name;
  }
}

}  // namespace
}  // namespace inferium::host
