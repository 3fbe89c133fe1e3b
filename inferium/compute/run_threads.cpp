/*
 * Keeps each thread's team and crowded share in thread-local values that nested scopes save and
 * restore, and ties a run's hold on the process's budget to an object's lifetime.
 */
#include "inferium/compute/run_threads.hpp"

#include <algorithm>

namespace inferium::compute {

namespace {

thread_local int run_team = 0;
thread_local int run_crowded_share = 0;

}  // namespace

scoped_run_team::scoped_run_team(int threads, int crowded_share)
    : previous_(run_team), previous_crowded_share_(run_crowded_share), count_(threads) {
  // At least 1, because 0 means that no run is in progress.
  run_team = std::max(1, threads);
  run_crowded_share = std::max(0, crowded_share);
}

scoped_run_team::~scoped_run_team() {
  run_team = previous_;
  run_crowded_share = previous_crowded_share_;
}

int current_run_team() { return run_team; }

int current_run_crowded_share() { return run_crowded_share; }

// Member order matters: share_ is filled before run_team_ reads it. A crowded share of 8 sets team
// 1 and crowded share 8.
run_thread_share::run_thread_share(int threads, int hardware_threads)
    : share_(run_thread_policy::of_process().take(threads, hardware_threads)),
      run_team_(share_.team, share_.crowded ? share_.taken : 0) {}

// Returns the share taken, not the smaller team, since the budget counted the share.
run_thread_share::~run_thread_share() { run_thread_policy::of_process().give_back(share_.taken); }

int run_threads_in_use() { return run_thread_policy::of_process().threads_in_use(); }

int most_run_threads_in_use(bool restart) {
  return run_thread_policy::of_process().most_threads_in_use(restart);
}

int most_runs_in_flight(bool restart) { return run_thread_policy::of_process().most_runs_in_flight(restart); }

int kernel_thread_count() { return host::parallel_thread_count(); }

}  // namespace inferium::compute
