/*
 * Shortens source paths to the part below the root folder, without allocating a new string for the
 * result.
 */
#include "inferium/host/text_utils.hpp"

#include <cstring>
#include <string>

namespace inferium::host {

namespace {
constexpr const char* source_root_folder = "inferium";  // 8 characters
}

const char* trim_source_path(const char* path) {
  static const std::string with_backslash = std::string(source_root_folder) + "\\";
  static const std::string with_slash = std::string(source_root_folder) + "/";
  if (path == nullptr) return path;
  // The result points into the argument: "/work/inferium/host/a.cpp" gives "host/a.cpp". The first
  // match counts, and backslash paths are tried first.
  if (const char* hit = std::strstr(path, with_backslash.c_str())) return hit + with_backslash.size();
  if (const char* hit = std::strstr(path, with_slash.c_str())) return hit + with_slash.size();
  return path;
}

}  // namespace inferium::host
