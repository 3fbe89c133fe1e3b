#pragma once
// The verbose trace of the device plugin, the layer grouping, the device steps and the runtime
// network: lines written to the standard output when the process-wide verbosity level reaches the
// line's level, indented by a per-thread nesting depth.
//
// A trace line of level L (1 failures that are handled, 2 warnings, 3 progress of phases,
// 4 detailed set-up, 5 per-step detail) is written when the verbosity level is at least L; a
// disabled line evaluates none of its arguments. Nested work is indented through
// trace_indent_guard, one pad text per unit of the calling thread's depth.

#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::plugin {

// The process-wide verbosity level: INFERIUM_VERBOSITY when the library is loaded (0 when unset),
// then whatever set_verbosity_level stores. Read at every trace site.
int verbosity_level();
// For tools and tests that set the level before any work starts; the library never calls it.
void set_verbosity_level(int level);

// The calling thread's indentation depth, never below 0.
int trace_indent_depth();
// One unit deeper.
void trace_indent_push();
// One unit back, never below 0.
void trace_indent_pop();

// Raises the depth by one for the lifetime of the guard, so that every way out of a section (an
// error included) restores it.
class trace_indent_guard {
 public:
  trace_indent_guard() { trace_indent_push(); }
  ~trace_indent_guard() { trace_indent_pop(); }
  trace_indent_guard(const trace_indent_guard&) = delete;
  trace_indent_guard& operator=(const trace_indent_guard&) = delete;
};

// Prefix of the lines of level 1 to 5 (an empty text outside that range), and the pad text
// written once per unit of indentation depth.
const std::string& trace_level_prefix(int level);
inline constexpr const char* trace_pad_text = "  ";
// The fixed text of the line that closes a traced section, the same at every site.
inline constexpr const char* trace_section_end_text = "done";

// Writes one complete line (prefix, pads, message, newline, flush); used by INFERIUM_TRACE.
void trace_write_line(int level, const std::string& message);

}  // namespace inferium::plugin

// One trace line of level L; the pieces are streamed in order only when the line is enabled.
#define INFERIUM_TRACE(L, ...)                                                                 \
  do {                                                                                         \
    if (::inferium::plugin::verbosity_level() >= (L)) {                                        \
      ::inferium::plugin::trace_write_line((L), ::inferium::core::message_parts(__VA_ARGS__)); \
    }                                                                                          \
  } while (false)
