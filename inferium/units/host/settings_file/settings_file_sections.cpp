#include "inferium/units/host/settings_file/settings_file_sections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace inferium::units {

namespace {

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The whole token as a number; false for an empty token or one with anything after the number.
bool parse_number(std::string_view token, double& value) {
  if (token.empty()) return false;
  const std::string copy(token);
  errno = 0;
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && errno != ERANGE;
}

// The regular-expression library matches a repetition by recursion, one level per character it
// takes, so a long line of '#' or blanks would overflow the stack. Section lines are short and the
// units' patterns are anchored at the line's start: the pattern is searched in the first
// section_match_window characters of a line only.
constexpr std::size_t section_match_window = 256;

// What one replacement field adds beyond its width: a 32-bit number in any presentation (32 binary
// digits), its sign and base prefix, or its digits with the locale's group separators.
constexpr std::size_t field_text_bound = 64;

// An upper bound of the length of the pattern formatted with one int32, or nullopt when there is
// none below settings_path_limit. A field writes at most its width plus field_text_bound
// characters; every run of digits inside a field (its index, a digit fill, the width) is taken as
// a width, which overcounts but never undercounts. A field inside a field takes its width from an
// argument (with one argument, the run number itself, which grows without bound): refused.
std::optional<std::size_t> formatted_length_bound(std::string_view pattern) {
  std::size_t total = 0;
  // total never passes the limit: the first amount that would make it do so ends the count.
  auto add = [&](std::size_t amount) {
    if (amount > settings_path_limit - total) return false;
    total += amount;
    return true;
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      if (!add(1)) return std::nullopt;
      i += 2;
      continue;
    }
    if (c != '{') {
      if (!add(1)) return std::nullopt;
      ++i;
      continue;
    }
    const std::size_t close = pattern.find('}', i + 1);
    // An unclosed field is no format text: the pattern is used as it is.
    if (close == std::string_view::npos) {
      if (!add(pattern.size() - i)) return std::nullopt;
      break;
    }
    const std::string_view field = pattern.substr(i + 1, close - i - 1);
    if (field.find('{') != std::string_view::npos) return std::nullopt;
    std::size_t widths = 0;
    for (std::size_t k = 0; k < field.size();) {
      if (field[k] < '0' || field[k] > '9') {
        ++k;
        continue;
      }
      std::size_t width = 0;
      for (; k < field.size() && field[k] >= '0' && field[k] <= '9'; ++k) {
        width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(field[k] - '0'),
                                      settings_path_limit + 1);
      }
      widths = std::min(widths + width, settings_path_limit + 1);
    }
    if (!add(widths) || !add(field_text_bound)) return std::nullopt;
    i = close + 1;
  }
  return total;
}

}  // namespace

settings_path settings_path_for_run(std::string_view pattern, int run_number) {
  if (!formatted_length_bound(pattern)) return {std::string(), false, true};
  try {
    return {fmt::format(fmt::runtime(pattern), run_number), true, false};
  } catch (const fmt::format_error&) {
    return {std::string(pattern), false, false};
  }
}

bool settings_path_has_placeholder(std::string_view pattern) {
  const settings_path formatted = settings_path_for_run(pattern, 0);
  return formatted.valid && !formatted.too_long && formatted.path != pattern;
}

std::regex make_section_pattern(std::string_view pattern) {
  return std::regex(pattern.begin(), pattern.end(), std::regex::ECMAScript | std::regex::icase);
}

settings_file_contents read_settings_sections(std::istream& in, const std::regex& section_pattern) {
  settings_file_contents contents;
  bool in_section = false;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view head = std::string_view(line).substr(0, section_match_window);
    if (std::regex_search(head.begin(), head.end(), section_pattern)) {
      in_section = true;
      contents.section_starts.push_back(number);
      continue;
    }
    if (!line.empty() && line.find('@') != std::string::npos) {
      in_section = false;
      continue;
    }
    if (!in_section || line.find('=') == std::string::npos) continue;

    const std::vector<std::string_view> pieces = split_at(line, '=');
    if (pieces[0].size() < 2) {
      contents.skipped.push_back({number, "no name before '='"});
      continue;
    }
    if (pieces[1].empty()) {
      contents.skipped.push_back({number, "no values after '='"});
      continue;
    }
    settings_assignment assignment{number, std::string(pieces[0].substr(1)), {}};
    bool readable = true;
    for (std::string_view token : split_at(pieces[1], ' ')) {
      double value = 0.0;
      if (!parse_number(token, value)) {
        contents.skipped.push_back({number, "value '" + std::string(token) + "' is not a number"});
        readable = false;
        break;
      }
      assignment.values.push_back(value);
    }
    if (readable) contents.assignments.push_back(std::move(assignment));
  }
  return contents;
}

}  // namespace inferium::units
