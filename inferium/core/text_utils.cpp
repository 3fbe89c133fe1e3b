#include "inferium/core/text_utils.hpp"

#include <cstring>
#include <string>
#include <string_view>

namespace inferium::core {

namespace {

constexpr const char* source_root_folder = "inferium";  // 8 characters
// The repository's other top folders, whose sources (the platform layers, tests, benchmarks and
// examples) raise through the same error texts.
constexpr const char* repository_top_folders[] = {"platform", "tests", "bench", "examples"};

// White space as the C library classifies it in the C locale.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim_view(std::string_view piece) {
  std::size_t begin = 0;
  std::size_t end = piece.size();
  while (begin < end && is_c_space(piece[begin])) ++begin;
  while (end > begin && is_c_space(piece[end - 1])) --end;
  return piece.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string> split_string(std::string_view text, char separator, bool trim) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t hit = text.find(separator, start);
    std::string_view piece =
        text.substr(start, hit == std::string_view::npos ? std::string_view::npos : hit - start);
    pieces.emplace_back(trim ? trim_view(piece) : piece);
    if (hit == std::string_view::npos) break;
    start = hit + 1;
  }
  return pieces;
}

std::string to_lower_copy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper_copy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

const char* trim_source_path(const char* path) {
  static const std::string with_backslash = std::string(source_root_folder) + "\\";
  static const std::string with_slash = std::string(source_root_folder) + "/";
  if (path == nullptr) return path;
  if (const char* hit = std::strstr(path, with_backslash.c_str())) return hit + with_backslash.size();
  if (const char* hit = std::strstr(path, with_slash.c_str())) return hit + with_slash.size();
  // Outside the library's folder: the path from the last of the repository's other top folders on,
  // so that no text names the folder the sources were built in.
  const std::string_view text(path);
  std::size_t from = std::string_view::npos;
  for (const char* folder : repository_top_folders) {
    for (const char separator : {'/', '\\'}) {
      const std::string piece = separator + std::string(folder) + separator;
      const std::size_t at = text.rfind(piece);
      if (at != std::string_view::npos && (from == std::string_view::npos || at > from)) from = at;
    }
  }
  return from == std::string_view::npos ? path : path + from + 1;
}

}  // namespace inferium::core
