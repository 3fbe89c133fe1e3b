#pragma once
// Reference values from numpy: a test writes one Python program for all its cases, runs it once
// with the system's Python (the one that has numpy) and reads back one line per printed array.
// `out(a)` in the program prints "d0 d1 ...|v0 v1 ..." (shape, then the values in row-major order).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/partial_shape.hpp"

namespace inferium::testing {

inline constexpr const char* numpy_python = "/usr/bin/python3";

inline bool numpy_available() {
  const std::string command = std::string(numpy_python) + " -c 'import numpy' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs the program (numpy imported as np, `out` defined) and returns its output lines.
inline std::vector<std::string> run_numpy_program(const std::string& program) {
  char path[] = "/tmp/inferium_numpy_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  FILE* file = fdopen(fd, "w");
  std::fputs("import numpy as np\n", file);
  std::fputs(
      "def out(a):\n  a = np.asarray(a)\n"
      "  print(' '.join(str(x) for x in a.shape) + '|' + ' '.join(repr(v) for v in a.ravel().tolist()))\n",
      file);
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

// One printed array: its shape and its values as doubles (booleans print as True / False).
struct numpy_array {
  core::static_shape shape;
  std::vector<double> values;
};

inline numpy_array parse_numpy_line(const std::string& line) {
  numpy_array result;
  const std::size_t bar = line.find('|');
  std::istringstream shape(line.substr(0, bar));
  for (std::uint64_t n; shape >> n;) result.shape.push_back(n);
  std::istringstream values(bar == std::string::npos ? "" : line.substr(bar + 1));
  for (std::string word; values >> word;) {
    if (word == "True")
      result.values.push_back(1.0);
    else if (word == "False")
      result.values.push_back(0.0);
    else
      result.values.push_back(std::strtod(word.c_str(), nullptr));
  }
  return result;
}

// "[a,b,...]" for a Python list literal.
template <typename T>
std::string python_list(const std::vector<T>& values) {
  std::ostringstream out;
  out.precision(17);
  out << "[";
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << +values[i];
  out << "]";
  return out.str();
}

}  // namespace inferium::testing
