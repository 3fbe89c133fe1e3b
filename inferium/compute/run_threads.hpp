#pragma once
// How many threads one run of the host devices uses, and how the runs in flight share the machine.
// Both host devices run their models on the kernels of this floor: the "ACC" device through the
// graph executor's plans, the "GFX" device through its programs' primitives; both take a run's
// thread count and its share of the machine here, from one budget.
//
// oneDNN here runs on OpenMP, so a run's primitives use as many threads as OpenMP gives the thread
// that runs them; the kernels that split their own work cut it into at most as many parts
// (kernel_thread_count), run on the same OpenMP team (kernels/parallel_parts.hpp). A run sets that
// count on its thread for its own duration.
//
// The count comes from the device's options: a low-latency goal (the default) gives a run every
// hardware thread; a throughput goal with a request count of n gives each run the hardware threads
// divided by n (at least one). Runs in flight at once share the machine (run_thread_share), so
// that concurrent requests do not oversubscribe the processors.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/host/executor/parallel_parts.hpp"

namespace inferium::compute {

// The processors this process may run on (its affinity mask), at least one.
INFERIUM_API int hardware_thread_count();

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

// Sets the calling thread's OpenMP thread count while it lives; the former count comes back at
// its end. oneDNN fixes a primitive's thread count when the primitive is made, so a plan or a
// program is built under the count its runs use.
class INFERIUM_API scoped_thread_count {
 public:
  explicit scoped_thread_count(int threads);
  ~scoped_thread_count();
  scoped_thread_count(const scoped_thread_count&) = delete;
  scoped_thread_count& operator=(const scoped_thread_count&) = delete;

 private:
  int previous_;
};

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

// Whether the next run of a plan whose runs are crowded goes on its whole share rather than on one
// thread: `one_ns` and `whole_ns` are the plan's recent times of such runs each way (0 or less: none yet),
// `run` counts its crowded runs. A way without a time is tried first; then the faster way runs,
// and every 16th run tries the other, because the load that decides between them changes.
INFERIUM_API bool crowded_run_takes_whole_share(std::int64_t one_ns, std::int64_t whole_ns,
                                                std::uint32_t run);

// OpenMP's threads here (libgomp) spin at a barrier for up to milliseconds before they sleep,
// unless the process has more OpenMP threads than processors it may use: then they spin briefly.
// On processors that other work shares, a team's threads spin away the time slices that the thread
// they wait for needs, and a run of a whole team takes tens of times as long as on a quiet machine.
// With `shortened`, a thread parks as many sleeping OpenMP threads as the processors of the
// affinity mask and one more, so that every team's waits are short; without, it lets them go. The
// runs of crowded shares keep the waits short, and the first run that is not crowded ends it.
INFERIUM_API void shorten_openmp_waits(bool shortened);
INFERIUM_API bool openmp_waits_shortened();

// Held for the length of one run's steps: asks the scheduler for short time slices (300 us) for
// the calling thread, and for the worker threads of its OpenMP team of `team` threads (once for
// each thread: they are the library's); the calling thread, the caller's own, gets its slice back
// at the end (as a request of the same length). Linux's fair scheduler (EEVDF, from 6.6; request lengths
// from 6.12) lets a thread whose slice is shorter than the running one's take the processor when it wakes and
// is owed time: a team thread that waited at a barrier for the others then runs again at once on a processor
// that other work shares, where the default slice (about 3 ms here) kept it off until the other work's slice
// ended. ResNet-18 on eight threads under a spinning process per processor took 78 ms a run against 82-86
// without (three rounds each way); on a quiet machine nothing changes, and a run of several threads costs
// four system calls more. Threads of other policies, or kernels that take no request length, keep their own;
// INFERIUM_SHORT_SLICES=0 asks for nothing.
class INFERIUM_API scoped_short_slices {
 public:
  explicit scoped_short_slices(int team);
  ~scoped_short_slices();
  scoped_short_slices(const scoped_short_slices&) = delete;
  scoped_short_slices& operator=(const scoped_short_slices&) = delete;

 private:
  bool restore_ = false;
  std::uint64_t previous_ns_ = 0;  // the calling thread's request length before the run
};

// Held for the length of one run: takes `threads` of the machine's hardware threads (all of them
// when it asks for more), waiting while runs in flight hold too many for it to fit. Concurrent runs
// so never ask for more threads than the machine has: runs of a throughput model go side by side
// on their shares, and a run of a low-latency model takes every thread while it is alone and its
// latency_share when other runs are in flight or waiting, so that they too go side by side.
//
// The run itself goes on as many of its share as other work leaves free (team(), team_under_load),
// at least one: an OpenMP team of more threads than free processors waits at every barrier for a
// thread that the scheduler has put off, and a run then takes a hundred times as long. The plans keep a build
// for each team size that runs ask for. Setting INFERIUM_FOLLOW_LOAD to 0 keeps every run on its share.
class INFERIUM_API run_thread_share {
 public:
  run_thread_share(int threads, int hardware_threads);
  ~run_thread_share();
  run_thread_share(const run_thread_share&) = delete;
  run_thread_share& operator=(const run_thread_share&) = delete;

  int threads() const { return taken_; }
  int team() const { return team_; }
  bool crowded() const { return crowded_; }

 private:
  int taken_;
  int team_;
  bool crowded_;
  scoped_run_team run_team_;
  host::scoped_team_run team_run_;
};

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

// The share of its runnable time that the calling thread spent waiting for a processor since its
// last sample at least a quarter of a second before (/proc/thread-self/schedstat); -1 when it
// has taken no such sample before, over the thread's first interval, or when the file is missing.
INFERIUM_API double run_queue_wait_share();

// The sum of the busy time (user, nice, system, irq, softirq and steal) of the processors `cpus`
// (in ascending order, each once) in the text of /proc/stat, in its clock ticks; -1 when one of
// them has no line.
INFERIUM_API std::int64_t busy_ticks_of(std::string_view stat_text, const std::vector<int>& cpus);

// How many processors' worth of the calling thread's affinity mask other processes kept busy
// lately: the busy time of those processors less this process's own processor time, over the
// time between two samples of /proc/stat at least a quarter of a second apart. -1 while unknown.
INFERIUM_API double others_busy_processors();

// Calls `work` on a thread of its own whose OpenMP count is `threads`, and returns when it has
// ended (its exception reaches the caller). Building a plan or a program makes oneDNN's primitives,
// which start OpenMP teams of the building thread; built on a passing thread, that team ends with
// it, and the only team left is the one of the thread that runs the models.
INFERIUM_API void run_on_passing_thread(int threads, const std::function<void()>& work);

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
