#pragma once
// The standard output of a shell command, for tests that start a process of their own (one that
// reads a setting of the environment once, when it starts).

#include <cstdio>
#include <string>

namespace inferium::testing {

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace inferium::testing
