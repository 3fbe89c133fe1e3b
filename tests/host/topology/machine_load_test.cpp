// The machine's figures: the processors of the affinity mask, the calling thread's wait for a
// processor, and the busy time of the processors in /proc/stat.
#include "inferium/host/topology/machine_load.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace inferium::host {
namespace {

TEST(UsableProcessorCount, IsTheProcessorsOfTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(usable_processor_count(), CPU_COUNT(&set));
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
