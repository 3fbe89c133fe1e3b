#pragma once
// Text helpers used across the library: splitting, ASCII case conversion, suffix tests and the
// shortening of source paths in error messages. Narrow text holds UTF-8 throughout.

#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::core {

// Splits at every occurrence of the separator; empty pieces are kept, so n separators give n + 1
// pieces. With `trim`, white space (space, \t, \n, \v, \f, \r) is removed from both ends of each piece.
INFERIUM_API std::vector<std::string> split_string(std::string_view text, char separator, bool trim);

// Copies with the ASCII letters case-converted; every other byte (UTF-8 sequences included) is
// kept, whatever the process locale.
INFERIUM_API std::string to_lower_copy(std::string_view text);
INFERIUM_API std::string to_upper_copy(std::string_view text);

// True when the last bytes of text equal suffix; an empty suffix always matches.
INFERIUM_API bool ends_with(std::string_view text, std::string_view suffix);

// The part of a source path after the source root folder ("inferium/"); for a path outside it,
// the part from the last of the repository's other top folders ("platform/...", "tests/...",
// "bench/...", "examples/..."); else the whole path.
INFERIUM_API const char* trim_source_path(const char* path);

}  // namespace inferium::core
