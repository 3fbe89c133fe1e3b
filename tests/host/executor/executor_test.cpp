/*
 * Runs the streams executor with real threads and checks where tasks run, in which order, how
 * failures come back, and when threads and processors are taken and released. Tests that only need
 * a number of workers use a fixed topology of eight main cores, while the two that need real
 * processors use the process's own and skip when too few are free. Tasks that must overlap meet at
 * a rendezvous. Plain variables written by tasks are read only after a blocking call, a join or a
 * future has ordered the write before the read.
 */
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "inferium/host/executor/cpu_streams_executor.hpp"
#include "inferium/host/topology/thread_affinity.hpp"
#include "tests/support/topology_records.hpp"

namespace inferium::host {
namespace {

using namespace std::chrono_literals;

// Counts arrivals and lets everybody go once `expected` have arrived (or after a time limit, so a
// broken executor fails the test instead of hanging it).
class rendezvous {
 public:
  explicit rendezvous(int expected) : expected_(expected) {}
  bool arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (++arrived_ >= expected_) condition_.notify_all();
    // The predicate looks at the count and not at the notification, so the last arrival does not
    // wait for itself and anyone coming later passes at once.
    return condition_.wait_for(lock, 10s, [this] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  int arrived_ = 0;
  const int expected_;
};

// Eight main cores, whatever processors the test may use: the configurations keep the streams and
// threads the tests ask for, which the process's own topology would cut to its processors (one,
// under `taskset -c 0`).
cpu_topology& eight_main_cores() {
  // Shared by the tests that use it and never used up, because their configurations neither
  // reserve nor pin processors.
  static cpu_topology topology(testing::hybrid_machine(8, 0), 0);
  return topology;
}

// Leaving threads at 0 produces no stream rows for a positive stream count, so such tests get
// plain workers without any placement on cores.
executor_config plain_config(const std::string& name, std::int32_t streams, std::int32_t threads = 0) {
  return executor_config(eight_main_cores(), name, streams, threads, core_type_any, false, false);
}

TEST(CpuStreamsExecutor, EachStreamHasItsOwnWorker) {
  constexpr int streams = 3;
  cpu_streams_executor executor(plain_config("w", streams));
  rendezvous all(streams);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<task> tasks;
  for (int i = 0; i < streams; ++i) {
    tasks.push_back([&] {
      // No task gets past this point until three have started, which takes three threads at once;
      // otherwise one quick worker could run the whole list. The mutex is taken only afterwards,
      // since holding it while waiting would delay the results of the others.
      EXPECT_TRUE(all.arrive_and_wait());
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
  }
  executor.run_and_wait(tasks);
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(streams));
  // The thread that waits for the list must not have run any of it while the workers were there to
  // do so.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// The threads of the process, from /proc/self/task.
int process_thread_count() {
  int count = 0;
  // The directory has one entry for each live thread, including the main thread and those of any
  // library, so a count only means something next to an earlier one.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The stream threads start with the first task: an executor that runs nothing holds none.
TEST(CpuStreamsExecutor, StreamThreadsStartWithTheFirstTask) {
  const int before = process_thread_count();
  cpu_streams_executor executor(plain_config("idle", 3));
  EXPECT_EQ(process_thread_count(), before);
  std::promise<std::thread::id> ran;
  executor.run([&] { ran.set_value(std::this_thread::get_id()); });
  // Waiting for the result makes sure the first task has run before the threads are counted. By
  // then the threads of all three streams must exist, not only the one that took the task.
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
  // At least: a sanitizer's runtime starts a thread of its own with the process's second thread.
  EXPECT_GE(process_thread_count(), before + 3);
}

TEST(CpuStreamsExecutor, DestructionRunsEveryQueuedTask) {
  std::atomic<int> done{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    cpu_streams_executor executor(plain_config("d", 1));
    // Keeps the only worker busy, so that the hundred tasks below are still queued when the
    // release comes and the destructor has real work left.
    executor.run([released] { released.wait(); });
    for (int i = 0; i < 100; ++i) executor.run([&done] { done.fetch_add(1); });
    // Must come before the closing brace: the destructor waits for the queue, and with the worker
    // still blocked it would never return.
    release.set_value();
  }
  EXPECT_EQ(done.load(), 100);
}

TEST(CpuStreamsExecutor, ThrowingTasksDoNotEndTheProcess) {
  // One worker at most, so the queue order makes the last task run after all others.
  for (std::int32_t streams : {0, 1}) {
    cpu_streams_executor executor(plain_config("e", streams));
    std::atomic<int> after{0};
    executor.run([] { throw std::runtime_error("dropped"); });
    // A thrown int is not a std::exception, so an executor that caught only that class would let
    // it end the process.
    executor.execute_on_caller([] { throw 42; });
    executor.run([&after] { after.fetch_add(1); });
    // Serves as the barrier before the count is read: by the time it returns, the tasks queued
    // earlier have run too. The dropped failures must not come out of this call either.
    executor.run_and_wait({[&after] { after.fetch_add(1); }});
    EXPECT_EQ(after.load(), 2) << streams;
  }
}

TEST(CpuStreamsExecutor, RunAndWaitRethrowsTheFirstFailureAfterAllRan) {
  for (std::int32_t streams : {0, 1, 3}) {
    SCOPED_TRACE(streams);
    cpu_streams_executor executor(plain_config("r", streams));
    std::atomic<int> ran{0};
    const std::vector<task> tasks{
        [&ran] { ran.fetch_add(1); },
        [&ran] {
          ran.fetch_add(1);
          throw std::runtime_error("second");
        },
        [&ran] {
          // The delay lets the second task fail first in time as well as in the list, even when
          // three workers run them side by side.
          std::this_thread::sleep_for(5ms);
          ran.fetch_add(1);
          throw std::logic_error("third");
        },
    };
    try {
      executor.run_and_wait(tasks);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "second");
    }
    // The tasks write to this local counter, so the call may only throw after the last of them has
    // ended; a count of 3 shows that the failure did not cut the list short.
    EXPECT_EQ(ran.load(), 3);
    // An empty list has no task whose end could wake the caller, so it has to return at once, and
    // the earlier failure must not come up again.
    executor.run_and_wait({});
  }
}

// Without workers, the outer call runs its queue on the calling thread until it is empty. The task
// submitted from inside is only queued, so it runs after "a end" rather than in the middle of the
// outer task, and "returned" comes last.
TEST(CpuStreamsExecutor, WithoutStreamsTasksRunOnTheCallerInOrder) {
  cpu_streams_executor executor(plain_config("z", 0));
  std::vector<std::string> order;
  const std::thread::id caller = std::this_thread::get_id();
  executor.run([&] {
    order.push_back("a begin");
    executor.run([&] {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      order.push_back("b");
    });
    order.push_back("a end");
  });
  order.push_back("returned");
  EXPECT_EQ(order, (std::vector<std::string>{"a begin", "a end", "b", "returned"}));
}

TEST(CpuStreamsExecutor, ExecuteOnCallerRunsOnTheCallingThread) {
  cpu_streams_executor executor(plain_config("c", 2));
  std::thread::id ran_on;
  executor.execute_on_caller([&ran_on] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

std::int32_t caller_stream_id(cpu_streams_executor& executor) {
  std::int32_t id = -1;
  // The id is read from inside a task because it belongs to the stream of the running thread. A
  // result of -1 would mean that the task did not run.
  executor.execute_on_caller([&] { id = executor.current_stream_id(); });
  return id;
}

TEST(CpuStreamsExecutor, CallerStreamsAreKeptPerThreadAndReusedAfterTheThreadEnds) {
  cpu_streams_executor first(plain_config("f", 0));
  cpu_streams_executor second(plain_config("s", 0));
  // A thread that has run nothing here has no stream yet, and asking for its id answers 0 without
  // making one.
  EXPECT_FALSE(first.thread_is_known());
  EXPECT_EQ(first.current_stream_id(), 0);

  std::int32_t a_first = -1, a_second = -1, x_first = -1;
  std::promise<void> a_ready, a_may_end;
  std::thread a([&] {
    a_first = caller_stream_id(first);
    a_second = caller_stream_id(second);
    // Used alternately, each executor keeps this thread's stream.
    EXPECT_EQ(caller_stream_id(first), a_first);
    EXPECT_EQ(caller_stream_id(second), a_second);
    EXPECT_TRUE(first.thread_is_known());
    a_ready.set_value();
    // Keeps this thread alive until another one has asked for a stream; had it ended, its stream
    // would be free and the ids could be equal.
    a_may_end.get_future().wait();
  });
  a_ready.get_future().wait();
  std::thread([&] { x_first = caller_stream_id(first); }).join();
  EXPECT_NE(x_first, a_first);  // a thread that is still alive keeps its stream
  a_may_end.set_value();
  a.join();
  std::int32_t b_first = -1, b_second = -1;
  std::thread([&] {
    b_first = caller_stream_id(first);
    b_second = caller_stream_id(second);
  }).join();
  // Both earlier users of the first executor have ended, so either of their streams may come back.
  // The second executor had just one, so there the new thread must get exactly that id.
  EXPECT_TRUE(b_first == a_first || b_first == x_first);
  EXPECT_EQ(b_second, a_second);
}

TEST(CpuStreamsExecutor, StreamNumaIndex) {
  struct row {
    std::int32_t id, streams;
    std::size_t nodes, index;
  };
  // Streams fill the nodes in blocks: 4 on 2 nodes make 2 per node, so ids 0 and 1 give node 0 and
  // ids 2 and 3 give node 1. With 3 streams the block is rounded up to 2, which leaves id 2 alone
  // on node 1. Id 4 of 4 starts again at node 0. Without streams the ids go round the nodes: 5 mod
  // 2 is 1 and 6 mod 3 is 0.
  const row rows[] = {{0, 4, 2, 0}, {1, 4, 2, 0}, {2, 4, 2, 1}, {3, 4, 2, 1}, {4, 4, 2, 0},
                      {2, 3, 2, 1}, {1, 3, 2, 0}, {5, 0, 2, 1}, {6, 0, 3, 0}, {7, 1, 1, 0}};
  for (const row& r : rows) {
    EXPECT_EQ(stream_numa_index(r.id, r.streams, r.nodes), r.index)
        << r.id << " " << r.streams << " " << r.nodes;
  }
}

TEST(CpuStreamsExecutor, TaskReleasingTheLastReferenceOnItsOwnWorker) {
  auto executor = std::make_shared<cpu_streams_executor>(plain_config("self", 1));
  std::promise<void> main_released;
  std::promise<void> later_ran;
  std::shared_future<void> released = main_released.get_future().share();
  // The captured copy becomes the last owner, so the executor is destroyed when this task is
  // dropped, on a thread that belongs to it. That thread cannot join itself, and the task queued
  // behind must still run.
  executor->run([keep = executor, released] { released.wait(); });
  executor->run([&later_ran] { later_ran.set_value(); });
  // Has to happen before the worker is released, or the test's own reference could be the last one
  // and the destruction would take place here.
  executor.reset();
  main_released.set_value();
  // The wait has a limit so that a deadlock in the destruction shows up as a failed check.
  EXPECT_EQ(later_ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(CpuStreamsExecutor, StreamsWithATableGetTagsAndAnArenaOfTheRowsConcurrency) {
  executor_config config(eight_main_cores(), "arena", 1, 3, core_type_any, false, false, {}, {5, 6});
  // Fixes the starting point: one row with 3 threads, the number the arena must show later.
  ASSERT_EQ(config.stream_info, (stream_info_table{{1, 1, 3, 0, 0}}));
  cpu_streams_executor executor(config);
  int concurrency = 0;
  std::vector<std::int32_t> tags;
  executor.run_and_wait({[&] {
    // Both values belong to the stream that runs the task, so they have to be read inside it.
    concurrency = oneapi::tbb::this_task_arena::max_concurrency();
    tags = executor.current_stream_tags();
  }});
  EXPECT_EQ(concurrency, 3);
  EXPECT_EQ(tags, (std::vector<std::int32_t>{5, 6}));
}

TEST(CpuStreamsExecutor, PinnedStreamsRunOnTheirProcessors) {
  // Uses the topology of the process itself, since threads can only be bound to processors that
  // exist.
  executor_config config("pin", 2, 2, core_type_main, false, true);
  if (config.stream_processors.size() != 2 || config.stream_processors[1].size() != 2) {
    GTEST_SKIP() << "needs four free main cores";
  }
  cpu_streams_executor executor(config);
  rendezvous both(2);
  std::mutex mutex;
  std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>> seen;
  auto probe = [&] {
    // Makes the two probes run at the same time, one on each stream; a single worker could
    // otherwise take both.
    EXPECT_TRUE(both.arrive_and_wait());
    std::lock_guard<std::mutex> lock(mutex);
    seen.emplace_back(executor.current_stream_id(), thread_affinity_processors());
  };
  executor.run_and_wait({probe, probe});
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [id, processors] : seen) {
    // The remainder picks the processor list of the stream. A list has two entries, one per
    // thread, but the stream's own thread is bound to the first alone.
    EXPECT_EQ(processors, (std::vector<std::int32_t>{config.stream_processors[id % 2][0]})) << id;
  }
}

TEST(CpuStreamsExecutor, EndedStreamsGiveTheirProcessorsBackUnlessMarked) {
  cpu_topology& topology = cpu_topology_instance();
  const std::int32_t free_before = topology.copy_type_table().at(0)[type_column::all];
  // One processor gets reserved below, and the table has no rows when none is free, so a second
  // one is needed for the counts to be readable.
  if (free_before < 2) GTEST_SKIP() << "needs two free processors";
  for (const std::string& name : {std::string("plain"), std::string("x") + streams_keep_processors_marker}) {
    SCOPED_TRACE(name);
    // Read again in each round, so that the second name is judged by what the first one left.
    const std::int32_t before = topology.copy_type_table().at(0)[type_column::all];
    const executor_config config(name, 1, 1, core_type_main, true, false);
    ASSERT_EQ(config.stream_processors.size(), 1u);
    {
      cpu_streams_executor executor(config);
      // The reservation was made by the configuration, and starting the executor must not take a
      // second processor.
      EXPECT_EQ(topology.copy_type_table().at(0)[type_column::all], before - 1);
      executor.run_and_wait({[] {}});
    }
    const bool marked = name != "plain";
    EXPECT_EQ(topology.copy_type_table().at(0)[type_column::all], marked ? before - 1 : before);
    // Needed after the marked name, whose processor stays taken when its streams end; the process
    // topology would otherwise be one short for later tests. After the plain name it is already
    // free.
    topology.set_owner(config.stream_processors[0], processor_free);
  }
}

TEST(CpuStreamsExecutor, TaskRunningAndWaitingOnItsOwnExecutorFinishes) {
  // Without streams the nested list would sit behind the running task; with one stream, or with
  // every worker busy in such a task, no worker is left to take it.
  struct row {
    std::int32_t streams;
    int outer_tasks;
  };
  for (const row r : {row{0, 1}, row{1, 1}, row{2, 2}}) {
    SCOPED_TRACE(r.streams);
    // Leaked when the call hangs, so the failure does not also hang the test program.
    auto* executor = new cpu_streams_executor(plain_config("nested", r.streams));
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<std::string> failures;
    rendezvous all_outer(r.outer_tasks);
    auto outer = [&](int index) {
      // With two outer tasks, both must be running before either submits its nested list, so that
      // no idle worker is left to help out.
      if (r.outer_tasks > 1) all_outer.arrive_and_wait();
      const std::string name = std::to_string(index);
      const std::vector<task> inner{
          [&, name] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(name + "a");
          },
          [&, name] {
            {
              std::lock_guard<std::mutex> lock(mutex);
              order.push_back(name + "b");
            }
            throw std::runtime_error("first " + name);
          },
          [&, name] {
            {
              std::lock_guard<std::mutex> lock(mutex);
              order.push_back(name + "c");
            }
            throw std::logic_error("second " + name);
          },
      };
      try {
        executor->run_and_wait(inner);
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back("none");
      } catch (const std::runtime_error& e) {
        // Only the first failure of the nested list is expected. If the later logic error came out
        // instead, it would leave the outer task before its promise is set, and the timed wait
        // below would report it.
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(e.what());
      }
    };
    std::vector<std::promise<void>> done(static_cast<std::size_t>(r.outer_tasks));
    // Submitting happens on a thread of its own because an executor without streams runs the tasks
    // inside this call, and a hang there would block the test before it reached its timed wait.
    std::thread submitter([&] {
      for (int i = 0; i < r.outer_tasks; ++i) {
        executor->run([&, i] {
          outer(i);
          done[static_cast<std::size_t>(i)].set_value();
        });
      }
    });
    bool finished = true;
    for (std::promise<void>& d : done) {
      // Once one wait has failed, the remaining ones are skipped, so a hang costs a single time
      // limit.
      finished = finished && d.get_future().wait_for(10s) == std::future_status::ready;
    }
    if (!finished) {
      ADD_FAILURE() << "run_and_wait from inside a task of the same executor did not return";
      submitter.detach();
      continue;
    }
    // The promise is set inside the task, so an executor without streams may still be busy in the
    // submitter's call. Joining first keeps the delete from pulling it away.
    submitter.join();
    delete executor;
    std::vector<std::string> expected_failures;
    std::multiset<std::string> expected_order;
    for (int i = 0; i < r.outer_tasks; ++i) {
      expected_failures.push_back("first " + std::to_string(i));
      for (const char* step : {"a", "b", "c"}) expected_order.insert(std::to_string(i) + step);
    }
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, expected_failures);
    EXPECT_EQ(std::multiset<std::string>(order.begin(), order.end()), expected_order);
    // Two outer tasks may interleave, so their steps are compared only as a set and their failures
    // after sorting. A single one leaves one possible order, that of the list.
    if (r.outer_tasks == 1) {
      EXPECT_EQ(order, (std::vector<std::string>{"0a", "0b", "0c"}));
    }
  }
}

}  // namespace
}  // namespace inferium::host
