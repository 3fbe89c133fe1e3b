/*
 * Tests a path by opening it for reading, and makes a library path absolute only when that
 * succeeds.
 */
#include "inferium/host/files/path_checks.hpp"

#include <fstream>

#include "inferium/host/files/path_utils.hpp"

namespace inferium::host {

bool file_exists(const std::string& path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  const bool open = file.good();
  file.close();
  return open;
}

std::string resolve_library_path(const std::string& path) {
  return file_exists(path) ? absolute_path(path) : path;
}

}  // namespace inferium::host
