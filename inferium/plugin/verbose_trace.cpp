/*
 * Holds the trace state and writes the trace lines: one atomic level shared by the process, and
 * one indentation depth per thread that the line writer turns into pads.
 */
#include "inferium/plugin/verbose_trace.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>

namespace inferium::plugin {

namespace {

// The level named by the environment variable INFERIUM_VERBOSITY (0 to 5; 0 when it is missing
// or not a number), read once when the library is loaded.
int level_from_environment() {
  const char* text = std::getenv("INFERIUM_VERBOSITY");
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // An unmoved end pointer means no digits were read. Trailing text is ignored and large values
  // are capped: "3x" gives 3, "9" gives 5, "-1" gives 0.
  if (end == text || value < 0) return 0;
  return static_cast<int>(std::min<long>(value, 5));
}

std::atomic<int> process_verbosity{level_from_environment()};
thread_local int indent_depth = 0;

}  // namespace

int verbosity_level() { return process_verbosity.load(std::memory_order_relaxed); }

void set_verbosity_level(int level) { process_verbosity.store(level, std::memory_order_relaxed); }

int trace_indent_depth() { return indent_depth; }

void trace_indent_push() { ++indent_depth; }

// The clamp keeps an unmatched pop from leaving a negative depth, which would swallow later
// pushes.
void trace_indent_pop() { indent_depth = std::max(indent_depth - 1, 0); }

const std::string& trace_level_prefix(int level) {
  static const std::string prefixes[6] = {"", "[ERR] ", "[WRN] ", "[INF] ", "[DBG] ", "[TRC] "};
  return prefixes[level < 1 || level > 5 ? 0 : level];
}

void trace_write_line(int level, const std::string& message) {
  std::ostream& out = std::cout;
  out << trace_level_prefix(level);
  // Depth 2 writes the two-space pad twice, after the level prefix.
  for (int i = trace_indent_depth(); i > 0; --i) out << trace_pad_text;
  out << message << out.widen('\n');
  out.flush();
}

}  // namespace inferium::plugin
