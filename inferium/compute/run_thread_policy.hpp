#pragma once
// How many threads a run of the host devices takes, and how the runs in flight share the machine:
// the rules (a run's thread count from the device's options, the shares of runs that meet, the
// team a run keeps under other work's load, the way a crowded run goes) and the one policy object
// of the process (run_thread_policy) that holds the budget of hardware threads and follows the
// machine's load. The devices ask it as they build and run their models, the execution plans as
// they run; the figures of the machine come from the host (host/topology/machine_load.hpp).
//
// The count comes from the device's options: a low-latency goal (the default) gives a run every
// hardware thread; a throughput goal with a request count of n gives each run the hardware threads
// divided by n (at least one). Runs in flight at once share the machine (run_thread_share in
// run_threads.hpp), so that concurrent requests do not oversubscribe the processors.

#include <atomic>
#include <cstdint>
#include <string>

#include "inferium/core/export.hpp"

namespace inferium::compute {

// The thread count of one run under the performance goal `goal` (the goal's word; anything but a
// throughput goal asks for low latency) and the request count `request_count` (its text; empty or
// "0" is no limit). A general error names the option `request_count_name` when its text is not a
// count.
INFERIUM_API int run_thread_count(const std::string& goal, const std::string& request_count,
                                  const std::string& request_count_name, int hardware_threads);

// The part of `hardware_threads` that one of `runs` runs in flight of a model under the latency goal
// takes: all of them for one run, half for two, a quarter for three or four, and so on (at least
// one). Halving keeps the team sizes few, so that the plans build for few of them.
INFERIUM_API int latency_share(int hardware_threads, int runs);

// How many runs of `run_threads` threads each go side by side on `hardware_threads`: the requests
// in flight that a device serves at once (its streams), at least one.
INFERIUM_API int concurrent_run_count(int run_threads, int hardware_threads);

// How many runs of a model of the goal `goal` and the request count `request_count` (as for
// run_thread_count) go side by side on `hardware_threads`: of a throughput goal without a request
// count, one a processor (each run takes the processors that are free when it starts, so that one
// alone has them all and many share them); else concurrent_run_count of the run's thread count.
INFERIUM_API int side_by_side_run_count(const std::string& goal, const std::string& request_count,
                                        const std::string& request_count_name, int hardware_threads);

// The processors, of the `hardware_threads` in the calling thread's affinity mask, that a run
// taking `taken` of them may use while other processes keep `others_busy` processors' worth of
// them busy and the other runs of this process hold `other_runs`: at least one, at most `taken`.
// A negative `others_busy` is unknown, and leaves the run its share. A processor counts as busy
// from three quarters of it on.
//
// The processor time that others take does not tell a shared processor from a free one: a team
// whose threads share every processor with another busy thread sees only half of them taken. The
// share of its runnable time that the run's own thread spent waiting for a processor does:
// `waiting` (negative: not measured since the last team was chosen). Above a tenth, the share is
// crowded and the team is one thread (the plan may still run the whole share with short waits,
// crowded_run_takes_whole_share); not measured, the team is at most the last one, `previous`.
INFERIUM_API int team_under_load(int taken, int hardware_threads, int other_runs, double others_busy,
                                 double waiting = 0.0, int previous = 0);

// Whether the next run of a plan whose runs are crowded goes on its whole share rather than on one
// thread: `one_ns` and `whole_ns` are the plan's recent times of such runs each way (0 or less: none yet),
// `run` counts its crowded runs. A way without a time is tried first; then the faster way runs,
// and every 16th run tries the other, because the load that decides between them changes; every
// 128th where the other took more than twice as long (MobileNet v2 took 16 ms a run on one thread
// against 6.3 on the whole share, and a try every 16th run added 0.6 ms to its mean run). One
// thread counts as faster only by a quarter: the whole share's times spread far more (a tick that
// takes any of its threads), and a 10-run benchmark had ShuffleNet v2 on one thread at 8.0 ms a
// run after one slow run on the whole share, where the whole share took 6.2-6.3 (MobileNet v2
// 6.3-6.4 against 15.6, EfficientNet-B0 8.8-9.1 against 25.3, ResNet-18 13.6 against 55).
INFERIUM_API bool crowded_run_takes_whole_share(std::int64_t one_ns, std::int64_t whole_ns,
                                                std::uint32_t run);

// The recent times of one way of running a plan's crowded runs: the first is a warm-up and counts
// for nothing, then the mean of the last `kept`. A crowded run's time goes by whole ticks of the
// scheduler that take one of its threads or not (ShuffleNet v2 on eight threads beside a spinning
// process a processor: 2.0-2.5, 6-8 or 12-13 ms a run on the whole share, 8.2 on one thread), and
// a time halfway between the last run's and the time before turned the choice on one slow run: a
// fifth to a half of the runs went on one thread. Runs of one plan that meet add their times at
// once (atomics alone).
class INFERIUM_API recent_run_times {
 public:
  static constexpr std::uint32_t kept = 4;

