#pragma once
// Submissions of recorded command lists: a submission starts the list's work, can be waited for,
// and is handed to a context, whose task waits for it (starting it first when nobody has). States:
// 0 created, 1 started (can be waited for), 2 done; any other value cannot be waited for.
// Stand-in for a device submission: on the host the recorded list runs on a thread of its own
// instead of a Level Zero command queue, and the device's submission handle is kept but not used.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::int32_t submission_created = 0;
inline constexpr std::int32_t submission_started = 1;
inline constexpr std::int32_t submission_done = 2;

// What waits for a submission's work.
class submission_waiter {
 public:
  virtual ~submission_waiter() = default;
  // The work's status once it has finished within the timeout; a negative status when it has not
  // (or was never started).
  virtual std::int32_t wait(std::uint64_t timeout_ms) = 0;
};

struct command_list_submission {
  std::shared_ptr<submission_waiter> waiter;
  std::atomic<std::int32_t> state{submission_created};
  std::mutex dependants_mutex;
  std::vector<std::shared_ptr<command_list_submission>> dependants;
  void* submission_handle = nullptr;
  // Runs the recorded list once; it keeps what the list belongs to alive.
  std::function<std::int32_t()> run_list;
};

// A submission of the command list, built with the device's submission handle; `run_list` runs the
// recorded commands.
std::shared_ptr<command_list_submission> make_command_list_submission(void* submission_handle,
                                                                      std::function<std::int32_t()> run_list);
// Starts the work of a created submission on a thread of its own; a started or finished one is
// left as it is. Always 0.
unit_run_status submission_start(command_list_submission& submission);
// State 2: 0. State 1: waits up to timeout seconds; a status that is not negative marks the
// submission and its dependants done. Any other state: -11 naming the state.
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
