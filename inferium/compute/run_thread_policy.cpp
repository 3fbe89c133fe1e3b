#include "inferium/compute/run_thread_policy.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>

#include "inferium/core/errors.hpp"
#include "inferium/host/env_settings.hpp"
#include "inferium/host/executor/openmp_threads.hpp"
#include "inferium/host/topology/machine_load.hpp"

namespace inferium::compute {

namespace {

// The words of the performance goals that ask for throughput rather than latency.
constexpr const char* throughput_goals[] = {"HIGH_YIELD", "COMBINED_DEVICE_YIELD"};

// The request count of a throughput goal `goal` (0: none given, or no limit); none for the other
// goals. A count's text that is not a count is a general error naming `request_count_name`.
std::optional<unsigned long long> throughput_request_count(const std::string& goal,
                                                           const std::string& request_count,
                                                           const std::string& request_count_name) {
  if (std::find(std::begin(throughput_goals), std::end(throughput_goals), goal) == std::end(throughput_goals))
    return std::nullopt;
  if (request_count.empty()) return 0;
  unsigned long long count = 0;
  const auto [end, error] =
      std::from_chars(request_count.data(), request_count.data() + request_count.size(), count);
  if (error != std::errc() || end != request_count.data() + request_count.size()) {
    INFERIUM_THROW("The device's options give ", request_count_name, " the value '", request_count,
                   "', which is not a request count");
  }
  return count;
}

bool follows_load() {
  static const bool follows = host::read_env_flag("INFERIUM_FOLLOW_LOAD", true);
  return follows;
}

}  // namespace

int run_thread_count(const std::string& goal, const std::string& request_count,
                     const std::string& request_count_name, int hardware_threads) {
  const std::optional<unsigned long long> count =
      throughput_request_count(goal, request_count, request_count_name);
  // No throughput goal, or no limit on the requests: the latency share.
  if (!count || *count == 0) return hardware_threads;
  return static_cast<int>(
      std::max<unsigned long long>(1, static_cast<unsigned long long>(hardware_threads) / *count));
}

int side_by_side_run_count(const std::string& goal, const std::string& request_count,
                           const std::string& request_count_name, int hardware_threads) {
  const std::optional<unsigned long long> count =
      throughput_request_count(goal, request_count, request_count_name);
  if (count && *count == 0) return std::max(1, hardware_threads);
  return concurrent_run_count(run_thread_count(goal, request_count, request_count_name, hardware_threads),
                              hardware_threads);
}

int latency_share(int hardware_threads, int runs) {
  int share = std::max(1, hardware_threads);
  for (int parts = 1; parts < runs && share > 1; parts *= 2) share /= 2;
  return share;
}

int concurrent_run_count(int run_threads, int hardware_threads) {
  return std::max(1, hardware_threads / std::max(1, run_threads));
}

int team_under_load(int taken, int hardware_threads, int other_runs, double others_busy, double waiting,
                    int previous) {
  const int share = std::max(1, taken);
  int team = share;
  if (others_busy >= 0) {
    const int busy = static_cast<int>(std::floor(others_busy + 0.25));
    team = std::clamp(hardware_threads - busy - other_runs, 1, share);
  }
  if (waiting > 0.1) return 1;
  if (previous > 0 && waiting < 0) team = std::min(team, previous);
  return team;
}

bool crowded_run_takes_whole_share(std::int64_t one_ns, std::int64_t whole_ns, std::uint32_t run) {
  if (one_ns <= 0) return false;
  if (whole_ns <= 0) return true;
  const bool whole_better = one_ns * 4 >= whole_ns * 3;
  // The other way every 16th run, every 128th where it took more than twice as long.
  const std::int64_t chosen = whole_better ? whole_ns : one_ns, other = whole_better ? one_ns : whole_ns;
  const std::uint32_t period = other > 2 * chosen ? 128 : 16;
  return run % period == period - 1 ? !whole_better : whole_better;
}

std::int64_t recent_run_times::typical() const {
  const std::uint32_t count = count_.load(std::memory_order_acquire);
  if (count == 0) return 0;
  const std::uint32_t times = std::min(count - 1, kept);
  if (times == 0) return -1;
  std::int64_t sum = 0;
  for (std::uint32_t i = 0; i < times; ++i) sum += times_[i].load(std::memory_order_relaxed);
  return std::max<std::int64_t>(1, sum / times);
}

void recent_run_times::add(std::int64_t ns) {
  const std::uint32_t at = count_.load(std::memory_order_relaxed);
  if (at == 0) {
    count_.fetch_add(1, std::memory_order_acq_rel);  // the warm-up
    return;
  }
  // The slot's time is in before the count that makes it read.
  times_[(at - 1) % kept].store(std::max<std::int64_t>(ns, 1), std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_release);
}

// The hardware threads that runs in flight hold, the runs that hold them and the runs that wait
// for theirs; the team the last run chose, which the next one starts from while the machine's load
// is the same, and whether the last sample found the runs crowded: down to one thread, which still
// waited.
struct run_thread_policy::budget {
  std::mutex lock;
  std::condition_variable freed;
  int threads_in_use = 0;
  int runs_in_flight = 0;
  int runs_waiting = 0;
  int most_threads_in_use = 0;
  int most_runs = 0;
  // The most runs seen in flight or waiting at once lately, and when they were last seen: requests
  // that follow each other closely are only sometimes in flight together when one of them starts,
  // and a run that took every thread because it found itself alone would make the next ones wait
  // for it.
  int recent_runs = 0;
  std::chrono::steady_clock::time_point recent_runs_seen;

