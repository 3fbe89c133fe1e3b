#pragma once
// Asynchronous run of a synchronous request: a list of stages, each an executor and a step, run one
// after the other; a final step records the outcome in a promise, calls the completion callback and
// makes the task idle again. Callers wait on shared futures of that promise.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/host/executor/async_task_errors.hpp"
#include "inferium/host/executor/streams_executor.hpp"
#include "inferium/host/executor/task_executor.hpp"

namespace inferium::host {

// The busy and cancelled refusals are the operation layer's task-state errors.
using host::async_task_state1_error;
using host::async_task_state2_error;
using host::throw_async_task_state1_error;
using host::throw_async_task_state2_error;

// Runs the task at once on the calling thread.
class INFERIUM_API inline_executor : public task_executor {
 public:
  void run(task work) override;
};

// Runs the task on the calling thread inside its stream of a streams executor.
class INFERIUM_API stream_inline_executor : public task_executor {
 public:
  explicit stream_inline_executor(std::shared_ptr<streams_executor> executor)
      : executor_(std::move(executor)) {}
  void run(task work) override;

 private:
  std::shared_ptr<streams_executor> executor_;
};

// A request that works synchronously on the calling thread.
class INFERIUM_API blocking_request {
 public:
  virtual ~blocking_request() = default;
  // Performs one request.
  virtual void infer() = 0;
  // Checks made before a run starts; an error ends the start before any state change.
  virtual void check_before_run() {}
};

struct INFERIUM_API task_stage {
  std::shared_ptr<task_executor> executor;
  task step;
};
using task_stage_list = std::vector<task_stage>;

// Called with the run's error, or an empty pointer on success.
using completion_callback = std::function<void(std::exception_ptr)>;

// How long the release of a task waits for a run that was cancelled, in milliseconds, before it
// leaves the run to end on its own.
inline constexpr std::int64_t cancelled_run_release_limit_ms = 5000;

class INFERIUM_API promise_task {
 public:
  enum state_code : std::int32_t { idle = 0, busy = 1, cancelled = 2, stopped = 3 };

  // Each pointer may be null. The asynchronous list runs the request on the task executor; the
  // blocking list runs it on the calling thread (inside its stream when the task executor is a
  // streams executor).
  promise_task(std::shared_ptr<blocking_request> request, std::shared_ptr<task_executor> work_executor,
               std::shared_ptr<task_executor> callback_executor);
  virtual ~promise_task();
  promise_task(const promise_task&) = delete;
  promise_task& operator=(const promise_task&) = delete;

  // Runs the blocking stage list and waits; the completion callback is not called.
  virtual void run_to_completion();
  // Checks of the request before a run.
  virtual void check_before_run();
  // Starts an asynchronous run; returns once the first stage was handed to its executor.
  virtual void begin_run();
  // Waits for the latest run and rethrows its error.
  virtual void wait_done();
  // Waits up to `timeout_ms`; true when the latest run has finished (its error is rethrown).
  virtual bool wait_with_timeout(std::int64_t timeout_ms);
  // Marks a busy task cancelled; the running stages go on.
  virtual void cancel_run();
  virtual void set_completion_callback(completion_callback callback);

  // Busy and cancelled tasks refuse changes.
  void ensure_not_running();
  // Stops the task: drops the callback and waits for every pending run. Called by the destructor,
  // and first by the destructor of a subclass that installs stages of its own.
  void halt_and_drain();

  std::int32_t state() const;
  std::size_t pending_future_count() const;

  // Releases a task that runs only stages of its own (the base class's stages over the request):
  // stops it as the destructor does, but a cancelled run is waited for `cancelled_limit_ms` at
  // most. A run that has not ended by then goes on with what it uses kept alive: the task, its
  // request and `keep` are released by a thread of their own once the run has ended, never under
  // it. Runs that were not cancelled are waited for to their end, as by the destructor.
  static void release_bounded(std::unique_ptr<promise_task> task, std::int64_t cancelled_limit_ms,
                              std::shared_ptr<void> keep);
  // A shared task whose last owner releases it through release_bounded.
  static std::shared_ptr<promise_task> make_bounded(std::unique_ptr<promise_task> task,
                                                    std::int64_t cancelled_limit_ms,
                                                    std::shared_ptr<void> keep);

 protected:
  virtual void run_blocking_stages();
  virtual void run_async_stages();

  task_stage_list async_stages_;
  task_stage_list blocking_stages_;

 private:
  struct stage_step;
  void enter_running_state(void (promise_task::*runner)());
  void launch_stage_list(const task_stage_list& stages,
                         const std::shared_ptr<task_executor>& callback_executor);
  void finish_step(std::exception_ptr error);
  std::shared_future<void> latest_future() const;

  std::int32_t state_ = idle;
  std::vector<std::shared_future<void>> futures_;
  std::promise<void> promise_;
  std::shared_ptr<blocking_request> request_;
  std::shared_ptr<task_executor> task_executor_;
  std::shared_ptr<task_executor> callback_executor_;
  std::shared_ptr<task_executor> blocking_callback_executor_;
  mutable std::mutex mutex_;
  completion_callback callback_;
};

}  // namespace inferium::host
