#pragma once
// Problems of a description found while it is read. Inside the reader they travel as plain
// input_problem texts, so that each enclosing step (a layer, a body) can put its own context in
// front; the reader's entry points turn them into the engine's malformed-model error.

#include <stdexcept>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/host/readers/reader_errors.hpp"

namespace inferium::model_reader {

class input_problem : public std::runtime_error {
 public:
  explicit input_problem(const std::string& text) : std::runtime_error(text) {}
};

// Condition text of the malformed-model errors of this reader.
inline constexpr const char* malformed_condition = "well-formed XML model";

// Runs the step; an input_problem leaves it as the malformed-model error with the same text.
template <typename F>
auto with_malformed_errors(const char* source_path, int line, F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const input_problem& problem) {
    host::throw_reader_malformed(source_path, line, malformed_condition, core::empty_error_context,
                                 problem.what());
  }
}

}  // namespace inferium::model_reader

#define INFERIUM_READER_MALFORMED(...) \
  throw ::inferium::model_reader::input_problem(::inferium::core::message_parts(__VA_ARGS__))
