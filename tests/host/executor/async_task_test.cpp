#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "inferium/host/executor/cpu_streams_executor.hpp"
#include "inferium/host/executor/promise_task.hpp"

namespace inferium::host {
namespace {

using namespace std::chrono_literals;

// A request whose run can be held at a gate, can fail, and records the thread it ran on.
class scripted_request : public blocking_request {
 public:
  void infer() override {
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    thread_ = std::this_thread::get_id();
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    ++runs_;
    if (fail_) throw std::runtime_error("request failed");
  }
  void check_before_run() override {
    if (refuse_) throw std::logic_error("not ready");
  }
  void close_gate() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    started_ = false;
  }
  void open_gate() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_started() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return started_; });
  }
  int runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }
  std::thread::id thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }
  std::atomic<bool> fail_{false};
  std::atomic<bool> refuse_{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  bool started_ = false;
  int runs_ = 0;
  std::thread::id thread_;
};

std::shared_ptr<cpu_streams_executor> worker_executor() {
  return std::make_shared<cpu_streams_executor>(
      executor_config("request", 1, 0, core_type_any, false, false));
}

struct fixture {
  std::shared_ptr<scripted_request> request = std::make_shared<scripted_request>();
  std::shared_ptr<cpu_streams_executor> executor = worker_executor();
  promise_task task{request, executor, nullptr};
};

TEST(PromiseTask, WaitingOnATaskThatNeverRan) {
  fixture f;
  f.task.wait_done();
  EXPECT_FALSE(f.task.wait_with_timeout(0));
  EXPECT_THROW(f.task.wait_with_timeout(-1), core::check_failure_error);
  EXPECT_EQ(f.task.state(), promise_task::idle);
}

TEST(PromiseTask, BusyTaskRefusesStartsAndChanges) {
  fixture f;
  int callbacks = 0;
  f.task.set_completion_callback([&callbacks](std::exception_ptr) { ++callbacks; });
  f.request->close_gate();
  f.task.begin_run();
  ASSERT_TRUE(f.request->wait_started());
  EXPECT_EQ(f.task.state(), promise_task::busy);
  EXPECT_THROW(f.task.begin_run(), async_task_state1_error);
  EXPECT_THROW(f.task.set_completion_callback(nullptr), async_task_state1_error);
  EXPECT_THROW(f.task.ensure_not_running(), async_task_state1_error);
  EXPECT_THROW(f.task.run_to_completion(), async_task_state1_error);
  EXPECT_FALSE(f.task.wait_with_timeout(0));
  f.request->open_gate();
  f.task.wait_done();
  EXPECT_TRUE(f.task.wait_with_timeout(0));
  EXPECT_EQ(f.request->runs(), 1);
  EXPECT_EQ(f.task.state(), promise_task::idle);
  // The callback stayed in place through the refused run_to_completion.
  EXPECT_EQ(callbacks, 1);
  EXPECT_NE(f.request->thread(), std::this_thread::get_id());
}

TEST(PromiseTask, CancelledTaskRefusesUntilItsRunEnds) {
  fixture f;
  f.task.cancel_run();
  EXPECT_EQ(f.task.state(), promise_task::idle);
  f.request->close_gate();
  f.task.begin_run();
  ASSERT_TRUE(f.request->wait_started());
  f.task.cancel_run();
  EXPECT_EQ(f.task.state(), promise_task::cancelled);
  EXPECT_THROW(f.task.begin_run(), async_task_state2_error);
  EXPECT_THROW(f.task.ensure_not_running(), async_task_state2_error);
  f.request->open_gate();
  f.task.wait_done();  // the cancelled run still ran to its end
  EXPECT_EQ(f.task.state(), promise_task::idle);
  f.task.begin_run();
  f.task.wait_done();
  EXPECT_EQ(f.request->runs(), 2);
}

// Stages of its own: records the order and can make one stage fail.
class staged_task : public promise_task {
 public:
  staged_task(std::vector<int>& order, int failing, std::shared_ptr<task_executor> executor)
      : promise_task(nullptr, nullptr, nullptr) {
    for (int i = 0; i < 3; ++i) {
      async_stages_.push_back({executor, [&order, i, failing] {
                                 order.push_back(i);
                                 if (i == failing) throw std::runtime_error("stage " + std::to_string(i));
                               }});
    }
  }
  ~staged_task() override { halt_and_drain(); }
  task_stage_list& stages() { return async_stages_; }
};

