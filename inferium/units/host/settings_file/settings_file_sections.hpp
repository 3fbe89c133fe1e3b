#pragma once
// Reading the sections of a settings file. A section starts at a line in which the section pattern
// finds a match within the line's first 256 characters (the units' patterns match at the start of
// a line) and ends at a later non-empty line that holds '@'. Inside a section a line
// "Xname=v1 v2 ..." assigns the numbers v1, v2, ... to the name (the text before '=' without its
// first character). Lines that look like assignments but cannot be read (no name, no values, a value
// that is not a number) are skipped and reported, so that the caller can warn about them.

#include <climits>
#include <cstddef>
#include <istream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace inferium::units {

struct settings_assignment {
  std::size_t line_number = 0;  // 1-based
  std::string name;
  std::vector<double> values;
};

struct skipped_settings_line {
  std::size_t line_number = 0;
  std::string reason;
};

struct settings_file_contents {
  std::vector<std::size_t> section_starts;  // 1-based numbers of the lines that start a section
  std::vector<settings_assignment> assignments;
  std::vector<skipped_settings_line> skipped;
};

// The pattern compiled as the settings-file units compile theirs: ECMAScript, ignoring case.
std::regex make_section_pattern(std::string_view pattern);

// The longest path that a pattern may make: the system's path length limit without its
// terminating zero.
inline constexpr std::size_t settings_path_limit = PATH_MAX - 1;

// The path of one run: the pattern with its replacement field (if any) filled with the number.
// A pattern that is not a valid format text is used as it is; valid says which. A pattern that
// could make a path longer than settings_path_limit (a wide field, a field whose width comes from
// the run number, or a text that long) is not formatted at all: too_long is set and the path is
// empty, so that no width asked for by a setting is ever allocated.
struct settings_path {
  std::string path;
  bool valid = true;
  bool too_long = false;
};
settings_path settings_path_for_run(std::string_view pattern, int run_number);

// Whether the pattern holds a replacement field: formatting it with 0 changes it. A pattern that is
// too long holds none: the unit reads no file for it.
bool settings_path_has_placeholder(std::string_view pattern);

// Reads every line of the stream. A trailing carriage return is not part of a line.
settings_file_contents read_settings_sections(std::istream& in, const std::regex& section_pattern);

}  // namespace inferium::units
