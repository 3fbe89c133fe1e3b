#pragma once
// Whether a file opens for reading, and the absolute form of a library path that names one.

#include <string>

namespace inferium::host {

// True when the file opens for reading (the path is UTF-8 and used as it is).
bool file_exists(const std::string& path);

// The absolute form of the path when file_exists holds for it; otherwise the text unchanged.
std::string resolve_library_path(const std::string& path);

}  // namespace inferium::host
