#pragma once
// Submissions of recorded command lists: a submission executes a closed Level Zero command list on
// the device's command queue (the submission handle of the device's GPU handles), can be waited
// for with a time-out, and is handed to a context, whose task waits for it (starting it first when
// nobody has). States: 0 created, 1 started (can be waited for), 2 done; any other value cannot be
// waited for. Starting executes the list with a fence of its own; waiting waits on that fence, so a
// wait that runs out of time leaves the work running and can be repeated.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::int32_t submission_created = 0;
inline constexpr std::int32_t submission_started = 1;
inline constexpr std::int32_t submission_done = 2;

// The status of a wait that ran out of time before the work finished.
inline constexpr unit_run_status submission_timeout_status = -10;

// What waits for a submission's work.
class submission_waiter {
 public:
  virtual ~submission_waiter() = default;
  // The work's status once it has finished within the timeout (0, or the device's failure through
  // status_from_device_result); a negative status when it has not (or was never started).
  virtual std::int32_t wait(std::uint64_t timeout_ms) = 0;
};

struct command_list_submission {
  std::shared_ptr<submission_waiter> waiter;
  std::atomic<std::int32_t> state{submission_created};
  std::mutex dependants_mutex;
  std::vector<std::shared_ptr<command_list_submission>> dependants;
  // The queue (ze_command_queue_handle_t) and the closed list (ze_command_list_handle_t).
  void* submission_handle = nullptr;
  void* command_list = nullptr;
  // What the list's commands use (the memory they read and write, the objects that own the list);
  // kept until the executed work has finished.
  std::shared_ptr<const void> keep_alive;
  // Serialises starting against reading the waiter.
  std::mutex start_mutex;
};

// A submission of the closed command list on the queue that `submission_handle` names; `keep_alive`
// stays alive until the work has finished.
std::shared_ptr<command_list_submission> make_command_list_submission(
    void* submission_handle, void* command_list, std::shared_ptr<const void> keep_alive = {});
// Executes the list of a created submission on its queue with a fence of its own and marks it
// started; a started or finished one is left as it is (0). A failure to execute is the status, and
// the submission's waits report it.
unit_run_status submission_start(command_list_submission& submission);
// State 2: 0. State 1: waits up to timeout seconds on the submission's fence; a status that is
// not negative marks the submission and its dependants done. Any other state: -11 naming the state.
unit_run_status submission_wait(command_list_submission& submission, std::uint32_t timeout_seconds);
// Hands the submission to the context; the context's task waits for it (starting it if needed),
// and its status is the status the context reports.
unit_run_status context_submit_command_list(unit_context& context,
                                            const std::shared_ptr<command_list_submission>& submission);

// A submission state as its name is printed.
struct submission_state_text {
  std::int32_t state;
};
std::string_view submission_state_name(std::int32_t state);

inline constexpr std::string_view submission_state_format = "submission {} can not be awaited";

}  // namespace inferium::units

template <>
struct fmt::formatter<inferium::units::submission_state_text> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(inferium::units::submission_state_text state, Context& context) const {
    return fmt::formatter<std::string_view>::format(inferium::units::submission_state_name(state.state),
                                                    context);
  }
};
