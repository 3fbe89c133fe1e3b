#pragma once
// Runs a numpy program with the system's Python (the one that has numpy) and returns the lines it
// prints, for tests that compare host evaluation with numpy.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace inferium::testing {

inline constexpr const char* numpy_python = "/usr/bin/python3";

inline bool numpy_available() {
  const std::string command = std::string(numpy_python) + " -c 'import numpy' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The program runs after "import numpy as np"; a failing program fails the calling test.
inline std::vector<std::string> run_numpy_program(const std::string& program) {
  char path[] = "/tmp/inferium_numpy_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  FILE* file = fdopen(fd, "w");
  std::fputs("import numpy as np\n", file);
  std::fputs(program.c_str(), file);
  std::fclose(file);
  const std::string command = std::string(numpy_python) + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  std::string current;
  char buffer[1 << 16];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    current += buffer;
    if (!current.empty() && current.back() == '\n') {
      current.pop_back();
      lines.push_back(current);
      current.clear();
    }
  }
  EXPECT_EQ(pipe == nullptr ? -1 : pclose(pipe), 0);
  std::remove(path);
  return lines;
}

}  // namespace inferium::testing
