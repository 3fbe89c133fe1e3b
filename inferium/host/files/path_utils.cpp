/*
 * Joins and splits paths as plain text and makes them absolute. The public join functions forward
 * to two templates, so narrow and wide strings follow the same rules. Only absolute_path asks the
 * system for anything, namely the current directory, and only it can raise a path error; links are
 * not resolved, so ".." simply drops the component before it.
 */
#include "inferium/host/files/path_utils.hpp"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "inferium/core/errors.hpp"

namespace inferium::host {

namespace {

constexpr const char* absolute_path_failed_text = "cannot make an absolute path of ";  // 32 characters
constexpr const char* absolute_path_reason_text = ": ";

template <typename String>
String join_two(const String& a, const String& b) {
  using char_type = typename String::value_type;
  const char_type slash = static_cast<char_type>('/');
  if (b.empty()) return a;
  if (b.front() == slash) return b;
  if (a.empty()) return b;
  String out = a;
  if (out.back() != slash) out.push_back(slash);
  out += b;
  return out;
}

template <typename String>
String join_all(const std::vector<String>& parts) {
  if (parts.empty()) return String();
  String out = parts.front();
  // Each result is the left side of the next join, so an absolute part drops what came before it:
  // "a", "/b", "c" gives "/b/c".
  for (std::size_t i = 1; i < parts.size(); ++i) out = join_two(out, parts[i]);
  return out;
}

[[noreturn]] void raise_absolute_path_error(const std::string& path, int error_number) {
  INFERIUM_THROW(absolute_path_failed_text, path, absolute_path_reason_text, std::strerror(error_number));
}

}  // namespace

std::string join_path(const std::string& a, const std::string& b) { return join_two(a, b); }

std::string join_paths(const std::vector<std::string>& parts) { return join_all(parts); }

wide_string join_paths_wide(const std::vector<wide_string>& parts) { return join_all(parts); }

std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) return slash == 0 ? std::string("/") : path.substr(0, slash);
  if (path.empty()) return std::string();
  return std::string(".");
}

wide_string parent_directory_wide(const wide_string& path) {
  if (path.empty()) return wide_string();
  const std::size_t slash = path.rfind(u'/');
  if (slash != wide_string::npos) return path.substr(0, slash);
  return wide_string(u".");
}

std::string file_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string file_extension(const std::string& path) {
  // Taking the file name first keeps a folder's dot out: "v1.2/model" has no extension. "a.tar.gz"
  // gives ".gz", and ".cache" is returned whole.
  const std::string name = file_name(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string absolute_path(const std::string& path) {
  std::string base;
  // For an absolute path the base stays empty and adds no components below.
  if (path.empty() || path.front() != '/') {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) raise_absolute_path_error(path, errno);
    base = buffer;
  }
  // Resolve the components of base and path together; ".." never climbs above the root.
  std::vector<std::string> components;
  auto add_components = [&components](const std::string& text) {
    std::size_t start = 0;
    // The last component ends at the text's size, which sets start one past it and stops the loop.
    // Doubled, leading and trailing slashes yield empty parts, which are skipped.
    while (start <= text.size()) {
      std::size_t end = text.find('/', start);
      if (end == std::string::npos) end = text.size();
      std::string part = text.substr(start, end - start);
      if (part == "..") {
        if (!components.empty()) components.pop_back();
      } else if (!part.empty() && part != ".") {
        components.push_back(std::move(part));
      }
      start = end + 1;
    }
  };
  // Both calls fill the same list, so ".." in the path can remove components of the base:
  // "/home/u" with "../x//y/." gives "/home/x/y".
  add_components(base);
  add_components(path);
  std::string out;
  for (const std::string& part : components) out += "/" + part;
  if (out.empty()) out = "/";
  // PATH_MAX counts the terminating null, so a result of exactly PATH_MAX characters is already
  // too long.
  if (out.size() >= PATH_MAX) raise_absolute_path_error(path, ENAMETOOLONG);
  return out;
}

}  // namespace inferium::host
