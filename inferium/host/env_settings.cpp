#include "inferium/host/env_settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/core/text_utils.hpp"

namespace inferium::host {

namespace {

constexpr const char* variable_text = "Environment variable ";            // 21 characters
constexpr const char* equals_text = "=\"";                                // 2 characters
constexpr const char* converts_text = "\" converts to ";                  // 14 characters
constexpr const char* out_of_range_text = ", out of 32-bit range";        // 21 characters
constexpr const char* unparsed_rest_text = ", then unparsed text \"";     // 22 characters
constexpr const char* flag_value_text = " has the value ";                // 15 characters
constexpr const char* not_a_flag_text = ", which is not an on/off flag";  // 29 characters

}  // namespace

std::int32_t read_env_int(const char* name, std::int32_t default_value) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return default_value;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 0);
  // The engine's error text ends in a line break of its own, so the message adds none.
  // long has 64 bits here, so the 32-bit range is checked explicitly.
  const bool in_range = errno == 0 && value >= std::numeric_limits<std::int32_t>::min() &&
                        value <= std::numeric_limits<std::int32_t>::max();
  if (!in_range) {
    INFERIUM_THROW(variable_text, name, equals_text, text, converts_text, value, out_of_range_text);
  }
  if (*end != '\0') {
    INFERIUM_THROW(variable_text, name, equals_text, text, converts_text, value, unparsed_rest_text, end,
                   "\"");
  }
  return static_cast<std::int32_t>(value);
}

bool read_env_flag(const char* name, bool default_value) {
  const char* raw = std::getenv(name);
  const std::string text = core::to_lower_copy(raw ? raw : "");
  if (text.empty()) return default_value;
  const std::set<std::string> false_texts = {"0", "false", "off"};
  const std::set<std::string> true_texts = {"1", "true", "on"};
  if (false_texts.count(text) != 0) return false;
  if (true_texts.count(text) != 0) return true;
  INFERIUM_THROW(variable_text, name, flag_value_text, text, not_a_flag_text);
}

}  // namespace inferium::host
