#include "inferium/host/executor/team_waits.hpp"

#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

// This file is compiled as an OpenMP program (host/deps.cmake).
#ifndef _OPENMP
#error "team_waits.cpp needs OpenMP"
#endif

namespace inferium::host {

namespace {

// Load above which waits turn brief, and below which they turn long again: the share of the
// mask's processor time that other processes used since the last look.
constexpr double busy_share = 1.0 / 3.0;
constexpr double quiet_share = 0.1;
constexpr auto look_interval = std::chrono::milliseconds(100);
// A last look older than this is no measure of the present: it only starts a new interval.
constexpr auto stale_interval = std::chrono::seconds(2);

// A thread that holds an OpenMP team of more threads than the process has processors, asleep,
// for as long as brief waits are wanted.
class parked_team {
 public:
  ~parked_team() { stop(); }

  void start() {
    std::lock_guard<std::mutex> guard(lock_);
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] {
      const int threads = omp_get_num_procs() + 1;
#pragma omp parallel num_threads(threads)
      {}
      std::unique_lock<std::mutex> wait(lock_);
      woken_.wait(wait, [this] { return stop_; });
      // Leaving the thread ends its team: the runtime's threads no longer outnumber the processors.
    });
    short_.store(true, std::memory_order_relaxed);
  }

  void stop() {
    std::thread ending;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!thread_.joinable()) return;
      stop_ = true;
      ending = std::move(thread_);
    }
    woken_.notify_all();
    ending.join();
    short_.store(false, std::memory_order_relaxed);
  }

  bool running() const { return short_.load(std::memory_order_relaxed); }

 private:
  std::mutex lock_;
  std::condition_variable woken_;
  std::thread thread_;
  bool stop_ = false;
  std::atomic<bool> short_{false};
};

parked_team& team() {
  static parked_team parked;
  return parked;
}

// Clock ticks the processors of the affinity mask spent busy (not idle, not waiting for I/O), and
// ticks this process spent running.
struct tick_counts {
  std::uint64_t busy = 0;
  std::uint64_t own = 0;
  std::uint64_t processors = 0;
  bool read = false;
};

tick_counts read_ticks() {
  tick_counts counts;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) != 0) return counts;
  std::FILE* stat = std::fopen("/proc/stat", "r");
  if (stat == nullptr) return counts;
  char line[512];
  while (std::fgets(line, sizeof(line), stat) != nullptr) {
    unsigned cpu = 0;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (std::sscanf(line, "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle,
                    &iowait, &irq, &softirq, &steal) != 9)
      continue;
    if (cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &mask)) continue;
    counts.busy += user + nice + system + irq + softirq + steal;
    ++counts.processors;
  }
  std::fclose(stat);
  std::FILE* self = std::fopen("/proc/self/stat", "r");
  if (self == nullptr) return counts;
  char text[1024];
  const std::size_t size = std::fread(text, 1, sizeof(text) - 1, self);
  std::fclose(self);
  text[size] = '\0';
  // The command name may hold blanks and parentheses: the fields after it start at the last ')'.
  const char* rest = std::strrchr(text, ')');
  unsigned long long utime = 0, stime = 0;
  if (rest == nullptr ||
      std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return counts;
  counts.own = utime + stime;
  counts.read = counts.processors != 0;
  return counts;
}

struct load_watch {
  std::mutex lock;
  std::chrono::steady_clock::time_point last{};
  tick_counts ticks;
};

load_watch& watch() {
  static load_watch w;
  return w;
}

}  // namespace

void adapt_team_waits() {
  load_watch& w = watch();
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> guard(w.lock, std::try_to_lock);
  if (!guard.owns_lock() || now - w.last < look_interval) return;
  const tick_counts ticks = read_ticks();
  const auto elapsed = now - w.last;
  const tick_counts before = w.ticks;
  w.last = now;
  w.ticks = ticks;
  if (!ticks.read || !before.read || elapsed > stale_interval || ticks.processors != before.processors)
    return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double capacity =
      seconds * static_cast<double>(sysconf(_SC_CLK_TCK)) * static_cast<double>(ticks.processors);
  if (capacity <= 0.0 || ticks.busy < before.busy) return;
  const double busy = static_cast<double>(ticks.busy - before.busy);
  const double own = ticks.own >= before.own ? static_cast<double>(ticks.own - before.own) : 0.0;
  const double others = (busy > own ? busy - own : 0.0) / capacity;
  guard.unlock();
  if (others > busy_share) {
    team().start();
  } else if (others < quiet_share) {
    team().stop();
  }
}

bool team_waits_short() { return team().running(); }

void set_team_waits_short(bool short_waits) {
  if (short_waits) {
    team().start();
  } else {
    team().stop();
  }
}

}  // namespace inferium::host
