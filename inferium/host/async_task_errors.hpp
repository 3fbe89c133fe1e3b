#pragma once
// The two refusals of an asynchronous task: a run is in flight (state 1), or the task was
// cancelled and its run has not finished yet (state 2).

#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::host {

class async_task_state1_error : public core::general_error {
 public:
  explicit async_task_state1_error(const std::string& text) : core::general_error(text) {}
};

class async_task_state2_error : public core::general_error {
 public:
  explicit async_task_state2_error(const std::string& text) : core::general_error(text) {}
};

[[noreturn]] void throw_async_task_state1_error(const std::string& message);
[[noreturn]] void throw_async_task_state2_error(const std::string& message);

}  // namespace inferium::host