  // 0: none yet; -1: only the warm-up; else the mean of the last times, in nanoseconds.
  std::int64_t typical() const;
  // Adds a run's time (the first one a warm-up).
  void add(std::int64_t ns);

 private:
  std::atomic<std::uint32_t> count_{0};
  std::atomic<std::int64_t> times_[kept] = {0, 0, 0, 0};
};

// The process's budget of hardware threads for the runs of every model, and the machine's load
// that the runs follow. One run takes its share with take() and gives it back with give_back();
// run_thread_share does both for the length of a run.
//
// The machine's load is known from two samples a quarter of a second apart. The first run takes a
// sample; a device that builds a model asks for the first one earlier (start_following_load), so
// that the model's first run, when the build took that long, already leaves out the processors
// other work keeps busy: on a machine busy on every processor, a run on all of them takes tens of
// times as long as on a quiet one. Setting INFERIUM_FOLLOW_LOAD to 0 keeps every run on its share
// and samples nothing.
class INFERIUM_API run_thread_policy {
 public:
  // What one run holds: the hardware threads of its share, the team it runs on (at least one, at
  // most the share) and whether the share is crowded (see team_under_load).
  struct run_share {
    int taken;
    int team;
    bool crowded;
  };

  static run_thread_policy& of_process();

  run_thread_policy(const run_thread_policy&) = delete;
  run_thread_policy& operator=(const run_thread_policy&) = delete;

  // Takes a sample of the machine's load now, unless the last one is less than a quarter of a
  // second old: the first one, when no run has taken it yet.
  void start_following_load();

  // Takes `threads` of the machine's `hardware_threads` (all of them when it asks for more),
  // waiting while runs in flight hold too many for it to fit, and chooses the run's team from the
  // machine's load. Concurrent runs so never ask for more threads than the machine has: runs of a
  // throughput model go side by side on their shares, and a run of a low-latency model takes every
  // thread while it is alone and its latency_share when other runs are in flight or waiting, so
  // that they too go side by side.
  //
  // The run itself goes on as many of its share as other work leaves free (team_under_load), at
  // least one: an OpenMP team of more threads than free processors waits at every barrier for a
  // thread that the scheduler has put off, and a run then takes a hundred times as long. A share
  // that is not crowded ends the short OpenMP waits of crowded runs.
  run_share take(int threads, int hardware_threads);
  // Gives back the `taken` threads of a share that take() gave.
  void give_back(int taken);

  // The hardware threads that the runs in flight hold now (the sum of their shares).
  int threads_in_use();
  // The most hardware threads that runs in flight held at once since the last restart; `restart`
  // starts the count again from what they hold now.
  int most_threads_in_use(bool restart);
  // The most runs in flight at once since the last restart, the same way.
  int most_runs_in_flight(bool restart);

 private:
  struct budget;
  run_thread_policy();
  int taken_share(int threads, int hardware_threads);
  int team_for_run(int taken, int hardware_threads);
  bool crowded_run(int taken, int team);

  budget* budget_;  // never destroyed, as the policy itself
};

}  // namespace inferium::compute