  std::atomic<int> last_team{0};
  std::atomic<bool> last_crowded{false};

  // The runs that share the machine now, as a run that starts counts them (under `lock`).
  int sharing_runs() {
    constexpr std::chrono::milliseconds recent_runs_span(500);
    const int now = runs_in_flight + runs_waiting;
    const auto at = std::chrono::steady_clock::now();
    if (now >= recent_runs || at - recent_runs_seen > recent_runs_span) {
      recent_runs = now;
      recent_runs_seen = at;
    }
    return std::max(now, recent_runs);
  }
};

run_thread_policy::run_thread_policy() : budget_(new budget) {}

run_thread_policy& run_thread_policy::of_process() {
  // Never destroyed: runs on threads that outlive the statics still give their shares back.
  static run_thread_policy* const policy = new run_thread_policy;
  return *policy;
}

void run_thread_policy::start_following_load() {
  if (follows_load()) host::others_busy_processors();
}

int run_thread_policy::taken_share(int threads, int hardware_threads) {
  budget& b = *budget_;
  const int fitted = std::max(1, std::min(threads, hardware_threads));
  std::unique_lock<std::mutex> lock(b.lock);
  ++b.runs_waiting;
  int share = fitted;
  b.freed.wait(lock, [&] {
    // A run that asks for every thread (the latency goal) takes them all while it is alone; with
    // other runs in flight or waiting it takes its part of the machine, so that runs go side by side
    // rather than in turns (latency_share).
    share = fitted < hardware_threads ? fitted : latency_share(hardware_threads, b.sharing_runs());
    return b.threads_in_use == 0 || b.threads_in_use + share <= hardware_threads;
  });
  --b.runs_waiting;
  ++b.runs_in_flight;
  b.threads_in_use += share;
  b.most_threads_in_use = std::max(b.most_threads_in_use, b.threads_in_use);
  b.most_runs = std::max(b.most_runs, b.runs_in_flight);
  return share;
}

int run_thread_policy::team_for_run(int taken, int hardware_threads) {
  if (!follows_load()) return taken;
  budget& b = *budget_;
  const double others = host::others_busy_processors();
  const double waiting = host::run_queue_wait_share();
  const int team =
      team_under_load(taken, hardware_threads, threads_in_use() - taken, others, waiting, b.last_team.load());
  b.last_team.store(team);
  if (waiting >= 0) {
    b.last_crowded.store(team == 1 && waiting > 0.1);
  } else if (team > 1) {
    b.last_crowded.store(false);
  }
  return team;
}

bool run_thread_policy::crowded_run(int taken, int team) {
  const bool crowded = taken > 1 && team == 1 && follows_load() && budget_->last_crowded.load();
  if (!crowded) host::shorten_openmp_waits(false);
  return crowded;
}

run_thread_policy::run_share run_thread_policy::take(int threads, int hardware_threads) {
  run_share share{};
  share.taken = taken_share(threads, hardware_threads);
  share.team = team_for_run(share.taken, hardware_threads);
  share.crowded = crowded_run(share.taken, share.team);
  return share;
}

void run_thread_policy::give_back(int taken) {
  budget& b = *budget_;
  {
    std::lock_guard<std::mutex> lock(b.lock);
    b.threads_in_use -= taken;
    --b.runs_in_flight;
  }
  b.freed.notify_all();
}

int run_thread_policy::threads_in_use() {
  std::lock_guard<std::mutex> lock(budget_->lock);
  return budget_->threads_in_use;
}

int run_thread_policy::most_threads_in_use(bool restart) {
  budget& b = *budget_;
  std::lock_guard<std::mutex> lock(b.lock);
  const int most = b.most_threads_in_use;
  if (restart) b.most_threads_in_use = b.threads_in_use;
  return most;
}

int run_thread_policy::most_runs_in_flight(bool restart) {
  budget& b = *budget_;
  std::lock_guard<std::mutex> lock(b.lock);
  const int most = b.most_runs;
  if (restart) b.most_runs = b.runs_in_flight;
  return most;
}

}  // namespace inferium::compute
