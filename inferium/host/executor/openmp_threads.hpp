#pragma once
// The OpenMP threads of a thread (libgomp here, the runtime oneDNN links): the count of the
// calling thread's teams, work on a passing thread whose team ends with it, and the sleeping
// threads that keep every team's waits at a barrier short.

#include <functional>

#include "inferium/core/export.hpp"

namespace inferium::host {

// Sets the calling thread's OpenMP thread count while it lives (fewer where a cap on the address
// space leaves no room for so many threads: startable_openmp_team); the former count comes back at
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

// Calls `work` on a thread of its own whose OpenMP count is `threads`, and returns when it has
// ended (its exception reaches the caller). Building a plan or a program makes oneDNN's primitives,
// which start OpenMP teams of the building thread; built on a passing thread, that team ends with
// it, and the only team left is the one of the thread that runs the models.
INFERIUM_API void run_on_passing_thread(int threads, const std::function<void()>& work);

// OpenMP's threads here (libgomp) spin at a barrier for up to milliseconds before they sleep,
// unless the process has more OpenMP threads than processors it may use: then they spin briefly.
// On processors that other work shares, a team's threads spin away the time slices that the thread
// they wait for needs, and a run of a whole team takes tens of times as long as on a quiet machine.
// With `shortened`, a thread parks as many sleeping OpenMP threads as the processors of the
// affinity mask and one more, so that every team's waits are short; without, it lets them go. The
// runs of crowded shares keep the waits short, and the first run that is not crowded ends it.
INFERIUM_API void shorten_openmp_waits(bool shortened);
INFERIUM_API bool openmp_waits_shortened();

// A build of a plan or a program for runs of `threads` threads: run_on_passing_thread, with short
// waits while it lasts when the team has several threads. The build's serial steps (reading the
// model, making each kernel) alternate with short parallel ones (packing a filter), and between
// them the team's threads would spin for milliseconds at a time on the processors that the
// building thread needs once other work shares them (EfficientNet-B0 on six busy processors: 230
// ms of build against 31 on one thread). The former setting comes back at the end, so that the
// runs' own choice stands.
INFERIUM_API void build_on_passing_thread(int threads, const std::function<void()>& work);

}  // namespace inferium::host
