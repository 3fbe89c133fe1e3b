/*
 * Makes a uniquely named directory under the system's temporary path and deletes it when the
 * object goes out of scope.
 */
#pragma once
// A fresh directory for one test, removed with everything in it afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace inferium::host {}
namespace inferium::testing {
using namespace inferium::host;

class temp_directory {
 public:
  temp_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "inferium-host-XXXXXX").string();
    // mkdtemp writes the final name into the pattern itself; if it fails, the path stays empty and
    // the destructor removes nothing.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~temp_directory() {
    std::error_code ignored;
    // With the error_code, a failed removal does not throw out of the destructor, which would end
    // the test program.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  temp_directory(const temp_directory&) = delete;
  temp_directory& operator=(const temp_directory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace inferium::testing
