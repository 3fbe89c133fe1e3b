/*
 * Cuts device names and comma lists by plain byte search and returns owned strings, so results
 * outlive the viewed text.
 */
#include "inferium/core/device_name.hpp"

#include "inferium/core/errors.hpp"

namespace inferium::core {

namespace {

constexpr const char* comma_in_name_text = "a device name must not hold a comma, got '";
constexpr const char* comma_in_name_end = "'";
constexpr const char* dash_in_name_text = "a device name must not hold a dash, got '";
constexpr const char* dash_in_name_end = "'";

}  // namespace

device_name_parts split_device_name_at_dot(std::string_view text) {
  // Only the first dot splits: "A.1.2" gives "A" and "1.2", while "A" and "A." both give an empty
  // suffix.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return {std::string(text), std::string()};
  return {std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

std::string text_before_parenthesis(std::string_view text) {
  // Without a parenthesis find returns npos, which substr clamps to the whole text.
  return std::string(text.substr(0, text.find('(')));
}

std::string checked_device_name_base(std::string_view text) {
  // Searches the whole text, so "A(B,C)" is refused although its comma lies inside the
  // parentheses.
  if (text.find(',') != std::string_view::npos) INFERIUM_THROW(comma_in_name_text, text, comma_in_name_end);
  if (text.find('-') != std::string_view::npos) INFERIUM_THROW(dash_in_name_text, text, dash_in_name_end);
  return text_before_parenthesis(text);
}

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t comma;
  while ((comma = text.find(',')) != std::string_view::npos) {
    pieces.emplace_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  // "a,,b," yields "a", "" and "b"; an empty text yields no pieces.
  if (!text.empty()) pieces.emplace_back(text);
  return pieces;
}

}  // namespace inferium::core
