#include "inferium/host/executor/promise_task.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace inferium::host {
namespace {

constexpr char busy_message[] = "The request is busy: a run is still in flight";
constexpr char cancelled_message[] = "The request was cancelled and its run has not finished yet";
constexpr char no_request_message[] = "The request of the asynchronous task is missing";
constexpr char no_stages_message[] = "The stage list of the run is empty";
constexpr char no_first_executor_message[] = "The first stage of the run has no executor";
constexpr char empty_step_message[] = "A stage of the run has no step";
constexpr char no_next_executor_message[] = "A later stage of the run has no executor";
constexpr char negative_timeout_message[] = "The wait time must not be negative";

}  // namespace

void inline_executor::run(task work) {
  work();
  work = nullptr;
}

void stream_inline_executor::run(task work) { executor_->execute_on_caller(work); }

// One stage of a run, on whatever thread the stage's executor chose.
struct promise_task::stage_step {
  promise_task* self;
  const task_stage_list* stages;
  std::size_t index;
  std::shared_ptr<task_executor> callback_executor;

  void operator()() {
    std::exception_ptr error;
    const bool last = index + 1 >= stages->size();
    try {
      const task_stage& stage = (*stages)[index];
      INFERIUM_CHECK(static_cast<bool>(stage.step), empty_step_message);
      stage.step();
      if (!last) {
        const task_stage& next = (*stages)[index + 1];
        INFERIUM_CHECK(next.executor != nullptr, no_next_executor_message);
        // From here on the next stage may finish the run at any time: nothing of the task is
        // touched afterwards.
        next.executor->run(stage_step{self, stages, index + 1, std::move(callback_executor)});
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (last || error) {
      promise_task* task = self;
      if (callback_executor) {
        try {
          callback_executor->run([task, error] { task->finish_step(error); });
          return;
        } catch (...) {
          // The callback executor refused the final step: it runs here so the run still ends.
          if (!error) error = std::current_exception();
        }
      }
      task->finish_step(error);
    }
  }
};

promise_task::promise_task(std::shared_ptr<blocking_request> request,
                           std::shared_ptr<task_executor> work_executor,
                           std::shared_ptr<task_executor> callback_executor)
    : request_(std::move(request)),
      task_executor_(std::move(work_executor)),
      callback_executor_(std::move(callback_executor)) {
  // A task built without a request has a blocking stage only through a streams executor; its step
  // then reports the missing request instead of calling through a null pointer.
  auto step = [this] {
    INFERIUM_CHECK(request_ != nullptr, no_request_message);
    request_->infer();
  };
  if (task_executor_ && request_) async_stages_ = {{task_executor_, step}};
  if (request_) blocking_stages_ = {{std::make_shared<inline_executor>(), step}};
  if (auto streams = std::dynamic_pointer_cast<streams_executor>(task_executor_)) {
    blocking_stages_ = {{std::make_shared<stream_inline_executor>(streams), step}};
  }
}

promise_task::~promise_task() { halt_and_drain(); }

void promise_task::check_before_run() {
  if (request_) request_->check_before_run();
}

void promise_task::run_to_completion() {
  // The callback is suspended for this run and put back afterwards, also when the run fails.
  struct callback_suspension {
    promise_task& task;
    completion_callback suspended;
    explicit callback_suspension(promise_task& t) : task(t) {
      std::lock_guard<std::mutex> lock(task.mutex_);
      suspended = std::move(task.callback_);
      task.callback_ = nullptr;
    }
    ~callback_suspension() {
      std::lock_guard<std::mutex> lock(task.mutex_);
      task.callback_ = suspended;
    }
  } suspension(*this);
  enter_running_state(&promise_task::run_blocking_stages);
  wait_done();
}

void promise_task::begin_run() { enter_running_state(&promise_task::run_async_stages); }

std::shared_future<void> promise_task::latest_future() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return futures_.empty() ? std::shared_future<void>() : futures_.back();
}

void promise_task::wait_done() {
  std::shared_future<void> future = latest_future();
  if (future.valid()) future.get();
}

bool promise_task::wait_with_timeout(std::int64_t timeout_ms) {
  INFERIUM_CHECK(timeout_ms >= 0, negative_timeout_message);
  std::shared_future<void> future = latest_future();
  if (!future.valid()) return false;
  if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) return false;
  future.get();
  return true;
}

void promise_task::cancel_run() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == busy) state_ = cancelled;
}

void promise_task::set_completion_callback(completion_callback callback) {
  ensure_not_running();
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = std::move(callback);
}

void promise_task::ensure_not_running() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == busy) throw_async_task_state1_error(busy_message);
  if (state_ == cancelled) throw_async_task_state2_error(cancelled_message);
}

void promise_task::halt_and_drain() {
  std::vector<std::shared_future<void>> pending;
  completion_callback dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == stopped) return;
    dropped = std::move(callback_);
    callback_ = nullptr;
    state_ = stopped;
    pending = std::move(futures_);
    futures_.clear();
  }
  for (const std::shared_future<void>& future : pending) {
    if (future.valid()) future.wait();
  }
}

