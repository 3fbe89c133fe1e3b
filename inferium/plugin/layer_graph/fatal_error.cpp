/*
 * Builds the whole report in memory, writes it to the error stream and aborts the process.
 */
#include "inferium/plugin/layer_graph/fatal_error.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace inferium::transformations {

namespace {
constexpr const char* line_separator = ":";
constexpr const char* part_separator = ": ";
constexpr const char* closing_text = ".";
}  // namespace

void fatal_error_at(const char* condition, int line, const char* file, const char* message) {
  std::ostringstream text;
  // Streaming a null `const char*` is undefined behaviour, so each null text is replaced by an
  // empty one before it reaches the stream.
  text << (file != nullptr ? file : "") << line_separator << line << part_separator
       << (condition != nullptr ? condition : "") << part_separator << (message != nullptr ? message : "")
       << closing_text;
  std::cerr << text.str() << std::endl;
  std::fflush(stderr);
  std::abort();
}

}  // namespace inferium::transformations
