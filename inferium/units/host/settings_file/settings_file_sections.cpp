#include "inferium/units/host/settings_file/settings_file_sections.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace

settings_path settings_path_for_run(std::string_view pattern, int run_number) {
  try {
    return {fmt::format(fmt::runtime(pattern), run_number), true};
  } catch (const fmt::format_error&) {
    return {std::string(pattern), false};
  }
}

bool settings_path_has_placeholder(std::string_view pattern) {
  const settings_path formatted = settings_path_for_run(pattern, 0);
  return formatted.valid && formatted.path != pattern;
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
    if (std::regex_search(line, section_pattern)) {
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
