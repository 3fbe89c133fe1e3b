#pragma once
// Text helpers for device names, which may carry a dotted suffix ("NAME.1"), a parenthesised
// property list ("NAME(A,B)") or a comma-separated list of values. All work on bytes and trim
// nothing.

#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::core {

struct INFERIUM_API device_name_parts {
  std::string base;    // the text before the first '.', or the whole text
  std::string suffix;  // the text after the first '.', or empty
};

INFERIUM_API device_name_parts split_device_name_at_dot(std::string_view text);
// The text before the first '(' (the whole text when it has none).
INFERIUM_API std::string text_before_parenthesis(std::string_view text);
// The text before the first '('; a text holding ',' or '-' anywhere is a general error.
INFERIUM_API std::string checked_device_name_base(std::string_view text);
// Pieces between commas, empty pieces included, except an empty piece after the last comma.
INFERIUM_API std::vector<std::string> split_comma_list(std::string_view text);

}  // namespace inferium::core
