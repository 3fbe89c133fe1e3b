#pragma once
// The two refusals of the asynchronous task, each its own exception class so that callers can tell
// them apart from every other engine error and from each other: state 1 (the task is busy) and
// state 2 (the task was cancelled).

#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/core/export.hpp"

namespace inferium::host {

class INFERIUM_API async_task_state1_error : public core::general_error {
 public:
  explicit async_task_state1_error(const std::string& text) : core::general_error(text) {}
};

class INFERIUM_API async_task_state2_error : public core::general_error {
 public:
  explicit async_task_state2_error(const std::string& text) : core::general_error(text) {}
};

[[noreturn]] INFERIUM_API void throw_async_task_state1_error(const std::string& text);
[[noreturn]] INFERIUM_API void throw_async_task_state2_error(const std::string& text);

}  // namespace inferium::host
