#pragma once
// Recording and running of commands, shared by the command-list entry points and by the entry
// points of later command kinds (kernel launches, image copies, graph executions).

#include "platform/level_zero/runtime_state.hpp"

namespace inferium::platform::ze_host {

// Appends `command` to an open list with its signal event and wait list; gives it the next id
// and, when an id was asked for, the flags that say what updates may change.
ze_result_t append_command(ze_command_list_handle_t list, recorded_command command,
                           ze_event_handle_t signal_event, uint32_t wait_count,
                           ze_event_handle_t* wait_events);

// Runs commands in order on the calling thread: waits for each command's events (or until `stop`
// holds), runs its body and signals its event with the body's result. A command whose body fails,
// or whose wait events carry a failure, fails; the commands after it do not run and signal their
// events with that failure. Returns the first failure, success, or ZE_RESULT_NOT_READY when
// stopped before the end.
ze_result_t run_commands(const std::vector<recorded_command>& commands, const std::function<bool()>& stop);

}  // namespace inferium::platform::ze_host
