// The host devices' thread rules: the thread count of one run that the performance goal and the
// request count give, the share of the hardware threads that runs in flight take (a run that would
// oversubscribe the machine waits until it fits), the team a run keeps under load, when the load is
// first sampled, the thread count that a kernel reads on its thread, and the parts that a kernel's
// work is cut into over those threads.
#include "inferium/compute/run_threads.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/host/topology/machine_load.hpp"
#include "tests/support/affine_test_model.hpp"

namespace inferium::compute {
namespace {

using ::testing::HasSubstr;

struct thread_case {
  const char* name;
  std::string goal;
  std::string count;
  int hardware;
  int threads;
};

class RunThreadCount : public ::testing::TestWithParam<thread_case> {};

TEST_P(RunThreadCount, FollowsTheGoalAndTheRequestCount) {
  EXPECT_EQ(run_thread_count(GetParam().goal, GetParam().count, "COUNT", GetParam().hardware),
            GetParam().threads);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RunThreadCount,
    ::testing::Values(thread_case{"NoGoalIsEveryThread", "", "", 16, 16},
                      thread_case{"LowLagIsEveryThread", "LOW_LAG", "4", 16, 16},
                      thread_case{"UnknownGoalIsEveryThread", "FASTEST", "4", 16, 16},
                      thread_case{"ThroughputWithoutACountIsEveryThread", "HIGH_YIELD", "", 16, 16},
                      thread_case{"ThroughputSplitsByTheCount", "HIGH_YIELD", "4", 16, 4},
                      thread_case{"SplitRoundsDown", "HIGH_YIELD", "3", 16, 5},
                      thread_case{"MoreRequestsThanThreadsIsOneEach", "COMBINED_DEVICE_YIELD", "40", 16, 1},
                      thread_case{"CountZeroIsNoLimit", "HIGH_YIELD", "0", 16, 16}),
    [](const ::testing::TestParamInfo<thread_case>& info) { return info.param.name; });

TEST(SideBySideRunCount, OneAProcessorForThroughputWithoutACountElseTheCountsShare) {
  struct side_case {
    std::string goal, count;
    int hardware, runs;
  };
  const side_case cases[] = {
      {"", "", 8, 1},
      {"LOW_LAG", "4", 8, 1},
      {"HIGH_YIELD", "", 8, 8},
      {"HIGH_YIELD", "0", 8, 8},
      {"HIGH_YIELD", "00", 8, 8},
      {"HIGH_YIELD", "2", 8, 2},
      {"HIGH_YIELD", "3", 8, 4},  // 2 threads a run
      {"HIGH_YIELD", "40", 8, 8},
      {"COMBINED_DEVICE_YIELD", "", 1, 1},
  };
  for (const side_case& c : cases) {
    EXPECT_EQ(side_by_side_run_count(c.goal, c.count, "COUNT", c.hardware), c.runs)
        << "'" << c.goal << "', '" << c.count << "', " << c.hardware;
  }
  EXPECT_THROW(side_by_side_run_count("HIGH_YIELD", "x", "COUNT", 8), core::general_error);
}

TEST(RunThreadCount, CountThatIsNotANumberIsAnErrorNamingTheOption) {
  for (const char* count : {"4x", "-2", " 4"}) {
    try {
      run_thread_count("HIGH_YIELD", count, "HINT_REQUEST_NUMBER", 16);
      ADD_FAILURE() << "no error for '" << count << "'";
    } catch (const core::general_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("HINT_REQUEST_NUMBER"));
      EXPECT_THAT(e.what(), HasSubstr(std::string("'") + count + "'"));
    }
  }
}

TEST(RunThreadShare, SetsTheThreadCountForTheRunAndRestoresIt) {
  const int before = omp_get_max_threads();
  EXPECT_EQ(current_run_team(), 0);
  {
    // The team is the share, or less while other processes keep processors busy (the tests run
    // side by side).
    const run_thread_share share(3, 8);
    EXPECT_EQ(share.threads(), 3);
    EXPECT_GE(share.team(), 1);
    EXPECT_LE(share.team(), 3);
    EXPECT_EQ(omp_get_max_threads(), share.team());
    EXPECT_EQ(current_run_team(), share.team());
    EXPECT_EQ(run_threads_in_use(), 3);
  }
  EXPECT_EQ(omp_get_max_threads(), before);
  EXPECT_EQ(current_run_team(), 0);
  EXPECT_EQ(run_threads_in_use(), 0);
  {
    // More than the machine has is all of it.
    const run_thread_share share(50, 8);
    EXPECT_EQ(share.threads(), 8);
    EXPECT_LE(share.team(), 8);
  }
  {
    const scoped_run_team team(2);
    EXPECT_EQ(current_run_team(), 2);
    EXPECT_EQ(omp_get_max_threads(), 2);
    {
      const scoped_run_team inner(1);
      EXPECT_EQ(current_run_team(), 1);
    }
    EXPECT_EQ(current_run_team(), 2);
  }
  {
    const scoped_thread_count count(2);
    EXPECT_EQ(omp_get_max_threads(), 2);
  }
  EXPECT_EQ(omp_get_max_threads(), before);
}

TEST(RunThreadShare, RunsThatFitTogetherGoSideBySide) {
  const run_thread_share first(4, 8);
  std::atomic<bool> second_ran{false};
  std::thread other([&] {
    const run_thread_share second(4, 8);
    EXPECT_EQ(run_threads_in_use(), 8);
    second_ran = true;
  });
  other.join();  // would never return if the second waited for the first
  EXPECT_TRUE(second_ran);
}

TEST(RunThreadShare, RunThatWouldOversubscribeWaitsForTheOthers) {
  std::atomic<bool> second_started{false};
  std::atomic<bool> second_ran{false};
  std::thread other;
  {
    const run_thread_share first(6, 8);
    other = std::thread([&] {
      second_started = true;
      const run_thread_share second(4, 8);
      second_ran = true;
    });
    while (!second_started) std::this_thread::yield();
    // 6 + 4 threads do not fit in 8: the second run cannot have begun while the first holds its share.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(second_ran);
  }
  other.join();
  EXPECT_TRUE(second_ran);
}

TEST(LatencyShare, HalvesTheMachineAsRunsMeet) {
  const struct {
    int hardware, runs, share;
  } cases[] = {{8, 1, 8}, {8, 0, 8},  {8, 2, 4},  {8, 3, 2}, {8, 4, 2},  {8, 5, 1},
               {8, 9, 1}, {15, 2, 7}, {15, 4, 3}, {1, 4, 1}, {16, 16, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(latency_share(c.hardware, c.runs), c.share) << c.hardware << " threads, " << c.runs << " runs";
  }
}

TEST(RunThreadShare, LatencyRunsThatMeetGoSideBySideOnTheirShares) {
  std::atomic<bool> second_started{false};
  std::atomic<int> second_threads{0};
  std::thread second;
  {
    // Alone, a run of the latency goal takes every thread.
    const run_thread_share first(8, 8);
    EXPECT_EQ(first.threads(), 8);
    second = std::thread([&] {
      second_started = true;
      const run_thread_share run(8, 8);
      second_threads = run.threads();
      // A third run that starts now finds its half free and does not wait for this one.
      std::atomic<int> third_threads{0};
      std::thread third([&] {
        const run_thread_share other(8, 8);
        third_threads = other.threads();
        EXPECT_EQ(run_threads_in_use(), 8);
      });
      third.join();
      EXPECT_EQ(third_threads.load(), 4);
    });
    while (!second_started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(second_threads.load(), 0) << "the second run began while the first held every thread";
  }
  second.join();
  // The second run met the first, so it takes half the machine even though it starts alone.
  EXPECT_EQ(second_threads.load(), 4);
}

struct load_case {
  int taken, hardware, other_runs;
  double others_busy;
  int team;
  double waiting = 0.0;  // share of the run thread's runnable time spent waiting
  int previous = 0;      // the last team chosen (0: none)
};

TEST(TeamUnderLoad, LeavesOutTheProcessorsOthersKeepBusy) {
  const load_case cases[] = {
      {8, 8, 0, -1.0, 8},  // unknown: the whole share
      {8, 8, 0, 0.0, 8},
      {8, 8, 0, 0.7, 8},  // less than three quarters of a processor
      {8, 8, 0, 0.75, 7},
      {8, 8, 0, 1.0, 7},
      {8, 8, 0, 4.1, 4},
      {8, 8, 0, 3.8, 4},
      {8, 8, 0, 8.0, 1},
      {8, 8, 0, 7.9, 1},  // never less than one
      {4, 8, 4, 0.0, 4},  // another run holds the other half
      {4, 8, 4, 2.0, 2},
      {4, 8, 0, 2.0, 4},  // the share bounds it
      {1, 8, 0, 8.0, 1},
      {3, 16, 0, 15.0, 1},
      // A team that shares its processors sees only half of them taken by others; the run thread's
      // waiting shows it: the share is crowded, and the team one thread.
      {8, 8, 0, 4.0, 1, 0.5, 8},
      {8, 8, 0, 0.0, 1, 0.11, 8},
      {8, 8, 0, -1.0, 1, 0.5, 0},  // the waiting alone tells, before the processors' load is known
      {8, 8, 0, 4.0, 1, 0.5, 1},
      {8, 8, 0, 4.0, 4, 0.1, 1},   // a tenth is not yet crowded
      {8, 8, 0, 0.0, 8, 0.05, 1},  // no waiting: it grows to the free processors again
      {8, 8, 0, 0.0, 3, -1.0, 3},  // not measured: at most the last team
      {8, 8, 0, 5.0, 3, -1.0, 6},
  };
  for (const load_case& c : cases) {
    EXPECT_EQ(team_under_load(c.taken, c.hardware, c.other_runs, c.others_busy, c.waiting, c.previous),
              c.team)
        << c.taken << " of " << c.hardware << ", other runs " << c.other_runs << ", others " << c.others_busy
        << ", waiting " << c.waiting << ", previous " << c.previous;
  }
}

TEST(CrowdedRuns, TryEachWayThenTakeTheFasterAndNowAndThenTheOther) {
  struct choice_case {
    std::int64_t one_ns, whole_ns;
    std::uint32_t run;
    bool whole;
  };
  const choice_case cases[] = {
      {0, 0, 0, false},        // nothing run yet: one thread first
      {-1, 0, 1, false},       // warmed up, no time yet
      {500, 0, 2, true},       // then the whole share
      {500, -1, 3, true},      //
      {500, 300, 4, true},     // the faster
      {300, 500, 5, false},    //
      {500, 300, 15, false},   // every 16th run the other
      {300, 500, 31, true},    //
      {500, 300, 16, true},    //
      {700, 300, 15, true},    // every 128th where it took more than twice as long
      {700, 300, 127, false},  //
      {300, 700, 255, true},   //
      {600, 300, 15, false},   // twice as long is not more
      {400, 400, 6, true},     // one thread is faster only by a quarter
      {299, 400, 7, false},    //
      {300, 400, 8, true},     //
  };
  for (const choice_case& c : cases) {
    EXPECT_EQ(crowded_run_takes_whole_share(c.one_ns, c.whole_ns, c.run), c.whole)
        << c.one_ns << " / " << c.whole_ns << ", run " << c.run;
  }
}

// A way's time is the mean of its last four runs after a warm-up: one run of a whole tick more
// among them does not make a way that is faster on the whole look slower than a steady one.
TEST(CrowdedRuns, RecentTimesAreTheMeanOfTheLastFourAfterTheWarmUp) {
  recent_run_times times;
  EXPECT_EQ(times.typical(), 0);
  times.add(900);  // the warm-up
  EXPECT_EQ(times.typical(), -1);
  times.add(200);
  EXPECT_EQ(times.typical(), 200);
  times.add(600);
  EXPECT_EQ(times.typical(), 400);
  for (const std::int64_t ns : {2000, 2000, 2000, 6000}) times.add(ns);
  EXPECT_EQ(times.typical(), 3000);  // the last four alone
  times.add(0);                      // no time at all still counts as a run
  EXPECT_EQ(times.typical(), (2000 + 2000 + 6000 + 1) / 4);

  // ShuffleNet v2's runs beside a spinning process a processor: 2 to 8 ms on the whole share, now
  // and then 13; 8.2 on one thread.
  recent_run_times whole, one;
  for (const std::int64_t ms : {0, 2, 2, 6, 13}) whole.add(ms * 1'000'000);
  for (const std::int64_t ms : {0, 8, 8}) one.add(ms * 1'000'000 + 200'000);
  EXPECT_TRUE(crowded_run_takes_whole_share(one.typical(), whole.typical(), 20));
}

// The machine's load needs two samples a quarter of a second apart. A device takes the first as it
// builds a model (start_following_load), so that the model's first run a quarter of a second on
// knows the load; building a plan takes none. Each in a process of its own, where nothing sampled
// it.
TEST(RunThreadPolicyDeathTest, TheFirstSampleOfTheLoadComesWhenFollowingStartsNotFromAPlanBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        run_thread_policy::of_process().start_following_load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(host::others_busy_processors() >= 0.0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        const auto plan = execution_plan::build(testing::affine_model());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(host::others_busy_processors() < 0.0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KernelThreadCount, IsTheRunsShareWithinTheTaskArena) {
  {
    const scoped_thread_count count(3);
    EXPECT_EQ(kernel_thread_count(), std::min(3, tbb::this_task_arena::max_concurrency()));
    // An arena narrower than the share bounds it.
    tbb::task_arena narrow(2);
    narrow.execute([] { EXPECT_EQ(kernel_thread_count(), 2); });
  }
  {
    const scoped_thread_count count(1);
    EXPECT_EQ(kernel_thread_count(), 1);
  }
}

TEST(ParallelParts, CutsTheItemsIntoContiguousPartsCoveringThemOnce) {
  struct cut_case {
    std::int64_t items, least;
    int threads;
    std::int64_t parts;
  };
  for (const cut_case& c : {cut_case{100, 1, 4, 4}, cut_case{100, 30, 4, 3}, cut_case{100, 200, 4, 1},
                            cut_case{7, 1, 16, 7}, cut_case{0, 1, 4, 0}, cut_case{5, 1, 1, 1}}) {
    EXPECT_EQ(part_count(c.items, c.least, c.threads), c.parts) << c.items << " by " << c.least;
  }
  const int threads = std::min(4, tbb::this_task_arena::max_concurrency());
  const scoped_thread_count count(threads);
  std::vector<int> seen(1001, 0);
  std::mutex lock;
  std::vector<std::pair<std::int64_t, std::int64_t>> parts;
  parallel_parts(1001, 10, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) ++seen[static_cast<std::size_t>(i)];
    std::lock_guard<std::mutex> guard(lock);
    parts.emplace_back(begin, end);
  });
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1001);
  EXPECT_EQ(static_cast<int>(parts.size()), threads);
  std::sort(parts.begin(), parts.end());
  for (std::size_t i = 1; i < parts.size(); ++i) EXPECT_EQ(parts[i].first, parts[i - 1].second);
}

// The parts of one call that run at the same moment, at most: each part counts itself in while it
// works (a short sleep stands for the work, so that the parts overlap whenever threads take them).
int peak_parts_at_once() {
  std::atomic<int> active{0};
  std::atomic<int> peak{0};
  parallel_parts(64, 1, [&](std::int64_t, std::int64_t) {
    const int now = ++active;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --active;
  });
  return peak.load();
}

TEST(ParallelParts, KeepNoMoreThreadsBusyThanTheRunsCount) {
  for (const int threads : {1, 2, 3}) {
    const scoped_thread_count count(threads);
    const int peak = peak_parts_at_once();
    EXPECT_GE(peak, 1);
    EXPECT_LE(peak, threads) << threads << " threads";
  }
  const scoped_thread_count count(8);
  tbb::task_arena narrow(2);
  narrow.execute([] { EXPECT_LE(peak_parts_at_once(), 2); });
}

}  // namespace
}  // namespace inferium::compute