TEST(PromiseTask, FailingStageEndsTheRun) {
  std::vector<int> order;
  staged_task task(order, 1, std::make_shared<inline_executor>());
  std::exception_ptr seen;
  task.set_completion_callback([&seen](std::exception_ptr e) { seen = e; });
  task.begin_run();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  ASSERT_TRUE(seen);
  EXPECT_THROW(std::rethrow_exception(seen), std::runtime_error);
  EXPECT_THROW(task.wait_done(), std::runtime_error);
  EXPECT_EQ(task.state(), promise_task::idle);

  order.clear();
  staged_task fine(order, -1, worker_executor());
  fine.begin_run();
  fine.wait_done();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(PromiseTask, BrokenStageListsReportThroughTheirPath) {
  std::vector<int> order;
  {
    // A later stage without an executor or without a step fails inside the run.
    staged_task task(order, -1, std::make_shared<inline_executor>());
    task.stages()[2].executor = nullptr;
    task.begin_run();
    EXPECT_THROW(task.wait_done(), core::check_failure_error);
    task.stages()[2] = {std::make_shared<inline_executor>(), nullptr};
    task.begin_run();
    EXPECT_THROW(task.wait_done(), core::check_failure_error);
    EXPECT_EQ(task.state(), promise_task::idle);
  }
  {
    // A first stage without an executor fails the start; the task stays usable and the run's
    // future carries the error.
    staged_task task(order, -1, nullptr);
    EXPECT_THROW(task.begin_run(), core::check_failure_error);
    EXPECT_EQ(task.state(), promise_task::idle);
    EXPECT_THROW(task.wait_done(), core::check_failure_error);
    task.stages()[0].executor = std::make_shared<inline_executor>();
    task.stages()[1].executor = std::make_shared<inline_executor>();
    task.stages()[2].executor = std::make_shared<inline_executor>();
    task.begin_run();
    task.wait_done();
  }
  {
    // No request and no executor: both stage lists are empty.
    promise_task empty(nullptr, nullptr, nullptr);
    EXPECT_THROW(empty.begin_run(), core::check_failure_error);
    EXPECT_THROW(empty.run_to_completion(), core::check_failure_error);
    EXPECT_EQ(empty.state(), promise_task::idle);
  }
  {
    // No request but a streams executor: the blocking stage reports the missing request.
    promise_task no_request(nullptr, worker_executor(), nullptr);
    EXPECT_THROW(no_request.run_to_completion(), core::check_failure_error);
  }
}

TEST(PromiseTask, RefusedCheckChangesNothing) {
  fixture f;
  f.request->refuse_ = true;
  EXPECT_THROW(f.task.begin_run(), std::logic_error);
  EXPECT_EQ(f.task.state(), promise_task::idle);
  EXPECT_EQ(f.task.pending_future_count(), 0u);
  EXPECT_EQ(f.request->runs(), 0);
}

TEST(PromiseTask, CallbackRestoreRules) {
  fixture f;
  std::vector<std::string> calls;
  completion_callback second = [&calls](std::exception_ptr) { calls.push_back("second"); };
  f.task.set_completion_callback([&](std::exception_ptr) {
    calls.push_back("first");
    f.task.set_completion_callback(second);
  });
  f.task.begin_run();
  f.task.wait_done();
  f.task.begin_run();
  f.task.wait_done();
  // A callback that sets no new one is put back after its call.
  f.task.begin_run();
  f.task.wait_done();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "second"}));

  // A failing callback neither stops the run's end nor replaces its outcome.
  f.task.set_completion_callback([](std::exception_ptr) { throw std::runtime_error("callback"); });
  f.task.begin_run();
  f.task.wait_done();
  EXPECT_EQ(f.task.state(), promise_task::idle);
}

TEST(PromiseTask, RunToCompletionSkipsTheCallbackAndPutsItBack) {
  fixture f;
  int callbacks = 0;
  f.task.set_completion_callback([&callbacks](std::exception_ptr) { ++callbacks; });
  f.task.run_to_completion();
  // The blocking list runs the request on the calling thread, inside its stream.
  EXPECT_EQ(f.request->thread(), std::this_thread::get_id());
  f.request->fail_ = true;
  EXPECT_THROW(f.task.run_to_completion(), std::runtime_error);
  EXPECT_EQ(callbacks, 0);
  f.task.begin_run();
  EXPECT_THROW(f.task.wait_done(), std::runtime_error);
  EXPECT_EQ(callbacks, 1);
}

TEST(PromiseTask, CallbackRunsOnTheCallbackExecutor) {
  auto request = std::make_shared<scripted_request>();
  auto callbacks = worker_executor();
  std::thread::id callback_thread;
  promise_task task(request, std::make_shared<inline_executor>(), callbacks);
  task.set_completion_callback([&](std::exception_ptr) { callback_thread = std::this_thread::get_id(); });
  task.begin_run();
  task.wait_done();
  EXPECT_EQ(request->thread(), std::this_thread::get_id());
  EXPECT_NE(callback_thread, std::this_thread::get_id());
  EXPECT_NE(callback_thread, std::thread::id());
}

