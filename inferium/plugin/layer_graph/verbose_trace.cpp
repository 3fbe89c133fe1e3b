#include "inferium/plugin/layer_graph/verbose_trace.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace inferium::transformations {

namespace {

// The level named by the environment variable INFERIUM_VERBOSITY (0 to 5; 0 when it is missing
// or not a number), read once when the library is loaded.
int level_from_environment() {
  const char* text = std::getenv("INFERIUM_VERBOSITY");
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || value < 0) return 0;
  return static_cast<int>(std::min<long>(value, 5));
}

std::atomic<int> process_verbosity{level_from_environment()};
thread_local int indent_depth = 0;
constexpr const char* level_prefixes[] = {"[E] ", "[W] ", "[I] ", "[D] ", "[T] "};
}  // namespace

int verbosity_level() { return process_verbosity.load(std::memory_order_relaxed); }

void set_verbosity_level(int level) { process_verbosity.store(level, std::memory_order_relaxed); }

int trace_indent_depth() { return indent_depth; }

void trace_indent_push() { ++indent_depth; }

void trace_indent_pop() { indent_depth = std::max(indent_depth - 1, 0); }

const char* trace_level_prefix(int level) {
  if (level < 1 || level > 5) return "";
  return level_prefixes[level - 1];
}

}  // namespace inferium::transformations
