#include "inferium/host/executor/async_task_errors.hpp"

namespace inferium::host {

void throw_async_task_state1_error(const std::string& text) { throw async_task_state1_error(text); }

void throw_async_task_state2_error(const std::string& text) { throw async_task_state2_error(text); }

}  // namespace inferium::host
