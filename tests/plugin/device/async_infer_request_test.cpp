// The device plugin's asynchronous request: every run starts the inference on the task executor
// and waits for it on the result executor, in that order, unless the inference ran to its end in
// the start, whose wait and completion then stay on the thread that ran it; destruction waits for a
// running stage.
#include "inferium/plugin/async_infer_request.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/host/executor/promise_task.hpp"
#include "tests/support/test_gate.hpp"

namespace inferium::testing {
namespace {

struct journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
};

// Runs each task on a thread of its own and notes its name in the journal first.
class named_executor final : public host::task_executor {
 public:
  named_executor(std::string name, journal& j) : name_(std::move(name)), journal_(j) {}
  // A stage that runs while the executor goes away may still hand it the next stage: join in rounds
  // until no thread is left, taking the list under the lock each time.
  ~named_executor() override {
    for (;;) {
      std::vector<std::thread> running;
      {
        std::lock_guard lock(mutex_);
        running.swap(threads_);
      }
      if (running.empty()) break;
      for (auto& t : running) t.join();
    }
  }
  void run(host::task work) override {
    journal_.add("on " + name_);
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
  }

 private:
  std::string name_;
  journal& journal_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

class recording_request final : public plugin::device_sync_request {
 public:
  explicit recording_request(journal& j, int delay_ms = 0) : journal_(j), delay_ms_(delay_ms) {}
  void start_inference() override { journal_.add("start"); }
  void wait_for_result() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    journal_.add("wait");
    finished = true;
  }
  std::atomic<bool> finished{false};

 private:
  journal& journal_;
  int delay_ms_;
};

TEST(AsyncInferRequest, StartsOnTheTaskExecutorAndWaitsOnTheResultExecutor) {
  journal j;
  auto task = std::make_shared<named_executor>("task", j);
  auto result = std::make_shared<named_executor>("result", j);
  auto callback = std::make_shared<named_executor>("callback", j);
  auto sync = std::make_shared<recording_request>(j);
  {
    plugin::async_infer_request request(sync, task, result, callback);
    EXPECT_EQ(request.result_executor(), result);
    for (int run = 0; run < 2; ++run) {
      request.begin_run();
      request.wait_done();
    }
  }
  std::vector<std::string> stages;
  for (const auto& line : j.lines) {
    if (line != "on callback") stages.push_back(line);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"on task", "start", "on result", "wait", "on task", "start",
                                              "on result", "wait"}));
}

// A request whose inference runs to its end in the start (a device queue that runs each submission
// on the submitting thread); `fail` makes the start throw.
class finished_at_start_request final : public plugin::device_sync_request {
 public:
  finished_at_start_request(journal& j, bool finished, bool fail)
      : journal_(j), finished_(finished), fail_(fail) {}
  void start_inference() override {
    journal_.add("start");
    start_thread = std::this_thread::get_id();
    if (fail_) throw std::runtime_error("the device refused the inference");
  }
  void wait_for_result() override {
    journal_.add("wait");
    wait_thread = std::this_thread::get_id();
  }
  bool ran_to_end_at_start() const override { return finished_ && !fail_; }
  std::thread::id start_thread, wait_thread;

 private:
  journal& journal_;
  bool finished_;
  bool fail_;
};

