#pragma once
// The library's own pool of threads for the parts of a parallel loop during a device run. Each
// thread that runs loops has a pool of its own (its OpenMP count less one workers; the calling
// thread works too). A call publishes its parts under a new number of the pool (an epoch), and
// every thread that is free takes the next part from one atomic word until none is left: a worker
// that the scheduler holds back takes none, and the caller, once every part is taken, waits only
// for the parts already taken, never for a worker to arrive. A worker that wakes late finds the
// word of a later epoch or nothing left, and cannot take a part of a call that has ended.
//
// Workers spin briefly after their last part, then sleep until the next call. A part that calls
// run_parts again runs that loop on its own thread, in order. The pool ends its workers when its
// thread ends; a child process (fork) has none of its parent's workers and starts a pool of its
// own; a thread whose OpenMP count changes gets a pool of the new size.

#include <sched.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::host {

using pool_part_call = void (*)(const void* body, std::int64_t begin, std::int64_t end);

// Calls call(body, begin, end) for each of `parts` parts of [0, items) (part p covers the items
// split_evenly gives it) on the calling thread's pool of `threads` threads (its workers and itself),
// and returns when every part has run. The first exception of a part reaches the caller when
// every part has ended.
INFERIUM_API void pool_run_parts(int threads, std::int64_t items, std::int64_t parts, pool_part_call call,
                                 const void* body);

// Whether the calling thread is running a part of a pool call (a loop it starts runs in order), and
// the thread count of that call.
INFERIUM_API bool in_pool_part();
INFERIUM_API int pool_part_threads();

// The workers of the calling thread's pool now (0 when it has none).
INFERIUM_API int pool_worker_count();

// Held for the length of a run whose loops the calling thread's pool of `threads` threads carries:
// the calling thread and each worker of that pool run on a processor of their own among those the
// calling thread may use, the ones the fewest other such runs of the process hold now (the calling
// thread on its own processor where it can). Left to themselves, the scheduler's wake-ups put a
// worker beside the caller and left another processor without any of them: ResNet-18 on eight
// threads beside a spinning process per processor used 1.5 processors in all, 10.4-12.3 ms a run
// against 6.3-7.9 so (both devices, three turns; EfficientNet-B0 6.9-8.0 against 6.5-7.3). The
// calling thread's processors are given back at the end; the workers stay where they are put
// until the next such run moves them. Nothing is moved for fewer processors than threads, for one
// thread, or when INFERIUM_PIN_POOL is 0.
class INFERIUM_API scoped_pool_processors {
 public:
  explicit scoped_pool_processors(int threads);
  ~scoped_pool_processors();
  scoped_pool_processors(const scoped_pool_processors&) = delete;
  scoped_pool_processors& operator=(const scoped_pool_processors&) = delete;

 private:
  std::optional<cpu_set_t> previous_;  // the calling thread's processors before the run, when moved
  std::vector<int> held_;              // the processors this run holds (the calling thread's first)
};

}  // namespace inferium::host
