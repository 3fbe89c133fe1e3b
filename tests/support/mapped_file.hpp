#pragma once
// What /proc/self/maps says of the process's maps of files.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace inferium::testing {

// The file that the process's map at `address` shows, or "".
inline std::string mapped_file_at(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, rights, offset, device, inode, file;
    fields >> range >> rights >> offset >> device >> inode >> file;
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    const std::uintptr_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (at >= begin && at < end) return file;
  }
  return {};
}

// How many of the process's maps show the file `path`.
inline int maps_of_file(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
      ++count;
  }
  return count;
}

}  // namespace inferium::testing
