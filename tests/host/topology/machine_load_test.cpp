// The machine's figures: the processors of the affinity mask, the calling thread's wait for a
// processor, and the busy time of the processors in /proc/stat.
#include "inferium/host/topology/machine_load.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "inferium/host/executor/openmp_threads.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "tests/support/command_output.hpp"

namespace inferium::host {
namespace {

TEST(UsableProcessorCount, IsTheProcessorsOfTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(usable_processor_count(), CPU_COUNT(&set));
}

// The processor count of the test that starts the fresh process below; set only for that process.
constexpr const char* bound_processors_variable = "INFERIUM_TEST_BOUND_PROCESSORS";

// Runs in a process of its own whose OpenMP runtime binds its threads (started by the test after
// it): the runtime reads OMP_PROC_BIND when it starts, and binds this first thread to one place.
TEST(UsableProcessorCount, WhereOpenMPBindsItsThreadsInAFreshProcess) {
  const char* given = std::getenv(bound_processors_variable);
  if (given == nullptr) GTEST_SKIP() << "started by IsTheProcessorsOfAllPlacesWhereOpenMPBindsItsThreads";
  const int processors = std::atoi(given);
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(CPU_COUNT(&set), 1);
  EXPECT_TRUE(openmp_binds_threads());
  EXPECT_EQ(usable_processor_count(), processors);
  EXPECT_EQ(usable_processors().size(), static_cast<std::size_t>(processors));
  // A run's thread count holds: the task library counted one processor, the first thread's place.
  const int threads = std::min(processors, 4);
  const scoped_thread_count count(threads);
  EXPECT_EQ(parallel_thread_count(), threads);
}

TEST(UsableProcessorCount, IsTheProcessorsOfAllPlacesWhereOpenMPBindsItsThreads) {
  EXPECT_FALSE(openmp_binds_threads());  // the test's own process does not bind
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  const int processors = CPU_COUNT(&set);
  if (processors < 2) GTEST_SKIP() << "one processor: binding cannot narrow the mask";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string output = testing::command_output(
      std::string("OMP_PROC_BIND=true OMP_PLACES=threads ") + bound_processors_variable + "=" +
      std::to_string(processors) + " '" + self +
      "' --gtest_filter=UsableProcessorCount.WhereOpenMPBindsItsThreadsInAFreshProcess 2>&1");
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Spins the calling thread for `ms` milliseconds.
void spin_for(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  volatile std::uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < end) spin = spin + 1;
}

TEST(RunQueueWaitShare, IsASampleOfTheCallingThreadAQuarterOfASecondApart) {
  std::thread([] {
    EXPECT_EQ(run_queue_wait_share(), -1.0);  // no earlier sample on this thread
    EXPECT_EQ(run_queue_wait_share(), -1.0);  // too soon after it
    spin_for(300);
    EXPECT_EQ(run_queue_wait_share(), -1.0);  // the thread's first interval tells nothing
    spin_for(300);
    const double share = run_queue_wait_share();
    EXPECT_GE(share, 0.0);
    EXPECT_LE(share, 1.0);
    EXPECT_EQ(run_queue_wait_share(), -1.0);
  }).join();
}

TEST(BusyTicks, SumsTheBusyFieldsOfTheListedProcessors) {
  // user nice system idle iowait irq softirq steal guest guest_nice
  const std::string stat =
      "cpu  100 200 300 400 500 600 700 800 0 0\n"
      "cpu0 1 2 3 1000 1000 4 5 6 0 0\n"
      "cpu1 10 20 30 1000 1000 40 50 60 0 0\n"
      "cpu3 100 200 300 1000 1000 400 500 600 7 7\n"
      "intr 12345 1 2 3\n"
      "cpu2 9 9 9 9 9 9 9 9 9 9\n";  // not a processor line: the processor lines come first
  EXPECT_EQ(busy_ticks_of(stat, {0}), 21);
  EXPECT_EQ(busy_ticks_of(stat, {0, 1}), 21 + 210);
  EXPECT_EQ(busy_ticks_of(stat, {3}), 2100);
  EXPECT_EQ(busy_ticks_of(stat, {}), 0);
  EXPECT_EQ(busy_ticks_of(stat, {2}), -1);
  EXPECT_EQ(busy_ticks_of(stat, {0, 7}), -1);
  EXPECT_EQ(busy_ticks_of("cpu0 1 2 3\n", {0}), -1);  // too few fields
  EXPECT_EQ(busy_ticks_of("", {0}), -1);
  EXPECT_EQ(busy_ticks_of("cpu0 1 2 3 4 5 6 7 8", {0}), 1 + 2 + 3 + 6 + 7 + 8);  // no newline at the end
}

TEST(OthersBusyProcessors, IsKnownAfterTwoSamplesAndWithinTheMask) {
  others_busy_processors();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double others = others_busy_processors();
  EXPECT_GE(others, 0.0);
  EXPECT_LE(others, static_cast<double>(usable_processor_count()));
}

}  // namespace
}  // namespace inferium::host
