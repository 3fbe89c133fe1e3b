#pragma once
// The verbose trace: lines written to standard output when the process-wide verbosity level
// reaches the line's level, indented by a per-thread nesting depth.

#include <cstdint>
#include <iostream>
#include <string>

namespace inferium::transformations {

// The process-wide verbosity level: INFERIUM_VERBOSITY when the library loads (0 when unset),
// then whatever set_verbosity_level stores. Read at every trace site.
int verbosity_level();
// Sets the level (diagnosis and tests; the library itself never changes it).
void set_verbosity_level(int level);

// The calling thread's indentation depth, never below 0.
int trace_indent_depth();
void trace_indent_push();
// One step back, never below 0.
void trace_indent_pop();

// Raises the depth for the lifetime of the guard, so that every way out of a section (an error
// included) restores it.
class trace_indent_guard {
 public:
  trace_indent_guard() { trace_indent_push(); }
  ~trace_indent_guard() { trace_indent_pop(); }
  trace_indent_guard(const trace_indent_guard&) = delete;
  trace_indent_guard& operator=(const trace_indent_guard&) = delete;
};

// Prefix of the lines of level 1 to 5 (an empty text outside that range), and the pad text
// written once per unit of indentation depth.
const char* trace_level_prefix(int level);
inline constexpr const char* trace_pad_text = "  ";
// The fixed text that closes a traced section.
inline constexpr const char* trace_end_text = "done";

// Writes one line: prefix, pad texts, the pieces in order, newline, flush. Callers test
// `trace_enabled` first so that disabled lines format nothing.
template <typename... Pieces>
void write_trace_line(int level, const Pieces&... pieces) {
  std::ostream& out = std::cout;
  out << trace_level_prefix(level);
  for (int i = trace_indent_depth(); i > 0; --i) out << trace_pad_text;
  (out << ... << pieces);
  out << std::endl;
}

inline bool trace_enabled(int level) { return verbosity_level() >= level; }

}  // namespace inferium::transformations

// A trace line of `level`; the pieces are evaluated only when the line is written.
#define INFERIUM_LAYER_TRACE(level, ...)                                         \
  do {                                                                     \
    if (::inferium::transformations::trace_enabled(level)) {               \
      ::inferium::transformations::write_trace_line((level), __VA_ARGS__); \
    }                                                                      \
  } while (false)
