#include "inferium/units/host/pipeline_run/command_list_submission.hpp"

#include <level_zero/ze_api.h>

#include <limits>
#include <string>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

namespace {

static_assert(submission_state_format.size() == 32);

constexpr std::string_view created_name = "created";
constexpr std::string_view started_name = "started";
constexpr std::string_view done_name = "done";
constexpr std::string_view invalid_name = "invalid";
static_assert(created_name.size() == 7 && started_name.size() == 7 && done_name.size() == 4 &&
              invalid_name.size() == 7);

constexpr std::string_view running_action = "running the submitted command list";
constexpr std::string_view fence_action = "creating the submission's fence";
constexpr std::string_view execute_action = "executing the command list on the queue";

// A day: the context's task waits for the work however long it takes.
constexpr std::uint32_t context_wait_seconds = 86400;
// How long a submission given up while its work still runs waits for the work to finish.
constexpr std::uint64_t abandon_wait_ns = 5'000'000'000ull;

std::uint64_t nanoseconds_of(std::uint64_t timeout_ms) {
  constexpr std::uint64_t per_ms = 1'000'000;
  // UINT64_MAX would wait without limit; the longest wait stays finite, as the caller asked.
  if (timeout_ms >= (std::numeric_limits<std::uint64_t>::max() - 1) / per_ms) {
    return std::numeric_limits<std::uint64_t>::max() - 1;
  }
  return timeout_ms * per_ms;
}

// Waits on the fence of a list executed on a queue. The fence keeps the outcome of the execution,
// so every wait after the work has finished gives the same status.
class fence_waiter final : public submission_waiter {
 public:
  fence_waiter(ze_fence_handle_t fence, std::shared_ptr<const void> keep_alive)
      : fence_(fence), keep_alive_(std::move(keep_alive)) {}

  ~fence_waiter() override {
    // The work may still use what keep_alive_ holds: it gets a while to finish, and when it runs
    // on past that (a list that waits for something that never comes) what it uses is kept for
    // good rather than freed under it.
    if (!finished_.load() && zeFenceHostSynchronize(fence_, abandon_wait_ns) == ZE_RESULT_NOT_READY) {
      new std::shared_ptr<const void>(std::move(keep_alive_));
    }
    // The runtime keeps a fence that a queue still signals until the queue is done with it.
    (void)zeFenceDestroy(fence_);
  }

  std::int32_t wait(std::uint64_t timeout_ms) override {
    const ze_result_t result = zeFenceHostSynchronize(fence_, nanoseconds_of(timeout_ms));
    if (result == ZE_RESULT_NOT_READY) {
      return make_unit_status(submission_timeout_status, "the submission's work did not finish in time");
    }
    if (result == ZE_RESULT_SUCCESS) finished_.store(true);
    return status_from_device_result(result, running_action);
  }

 private:
  ze_fence_handle_t fence_;
  std::shared_ptr<const void> keep_alive_;
  // Whether a wait saw the work finish; a failed wait may have been a failure of the wait itself.
  std::atomic<bool> finished_{false};
};

// The waiter of a submission whose start failed: every wait reports that failure (the status is
// made again on the waiting thread, since status messages belong to the thread that made them).
class failed_start_waiter final : public submission_waiter {
 public:
  failed_start_waiter(ze_result_t result, std::string_view action) : result_(result), action_(action) {}
  std::int32_t wait(std::uint64_t) override { return status_from_device_result(result_, action_); }

 private:
  ze_result_t result_;
  std::string_view action_;
};

// A waiter of a submission that has nothing to execute.
class missing_list_waiter final : public submission_waiter {
 public:
  std::int32_t wait(std::uint64_t) override {
    return make_unit_status(-9, "the submission has no queue or no command list to execute");
  }
};

// A waiter of work that was never started.
class unstarted_waiter final : public submission_waiter {
 public:
  std::int32_t wait(std::uint64_t) override {
    return make_unit_status(-11, "the submission was not started");
  }
};

}  // namespace

std::string_view submission_state_name(std::int32_t state) {
  switch (state) {
    case submission_created:
      return created_name;
    case submission_started:
      return started_name;
    case submission_done:
      return done_name;
    default:
      return invalid_name;
  }
}

std::shared_ptr<command_list_submission> make_command_list_submission(
    void* submission_handle, void* command_list, std::shared_ptr<const void> keep_alive) {
  auto submission = std::make_shared<command_list_submission>();
  submission->waiter = std::make_shared<unstarted_waiter>();
  submission->submission_handle = submission_handle;
  submission->command_list = command_list;
  submission->keep_alive = std::move(keep_alive);
  return submission;
}

unit_run_status submission_start(command_list_submission& submission) {
  std::lock_guard<std::mutex> lock(submission.start_mutex);
  if (submission.state.load() != submission_created) return 0;
  auto* queue = static_cast<ze_command_queue_handle_t>(submission.submission_handle);
  auto* list = static_cast<ze_command_list_handle_t>(submission.command_list);
  std::shared_ptr<submission_waiter> waiter;
  if (!queue || !list) {
    waiter = std::make_shared<missing_list_waiter>();
  } else {
    const ze_fence_desc_t desc{ZE_STRUCTURE_TYPE_FENCE_DESC, nullptr, 0};
    ze_fence_handle_t fence = nullptr;
    if (const ze_result_t created = zeFenceCreate(queue, &desc, &fence); created != ZE_RESULT_SUCCESS) {
      waiter = std::make_shared<failed_start_waiter>(created, fence_action);
    } else if (const ze_result_t executed = zeCommandQueueExecuteCommandLists(queue, 1, &list, fence);
               executed != ZE_RESULT_SUCCESS) {
      (void)zeFenceDestroy(fence);
      waiter = std::make_shared<failed_start_waiter>(executed, execute_action);
    } else {
      // From here the queue runs the list's commands: the waiter keeps what they use.
      submission.waiter = std::make_shared<fence_waiter>(fence, std::move(submission.keep_alive));
      submission.state.store(submission_started);
      return 0;
    }
  }
  // A start that executed nothing reports its failure now and in every wait.
  submission.waiter = std::move(waiter);
  submission.state.store(submission_started);
  return submission.waiter->wait(0);
}

unit_run_status submission_wait(command_list_submission& submission, std::uint32_t timeout_seconds) {
  const std::int32_t state = submission.state.load();
  if (state == submission_done) return 0;
  if (state != submission_started) {
    return make_error_status_with(-11, submission_state_format, submission_state_text{state});
  }
  std::shared_ptr<submission_waiter> waiter;
  {
    std::lock_guard<std::mutex> lock(submission.start_mutex);
    waiter = submission.waiter;
  }
  const std::int32_t status = waiter->wait(static_cast<std::uint64_t>(timeout_seconds) * 1000);
  if (status >= 0) {
    submission.state.store(submission_done);
    std::lock_guard<std::mutex> lock(submission.dependants_mutex);
    for (const std::shared_ptr<command_list_submission>& dependant : submission.dependants) {
      if (dependant) dependant->state.store(submission_done);
    }
    submission.dependants.clear();
  }
  return status;
}

unit_run_status context_submit_command_list(unit_context& context,
                                            const std::shared_ptr<command_list_submission>& submission) {
  if (!submission) return make_unit_status(-9, "no submission to hand to the context");
  return context_execute(context, std::make_shared<unit_task>([submission]() -> unit_run_status {
                           (void)submission_start(*submission);
                           return submission_wait(*submission, context_wait_seconds);
                         }));
}

}  // namespace inferium::units
