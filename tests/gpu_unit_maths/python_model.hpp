#pragma once
// Runs the exact-integer Python models of fixed_point_models.py (beside this file) on inputs the
// test writes into the program, and reads back one list of numbers per printed line.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/numpy_runner.hpp"

namespace inferium::units::testing {

// "[v0, v1, ...]" for a list of integers.
template <class Range>
std::string python_list(const Range& values) {
  std::ostringstream out;
  out << '[';
  bool first = true;
  for (const auto& v : values) {
    out << (first ? "" : ", ") << static_cast<long long>(v);
    first = false;
  }
  out << ']';
  return out.str();
}

// Runs `body` after importing the models; each out(...) call gives one line of values.
inline std::vector<std::vector<double>> run_python_model(const std::string& body) {
  const std::string program = std::string("import sys\nsys.path.insert(0, '") + INFERIUM_TEST_SOURCE_DIR +
                              "/gpu_unit_maths')\nfrom fixed_point_models import *\n" + body;
  std::vector<std::vector<double>> rows;
  for (const std::string& line : inferium::testing::run_numpy_program(program))
    rows.push_back(inferium::testing::parse_numpy_line(line).values);
  return rows;
}

}  // namespace inferium::units::testing
