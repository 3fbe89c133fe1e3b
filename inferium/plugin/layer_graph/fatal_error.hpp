#pragma once
// The process-ending report of the layer-graph code: reserved for states that the code treats as
// impossible (a vertex that is not in its graph, a typed attribute that is missing or stored twice).

namespace inferium::transformations {

// Writes "<file>:<line>: <condition>: <message>." as one line to the standard error stream,
// flushes it and ends the process at once (no exception, no unwinding).
[[noreturn]] void fatal_error_at(const char* condition, int line, const char* file, const char* message);

}  // namespace inferium::transformations

// Fatal site with the caller's own file and line.
#define INFERIUM_FATAL(condition, message) \
  ::inferium::transformations::fatal_error_at((condition), __LINE__, __FILE__, (message))