TEST(AsyncInferRequest, AnInferenceThatEndedInTheStartIsWaitedForAndCompletedOnItsThread) {
  struct run_case {
    bool finished_at_start;
    bool fail;
    std::vector<std::string> stages;
    bool same_thread;  // the wait and the callback ran on the thread of the start
  };
  const std::vector<run_case> cases = {
      {true, false, {"on task", "start", "wait"}, true},
      {false, false, {"on task", "start", "on result", "wait", "on callback"}, false},
      // A failed start reaches the caller through the callback executor, as any failure does.
      {true, true, {"on task", "start", "on callback"}, false},
  };
  for (const run_case& c : cases) {
    journal j;
    auto task = std::make_shared<named_executor>("task", j);
    auto result = std::make_shared<named_executor>("result", j);
    auto callback = std::make_shared<named_executor>("callback", j);
    auto sync = std::make_shared<finished_at_start_request>(j, c.finished_at_start, c.fail);
    std::thread::id callback_thread;
    std::exception_ptr reported;
    {
      plugin::async_infer_request request(sync, task, result, callback);
      request.set_completion_callback([&](std::exception_ptr error) {
        callback_thread = std::this_thread::get_id();
        reported = error;
      });
      request.begin_run();
      if (c.fail) {
        EXPECT_THROW(request.wait_done(), std::runtime_error);
      } else {
        request.wait_done();
      }
    }
    EXPECT_EQ(j.lines, c.stages) << "finished at start " << c.finished_at_start << ", failing " << c.fail;
    EXPECT_EQ(reported != nullptr, c.fail);
    EXPECT_EQ(callback_thread == sync->start_thread, c.same_thread);
    if (!c.fail) EXPECT_EQ(sync->wait_thread == sync->start_thread, c.same_thread);
  }
}

TEST(AsyncInferRequest, DestructionWaitsForARunningStage) {
  journal j;
  auto task = std::make_shared<named_executor>("task", j);
  auto result = std::make_shared<named_executor>("result", j);
  auto sync = std::make_shared<recording_request>(j, 50);
  {
    plugin::async_infer_request request(sync, task, result, nullptr);
    request.begin_run();
  }
  EXPECT_TRUE(sync->finished);
}

// A request whose inference waits at the gate until the test opens it.
class gated_request final : public plugin::device_sync_request {
 public:
  explicit gated_request(test_gate& gate) : gate_(gate) {}
  void start_inference() override { gate_.pass(); }
  void wait_for_result() override {}

 private:
  test_gate& gate_;
};

TEST(AsyncInferRequest, ReleasingAStoppedRequestWaitsForItsRunOnlyUpToTheBound) {
  journal j;
  test_gate gate;
  gate.close();
  auto task = std::make_shared<named_executor>("task", j);
  auto result = std::make_shared<named_executor>("result", j);
  auto kept = std::make_shared<int>(7);
  const std::weak_ptr<int> kept_alive = kept;
  auto sync = std::make_shared<gated_request>(gate);
  const std::weak_ptr<gated_request> request_alive = sync;
  std::shared_ptr<plugin::async_infer_request> request =
      plugin::make_bounded_async_infer_request(std::move(sync), task, result, nullptr, std::move(kept));
  request->begin_run();
  ASSERT_TRUE(gate.wait_reached(std::chrono::seconds(60))) << "the run did not start";
  request->cancel_run();
  const auto start = std::chrono::steady_clock::now();
  request.reset();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::milliseconds(host::cancelled_run_release_limit_ms) + std::chrono::seconds(5))
      << "the release waited for the stopped run without limit";
  EXPECT_GE(waited,
            std::chrono::milliseconds(host::cancelled_run_release_limit_ms) - std::chrono::milliseconds(50));
  // The run goes on with its request and what it reads kept, until it ends.
  EXPECT_FALSE(request_alive.expired());
  EXPECT_FALSE(kept_alive.expired());
  gate.open_it();
  for (int tries = 0; tries < 6000 && (!request_alive.expired() || !kept_alive.expired()); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(request_alive.expired()) << "the request outlives its run";
  EXPECT_TRUE(kept_alive.expired()) << "what the run read outlives it";
  // A run that was not stopped is waited for to its end, as the destructor does.
  auto recorded = std::make_shared<recording_request>(j, 50);
  auto plain = plugin::make_bounded_async_infer_request(recorded, task, result, nullptr, nullptr);
  plain->begin_run();
  plain.reset();
  EXPECT_TRUE(recorded->finished);
}

TEST(AsyncInferRequest, ANullRequestIsRefused) {
  EXPECT_THROW(plugin::async_infer_request(nullptr, nullptr, nullptr, nullptr), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::testing
