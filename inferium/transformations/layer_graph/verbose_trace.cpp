/*
 * Keeps one verbosity level for the whole process and one indentation depth per thread, and maps
 * levels 1 to 5 to fixed line prefixes.
 */
#include "inferium/transformations/layer_graph/verbose_trace.hpp"

#include <algorithm>
#include <atomic>

namespace inferium::transformations {

namespace {
std::atomic<int> process_verbosity{0};
thread_local int indent_depth = 0;
constexpr const char* level_prefixes[] = {"[E] ", "[W] ", "[I] ", "[D] ", "[T] "};
}  // namespace

int verbosity_level() { return process_verbosity.load(std::memory_order_relaxed); }

void set_verbosity_level(int level) { process_verbosity.store(level, std::memory_order_relaxed); }

int trace_indent_depth() { return indent_depth; }

void trace_indent_push() { ++indent_depth; }

// The floor at zero keeps an unmatched pop from driving the depth negative.
void trace_indent_pop() { indent_depth = std::max(indent_depth - 1, 0); }

const char* trace_level_prefix(int level) {
  if (level < 1 || level > 5) return "";
  return level_prefixes[level - 1];
}

}  // namespace inferium::transformations
