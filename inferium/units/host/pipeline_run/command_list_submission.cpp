#include "inferium/units/host/pipeline_run/command_list_submission.hpp"

#include <chrono>
#include <exception>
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

// The status of work done on a thread of its own, with the text of a failure.
struct work_outcome {
  std::int32_t status = 0;
  std::string text;
};

// Waits for the future of work started on a thread of its own.
class future_waiter final : public submission_waiter {
 public:
  explicit future_waiter(std::shared_future<work_outcome> result) : result_(std::move(result)) {}
  std::int32_t wait(std::uint64_t timeout_ms) override {
    if (result_.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
      return make_unit_status(-10, "the submission's work did not finish in time");
    }
    // Status messages belong to the thread that made them: a failure of the work is made again
    // here, with the worker's text, for the waiting thread.
    const work_outcome& outcome = result_.get();
    if (outcome.status < 0)
      return make_error_status(outcome.status, "the submitted work failed: {}", outcome.text);
    return outcome.status;
  }

 private:
  std::shared_future<work_outcome> result_;
};

// A waiter of work that was never started.
class unstarted_waiter final : public submission_waiter {
 public:
  std::int32_t wait(std::uint64_t) override {
    return make_unit_status(-11, "the submission was not started");
  }
};

// A day: the context's task waits for the work however long it takes.
constexpr std::uint32_t context_wait_seconds = 86400;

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
    void* submission_handle, std::function<std::int32_t()> run_list) {
  auto submission = std::make_shared<command_list_submission>();
  submission->waiter = std::make_shared<unstarted_waiter>();
  submission->submission_handle = submission_handle;
  submission->run_list = std::move(run_list);
  return submission;
}

unit_run_status submission_start(command_list_submission& submission) {
  std::int32_t expected = submission_created;
  if (!submission.state.compare_exchange_strong(expected, submission_started)) return 0;
  std::function<std::int32_t()> work = submission.run_list;
  std::shared_future<work_outcome> result = std::async(std::launch::async, [work]() -> work_outcome {
                                              work_outcome outcome;
                                              try {
                                                outcome.status = work ? work() : 0;
                                              } catch (const std::exception& error) {
                                                outcome.status = make_unit_status(-8, error.what());
                                              }
                                              if (outcome.status < 0)
                                                outcome.text = unit_status_to_text(outcome.status);
                                              return outcome;
                                            }).share();
  submission.waiter = std::make_shared<future_waiter>(std::move(result));
  return 0;
}

unit_run_status submission_wait(command_list_submission& submission, std::uint32_t timeout_seconds) {
  const std::int32_t state = submission.state.load();
  if (state == submission_done) return 0;
  if (state != submission_started) {
    return make_error_status_with(-11, submission_state_format, submission_state_text{state});
  }
  const std::int32_t status = submission.waiter->wait(static_cast<std::uint64_t>(timeout_seconds) * 1000);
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
