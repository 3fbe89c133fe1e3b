#pragma once
// Baseline timings from a Python script run beside a benchmark: the script prints lines of a name
// and milliseconds, which come back as a map (empty when the script cannot run).

#include <cstdio>
#include <map>
#include <string>

inline std::map<std::string, double> python_milliseconds(const std::string& script,
                                                         const std::string& arguments) {
  std::map<std::string, double> times;
  const std::string command = "/usr/bin/python3 " + script + " " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return times;
  char name[128];
  double ms = 0.0;
  while (std::fscanf(pipe, "%127s %lf", name, &ms) == 2) times[name] = ms;
  ::pclose(pipe);
  return times;
}
