#include "inferium/compute/run_threads.hpp"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>

#include "inferium/core/errors.hpp"
#include "inferium/host/executor/parallel_parts.hpp"

namespace inferium::compute {

namespace {

// The words of the performance goals that ask for throughput rather than latency.
constexpr const char* throughput_goals[] = {"HIGH_YIELD", "COMBINED_DEVICE_YIELD"};

// The hardware threads that runs in flight hold.
std::mutex budget_lock;
std::condition_variable budget_freed;
int threads_in_use = 0;

int taken_share(int threads, int hardware_threads) {
  const int fitted = std::max(1, std::min(threads, hardware_threads));
  std::unique_lock<std::mutex> lock(budget_lock);
  budget_freed.wait(lock, [&] { return threads_in_use == 0 || threads_in_use + fitted <= hardware_threads; });
  threads_in_use += fitted;
  return fitted;
}

}  // namespace

int hardware_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, omp_get_num_procs());
}

int run_thread_count(const std::string& goal, const std::string& request_count,
                     const std::string& request_count_name, int hardware_threads) {
  const bool throughput =
      std::find(std::begin(throughput_goals), std::end(throughput_goals), goal) != std::end(throughput_goals);
  if (!throughput || request_count.empty()) return hardware_threads;
  unsigned long long count = 0;
  const auto [end, error] =
      std::from_chars(request_count.data(), request_count.data() + request_count.size(), count);
  if (error != std::errc() || end != request_count.data() + request_count.size()) {
    INFERIUM_THROW("The device's options give ", request_count_name, " the value '", request_count,
                   "', which is not a request count");
  }
  if (count == 0) return hardware_threads;  // no limit on the requests: the latency share
  return static_cast<int>(
      std::max<unsigned long long>(1, static_cast<unsigned long long>(hardware_threads) / count));
}

scoped_thread_count::scoped_thread_count(int threads) : previous_(omp_get_max_threads()) {
  omp_set_num_threads(std::max(1, threads));
}

scoped_thread_count::~scoped_thread_count() { omp_set_num_threads(previous_); }

run_thread_share::run_thread_share(int threads, int hardware_threads)
    : taken_(taken_share(threads, hardware_threads)), count_(taken_) {}

run_thread_share::~run_thread_share() {
  {
    std::lock_guard<std::mutex> lock(budget_lock);
    threads_in_use -= taken_;
  }
  budget_freed.notify_all();
}

int run_threads_in_use() {
  std::lock_guard<std::mutex> lock(budget_lock);
  return threads_in_use;
}

int kernel_thread_count() { return host::parallel_thread_count(); }

void run_on_passing_thread(int threads, const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread passing([&] {
    try {
      const scoped_thread_count count(threads);
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  passing.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace inferium::compute