TEST(PromiseTask, FinishedFuturesArePrunedAtEachStart) {
  fixture f;
  for (int i = 0; i < 50; ++i) {
    f.task.begin_run();
    f.task.wait_done();
    EXPECT_EQ(f.task.pending_future_count(), 1u);
  }
  EXPECT_EQ(f.request->runs(), 50);
}

TEST(PromiseTask, StoppedTaskRefusesNewRuns) {
  fixture f;
  f.task.halt_and_drain();
  EXPECT_EQ(f.task.state(), promise_task::stopped);
  EXPECT_THROW(f.task.begin_run(), async_task_state2_error);
  EXPECT_THROW(f.task.run_to_completion(), async_task_state2_error);
  EXPECT_EQ(f.request->runs(), 0);
  f.task.ensure_not_running();  // stopped is not running
}

TEST(PromiseTask, DestroyingABusyTaskWaitsForItsRun) {
  auto request = std::make_shared<scripted_request>();
  auto executor = worker_executor();
  auto task = std::make_unique<promise_task>(request, executor, nullptr);
  request->close_gate();
  task->begin_run();
  ASSERT_TRUE(request->wait_started());
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    task.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(destroyed.load());
  request->open_gate();
  destroyer.join();
  EXPECT_EQ(request->runs(), 1);
}

// A request that writes its own buffer once the shared gate opens: a write after the task that
// runs it was released, if the run goes on that long.
class late_writing_request : public blocking_request {
 public:
  struct gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool started = false;
  };
  explicit late_writing_request(std::shared_ptr<gate> g) : gate_(std::move(g)), buffer_(4096, 0) {}
  void infer() override {
    {
      std::unique_lock<std::mutex> lock(gate_->mutex);
      gate_->started = true;
      gate_->changed.notify_all();
      gate_->changed.wait(lock, [this] { return gate_->open; });
    }
    for (std::size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = static_cast<std::uint8_t>(i);
  }

 private:
  std::shared_ptr<gate> gate_;
  std::vector<std::uint8_t> buffer_;
};

void open_gate(late_writing_request::gate& g) {
  std::lock_guard<std::mutex> lock(g.mutex);
  g.open = true;
  g.changed.notify_all();
}

bool released_within(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b,
                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!(a.expired() && b.expired())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Dropping the last owner of a bounded task: a cancelled run is waited for up to the limit, then
// left to end with the task, its request and the kept resources alive until it has; a run that
// ends in time, or one that was not cancelled, is waited for to its end.
TEST(PromiseTask, BoundedReleaseWaitsForACancelledRunOnlyUpToItsLimit) {
  struct row {
    const char* name;
    bool cancel;
    std::int64_t limit_ms;
    // When the gate opens, counted from the drop; negative: only after the drop has returned.
    std::int64_t open_after_ms;
    bool drop_returns_before_the_run_ends;
  };
  const row rows[] = {
      {"cancelled, never ends within the limit", true, 50, -1, true},
      {"cancelled, ends within the limit", true, 5000, 30, false},
      {"not cancelled", false, 10, 100, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto g = std::make_shared<late_writing_request::gate>();
    auto request = std::make_shared<late_writing_request>(g);
    auto keep = std::make_shared<int>(7);
    const std::weak_ptr<void> request_alive = request, keep_alive = keep;
    auto executor = worker_executor();
    std::shared_ptr<promise_task> task = promise_task::make_bounded(
        std::make_unique<promise_task>(request, executor, nullptr), r.limit_ms, keep);
    request.reset();
    keep.reset();
    task->begin_run();
    {
      std::unique_lock<std::mutex> lock(g->mutex);
      ASSERT_TRUE(g->changed.wait_for(lock, 10s, [&] { return g->started; }));
    }
    if (r.cancel) task->cancel_run();
    std::thread opener;
    if (r.open_after_ms >= 0) {
      opener = std::thread([g, after = r.open_after_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        open_gate(*g);
      });
    }
    const auto before = std::chrono::steady_clock::now();
    task.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    if (r.drop_returns_before_the_run_ends) {
      EXPECT_GE(took, std::chrono::milliseconds(r.limit_ms));
      EXPECT_LT(took, 5s);
      // The run still holds what it writes into; it writes after the drop and only then lets go.
      EXPECT_FALSE(request_alive.expired());
      EXPECT_FALSE(keep_alive.expired());
      open_gate(*g);
      EXPECT_TRUE(released_within(request_alive, keep_alive, 10s));
    } else {
      EXPECT_GE(took, std::chrono::milliseconds(r.open_after_ms / 2));
      EXPECT_TRUE(request_alive.expired());
      EXPECT_TRUE(keep_alive.expired());
    }
    if (opener.joinable()) opener.join();
  }
}

}  // namespace
}  // namespace inferium::host
