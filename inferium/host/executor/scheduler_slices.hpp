#pragma once
// The time slices that the scheduler gives a run's threads.

#include <cstdint>

#include "inferium/core/export.hpp"

namespace inferium::host {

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

// Asks the scheduler for short time slices for the calling thread for the rest of its life: a worker
// thread of the library's that runs parts of runs (as scoped_short_slices asks for a team's threads).
// INFERIUM_SHORT_SLICES=0 asks for nothing.
INFERIUM_API void ask_short_slices_here();

}  // namespace inferium::host
