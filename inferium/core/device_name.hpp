#pragma once
// Text helpers for device names, which may carry a dotted suffix ("NAME.1"), a parenthesised
// property list ("NAME(A,B)") or a comma-separated list of values. All work on bytes and trim
// nothing.

#include <string>
#include <string_view>
#include <vector>

namespace inferium::core {

struct device_name_parts {
  std::string base;    // the text before the first '.', or the whole text
  std::string suffix;  // the text after the first '.', or empty
};

device_name_parts split_device_name_at_dot(std::string_view text);
// The text before the first '(' (the whole text when it has none).
std::string text_before_parenthesis(std::string_view text);
// The text before the first '('; a text holding ',' or '-' anywhere is a general error.
std::string checked_device_name_base(std::string_view text);
// Pieces between commas, empty pieces included, except an empty piece after the last comma.
std::vector<std::string> split_comma_list(std::string_view text);

}  // namespace inferium::core