void promise_task::release_bounded(std::unique_ptr<promise_task> task, std::int64_t cancelled_limit_ms,
                                   std::shared_ptr<void> keep) {
  if (!task) return;
  std::vector<std::shared_future<void>> pending;
  completion_callback dropped;
  bool was_cancelled = false;
  {
    std::lock_guard<std::mutex> lock(task->mutex_);
    if (task->state_ != stopped) {
      was_cancelled = task->state_ == promise_task::cancelled;
      dropped = std::move(task->callback_);
      task->callback_ = nullptr;
      task->state_ = stopped;
      // The futures stay with the task: its destructor finds them ended and returns at once.
      pending = task->futures_;
    }
  }
  dropped = nullptr;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(cancelled_limit_ms < 0 ? 0 : cancelled_limit_ms);
  bool ended = true;
  for (const std::shared_future<void>& future : pending) {
    if (!future.valid()) continue;
    if (!was_cancelled) {
      future.wait();
    } else if (future.wait_until(deadline) != std::future_status::ready) {
      ended = false;
      break;
    }
  }
  if (ended) {
    task.reset();
    keep.reset();
    return;
  }
  // The cancelled run goes on: it may still write the request's tensors and call into the task,
  // so both stay alive until it has ended. Its end is the last thing the run does with the task
  // (the final step touches nothing of it after fulfilling the promise).
  struct late_release {
    std::unique_ptr<promise_task> task;
    std::shared_ptr<void> keep;
    std::vector<std::shared_future<void>> pending;
    void wait_and_release() {
      for (const std::shared_future<void>& future : pending) {
        if (future.valid()) future.wait();
      }
      task.reset();
      keep.reset();
    }
  };
  auto late =
      std::make_shared<late_release>(late_release{std::move(task), std::move(keep), std::move(pending)});
  try {
    std::thread([late] { late->wait_and_release(); }).detach();
  } catch (const std::system_error&) {
    // No thread to leave it to: the run is waited for here, as the destructor would.
    late->wait_and_release();
  }
}

std::shared_ptr<promise_task> promise_task::make_bounded(std::unique_ptr<promise_task> task,
                                                         std::int64_t cancelled_limit_ms,
                                                         std::shared_ptr<void> keep) {
  promise_task* raw = task.release();
  return std::shared_ptr<promise_task>(
      raw, [cancelled_limit_ms, keep = std::move(keep)](promise_task* owned) mutable {
        release_bounded(std::unique_ptr<promise_task>(owned), cancelled_limit_ms, std::move(keep));
      });
}

std::int32_t promise_task::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::size_t promise_task::pending_future_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return futures_.size();
}

void promise_task::run_blocking_stages() { launch_stage_list(blocking_stages_, blocking_callback_executor_); }

void promise_task::run_async_stages() { launch_stage_list(async_stages_, callback_executor_); }

void promise_task::enter_running_state(void (promise_task::*runner)()) {
  check_before_run();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == busy) throw_async_task_state1_error(busy_message);
    // A stopped task is being destroyed: a run would never be waited for.
    if (state_ == cancelled || state_ == stopped) throw_async_task_state2_error(cancelled_message);
    futures_.erase(std::remove_if(futures_.begin(), futures_.end(),
                                  [](const std::shared_future<void>& f) {
                                    return !f.valid() || f.wait_for(std::chrono::milliseconds(0)) ==
                                                             std::future_status::ready;
                                  }),
                   futures_.end());
    promise_ = std::promise<void>();
    futures_.push_back(promise_.get_future().share());
    state_ = busy;
  }
  try {
    (this->*runner)();
  } catch (...) {
    // The run never started: the task is idle again and the run's future reports the error.
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = idle;
    try {
      promise_.set_exception(std::current_exception());
    } catch (const std::future_error&) {
    }
    throw;
  }
}

void promise_task::launch_stage_list(const task_stage_list& stages,
                                     const std::shared_ptr<task_executor>& callback_executor) {
  INFERIUM_CHECK(!stages.empty(), no_stages_message);
  INFERIUM_CHECK(stages.front().executor != nullptr, no_first_executor_message);
  stages.front().executor->run(stage_step{this, &stages, 0, callback_executor});
}

void promise_task::finish_step(std::exception_ptr error) {
  std::promise<void> promise;
  completion_callback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    promise = std::move(promise_);
    state_ = idle;
    callback = std::move(callback_);
    callback_ = nullptr;
  }
  if (callback) {
    try {
      callback(error);
    } catch (...) {
      // A failing callback does not stop the run from ending; the run's own outcome stands.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!callback_) callback_ = std::move(callback);
  }
  if (error) {
    promise.set_exception(error);
  } else {
    promise.set_value();
  }
}

}  // namespace inferium::host
