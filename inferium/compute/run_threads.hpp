#pragma once
// How one run of the host devices holds its threads. Both host devices run their models on the
// kernels of this floor: the "ACC" device through the graph executor's plans, the "GFX" device
// through its programs' primitives; both take a run's thread count and its share of the machine
// from one budget, the process's run_thread_policy (run_thread_policy.hpp, where the rules are).
//
// oneDNN here runs on OpenMP, so a run's primitives use as many threads as OpenMP gives the thread
// that runs them; the kernels that split their own work cut it into at most as many parts
// (kernel_thread_count), run on the same OpenMP team (kernels/parallel_parts.hpp). A run sets that
// count on its thread for its own duration.

#include <cstdint>

#include "inferium/compute/run_thread_policy.hpp"
#include "inferium/core/export.hpp"
#include "inferium/host/executor/openmp_threads.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/host/executor/scheduler_slices.hpp"
#include "inferium/host/topology/machine_load.hpp"

namespace inferium::compute {

// The host's OpenMP and scheduler mechanics that the runs and the plans of this floor use.
using host::openmp_waits_shortened;
using host::run_on_passing_thread;
using host::scoped_short_slices;
using host::scoped_thread_count;
using host::shorten_openmp_waits;

// The processors this process may run on (its affinity mask), at least one: the hardware threads
// of the runs' budget.
inline int hardware_thread_count() { return host::usable_processor_count(); }

// The thread count of the run in progress on the calling thread, which the execution plans run
// with, and the share of the machine it holds when that share is crowded (see run_thread_share; 0
// when it is not): set while it lives, the former ones back at its end (0 and 0 outside a run). It
// also sets the thread's OpenMP count to the thread count.
class INFERIUM_API scoped_run_team {
 public:
  explicit scoped_run_team(int threads, int crowded_share = 0);
  ~scoped_run_team();
  scoped_run_team(const scoped_run_team&) = delete;
  scoped_run_team& operator=(const scoped_run_team&) = delete;

 private:
  int previous_;
  int previous_crowded_share_;
  scoped_thread_count count_;
};

// The thread count of the run in progress on the calling thread; 0 outside a run.
INFERIUM_API int current_run_team();

// The share of the run in progress on the calling thread when that share is crowded, 0 when it is
// not: every processor of it also runs other busy work, so that its team is down to one thread.
// Such a run may instead go on its whole share with short OpenMP waits
// (crowded_run_takes_whole_share).
INFERIUM_API int current_run_crowded_share();

// Held for the length of one run: takes `threads` of the machine's `hardware_threads` from the
// process's budget (run_thread_policy::take: it may wait for runs in flight to give theirs back),
// runs on the team the policy chose within that share, and gives the share back at its end. The
// plans keep a build for each team size that runs ask for.
class INFERIUM_API run_thread_share {
 public:
  run_thread_share(int threads, int hardware_threads);
  ~run_thread_share();
  run_thread_share(const run_thread_share&) = delete;
  run_thread_share& operator=(const run_thread_share&) = delete;

  int threads() const { return share_.taken; }
  int team() const { return share_.team; }
  bool crowded() const { return share_.crowded; }

 private:
  run_thread_policy::run_share share_;
  scoped_run_team run_team_;
  host::scoped_team_run team_run_;
};

// The hardware threads that the runs in flight hold now (the sum of their shares).
INFERIUM_API int run_threads_in_use();
// The most hardware threads that runs in flight held at once since the last restart; `restart`
// starts the count again from what they hold now.
INFERIUM_API int most_run_threads_in_use(bool restart = false);
// The most runs in flight at once since the last restart, the same way.
int most_runs_in_flight(bool restart = false);

// The threads a kernel called on this thread may keep busy at once: the OpenMP count of the
// thread (the run's share, the count oneDNN's primitives take), within the concurrency of the
// task arena the thread is in. At least one.
INFERIUM_API int kernel_thread_count();

}  // namespace inferium::compute
