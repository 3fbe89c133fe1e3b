#include "platform/level_zero/executor_threads.hpp"

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include "inferium/core/errors.hpp"

namespace inferium::platform {

namespace {

constexpr char config_marker[] = "--config";
// The words of the device's performance goals that ask for throughput rather than latency.
constexpr const char* throughput_goals[] = {"HIGH_YIELD", "COMBINED_DEVICE_YIELD"};
constexpr char goal_key[] = "PERFORMANCE_GOAL";
constexpr char request_count_key[] = "INFERENCE_REQUEST_COUNT_LIMIT";

// The hardware threads that runs in flight hold.
std::mutex budget_lock;
std::condition_variable budget_freed;
int threads_in_use = 0;

}  // namespace

int hardware_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, omp_get_num_procs());
}

std::string build_flag_value(const std::string& build_flags, const std::string& key) {
  const std::size_t config = build_flags.find(config_marker);
  if (config == std::string::npos) return {};
  const std::string wanted = key + "=\"";
  std::size_t at = build_flags.find(wanted, config);
  // A key counts only at the start of an entry, not as the tail of a longer key.
  while (at != std::string::npos && build_flags[at - 1] != ' ') at = build_flags.find(wanted, at + 1);
  if (at == std::string::npos) return {};
  std::string value;
  for (std::size_t i = at + wanted.size(); i < build_flags.size(); ++i) {
    const char c = build_flags[i];
    if (c == '\\' && i + 1 < build_flags.size()) {
      value.push_back(build_flags[++i]);
    } else if (c == '"') {
      return value;
    } else {
      value.push_back(c);
    }
  }
  INFERIUM_THROW("The value of ", key, " in the build flags has no closing quote");
}

int run_thread_count(const std::string& build_flags, int hardware_threads) {
  const std::string goal = build_flag_value(build_flags, goal_key);
  const bool throughput =
      std::find(std::begin(throughput_goals), std::end(throughput_goals), goal) != std::end(throughput_goals);
  if (!throughput) return hardware_threads;
  const std::string count_text = build_flag_value(build_flags, request_count_key);
  if (count_text.empty()) return hardware_threads;
  unsigned long long count = 0;
  const auto [end, error] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
  if (error != std::errc() || end != count_text.data() + count_text.size()) {
    INFERIUM_THROW("The build flags give ", request_count_key, " the value '", count_text,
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

namespace {

int taken_share(int threads, int hardware_threads) {
  const int fitted = std::max(1, std::min(threads, hardware_threads));
  std::unique_lock<std::mutex> lock(budget_lock);
  budget_freed.wait(lock, [&] { return threads_in_use == 0 || threads_in_use + fitted <= hardware_threads; });
  threads_in_use += fitted;
  return fitted;
}

}  // namespace

run_thread_share::run_thread_share(int threads, int hardware_threads)
    : taken_(taken_share(threads, hardware_threads)), count_(taken_) {}

run_thread_share::~run_thread_share() {
  {
    std::lock_guard<std::mutex> lock(budget_lock);
    threads_in_use -= taken_;
  }
  budget_freed.notify_all();
}

}  // namespace inferium::platform
