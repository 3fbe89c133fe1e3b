#pragma once
// Verbose trace of the program build and the runtime network, and the debug dump writers.
//
// A trace line of level L (1 failures that are handled, 2 warnings, 3 progress of phases,
// 4 detailed set-up, 5 per-step detail) is written to the standard output when the process-wide
// verbosity level is at least L; a disabled line evaluates none of its arguments. Nested work is
// indented through trace_indent_guard, one pad text per unit of the calling thread's depth.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::graph {
class model;
}

namespace inferium::plugin {

// The process-wide level and the per-thread indentation are the engine's one trace state
// (transformations/layer_graph/verbose_trace.hpp): INFERIUM_VERBOSITY when the library is loaded.
int verbosity_level();
// For tools and tests that set the level before any work starts; the library never calls it.
void set_verbosity_level(int level);

int trace_indent_depth();

struct trace_indent_guard {};
trace_indent_guard& trace_indent_push(trace_indent_guard& guard);
trace_indent_guard& trace_indent_pop(trace_indent_guard& guard);

// Scope guard: one unit deeper for the lifetime of the object, on every way out.
class trace_indent_scope {
 public:
  trace_indent_scope() { trace_indent_push(guard_); }
  ~trace_indent_scope() { trace_indent_pop(guard_); }
  trace_indent_scope(const trace_indent_scope&) = delete;
  trace_indent_scope& operator=(const trace_indent_scope&) = delete;

 private:
  trace_indent_guard guard_;
};

// Fixed texts of the trace lines.
const std::string& trace_level_prefix(int level);
inline constexpr const char* trace_pad_text = "  ";
inline constexpr const char* trace_section_end_text = "done";

// Writes one complete line (prefix, pads, message, newline, flush); used by INFERIUM_TRACE.
void trace_write_line(int level, const std::string& message);

// The text a file name is built from, reduced to one harmless path component: '/', '\\', NUL
// and control characters become '_'; an empty text, "." and ".." become "_".
std::string safe_file_name_component(const std::string& text);

// The model as XML under a fixed prefix plus the model's name, and one time-stamped line with the
// label and value appended to the text file of the same base name.
inline constexpr const char* model_dump_prefix = "dumped_";
void dump_model_xml_and_log_line(const std::shared_ptr<graph::model>& model, const std::string& label,
                                 const char* value);

// The tensor's bytes as base + ".bin" (a dense copy first when it is strided) and its element
// type and shape as base + ".txt". An empty tensor is a general error.
void dump_buffer_to_binary_file(const core::tensor_handle& tensor, const std::string& base_name);

inline constexpr const char* name_list_separator = "\n";
inline constexpr const char* input_list_suffix = "_input.lst";
inline constexpr const char* output_list_suffix = "_outpt.lst";
void write_name_list_file(const std::string& file_name, const std::vector<std::string>& names);
void write_dumped_input_list(const std::string& base_name, const std::vector<std::string>& names);
void write_dumped_output_list(const std::string& base_name, const std::vector<std::string>& names);

}  // namespace inferium::plugin

// One trace line of level L; the pieces are streamed in order only when the line is enabled.
#define INFERIUM_TRACE(L, ...)                                                                  \
  do {                                                                                          \
    if (::inferium::plugin::verbosity_level() >= (L)) {                                         \
      ::inferium::plugin::trace_write_line((L), ::inferium::core::message_parts(__VA_ARGS__));  \
    }                                                                                           \
  } while (false)
