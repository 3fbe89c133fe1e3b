// The sleeping OpenMP threads that keep every team's waits short.
#include "inferium/host/executor/openmp_threads.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace inferium::host {
namespace {

// The threads of the process, from /proc/self/task.
int process_thread_count() {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

TEST(ShortOpenMPWaits, ParkMoreThreadsThanProcessorsAndLetThemGo) {
  shorten_openmp_waits(false);
  const int before = process_thread_count();
  shorten_openmp_waits(true);
  shorten_openmp_waits(true);  // once
  EXPECT_TRUE(openmp_waits_shortened());
  // The parked team starts on its own thread; wait for it to be whole.
  const int parked = omp_get_num_procs() + 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (process_thread_count() < before + parked && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const int peak = process_thread_count();
  EXPECT_GE(peak, before + parked);
  shorten_openmp_waits(false);
  EXPECT_FALSE(openmp_waits_shortened());
  // The team's threads end once their thread has. Count from the peak, and allow one more: the
  // thread sanitizer starts a thread of its own, possibly after the peak was counted.
  while (process_thread_count() > peak - parked && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_LE(process_thread_count(), peak - parked + 1);
}

}  // namespace
}  // namespace inferium::host
