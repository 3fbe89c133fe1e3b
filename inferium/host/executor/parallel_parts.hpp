#pragma once
// Work over the calling thread's threads: items [0, items) cut into contiguous parts, run at once;
// during a device run on the OpenMP team of the calling thread. That is the team oneDNN's primitives
// run on (oneDNN here runs on OpenMP), so the library's own parallel loops (the kernels of the
// compute floor, the broadcasting and transposing loops of the operations) and oneDNN's primitives
// take turns on one set of threads, which stay hot between the steps. Loops on a second set of
// threads find the team's threads still spinning for a while after each primitive, and the
// hand-overs between the two sets cost more than the loops on a quiet machine (ResNet-18, 8 threads:
// about 2.5 times the team's time with the pool below carrying every loop).
//
// A crowded run, whose processors other work shares and whose OpenMP waits are short
// (openmp_threads.hpp), runs its loops on the calling thread's own pool instead (part_pool.hpp):
// its threads take the parts as they come free, and the call ends when the last part taken has
// run, where the team's end waits for every thread, also one the scheduler has put behind other
// work.

// The same work is cut the same way on every call of the same kind of run (crowded or not), and
// work whose items do not depend on one another gives the same result for any count of parts.

#include <algorithm>
#include <cstdint>

#include "inferium/core/export.hpp"

namespace inferium::host {

// The threads a loop on the calling thread may keep busy at once: the thread's OpenMP count (a
// device run sets it to the run's share; it is the count oneDNN's primitives take), within the
// concurrency of the task arena the thread is in; inside a part of a pool call, that call's count.
// At least one.
INFERIUM_API int parallel_thread_count();

// The parts a loop on the calling thread cuts its work into at most: one a thread, or, while the
// thread's pool carries its loops (a crowded run), four a thread, so that the threads that get a
// processor take the parts of those that do not.
INFERIUM_API int parallel_parts_wanted();

// Whether the calling thread's loops go to its pool now: a crowded run on several threads, outside
// a part of a pool call.
INFERIUM_API bool loops_on_pool();

// The parts that parallel_parts cuts `items` into with `parts_wanted` threads: as many as wanted,
// fewer when a part would hold fewer than `least_items` items.
inline std::int64_t part_count(std::int64_t items, std::int64_t least_items, int parts_wanted) {
  if (items <= 0) return 0;
  const std::int64_t by_size = std::max<std::int64_t>(1, items / std::max<std::int64_t>(1, least_items));
  return std::max<std::int64_t>(1, std::min<std::int64_t>(by_size, parts_wanted));
}

// Marks the calling thread as running a device run while it lives: its parts run on its OpenMP
// team, or on its pool in crowded runs. Outside runs (compile-time folding, host evaluation of a
// model) parts run on the task library's workers instead, so that a thread that only compiles or evaluates
// keeps no OpenMP team of its own: a second team beside the one of the thread that runs the models would make
// the OpenMP runtime's threads outnumber the processors, and its idle threads would then sleep at once
// instead of spinning briefly, which slows every run on several threads.
class INFERIUM_API scoped_team_run {
 public:
  scoped_team_run();
  ~scoped_team_run();
  scoped_team_run(const scoped_team_run&) = delete;
  scoped_team_run& operator=(const scoped_team_run&) = delete;

 private:
  bool previous_;
};

// Of a team of `threads` threads, the most that the OpenMP runtime can start now (at least 1): all
// of them, unless a cap on the address space leaves no room for their stacks.
INFERIUM_API int startable_openmp_team(int threads);

// Calls `body` once on each thread of an OpenMP team that the calling thread starts, of `threads`
// threads or fewer where the runtime could not start them all (startable_openmp_team), and returns
// when every call has returned. `body` must not throw.
INFERIUM_API void on_openmp_team(int threads, void (*body)(void* context), void* context);

// Calls call(body, begin, end) for each of `parts` parts of [0, items) at once; a thread may run
// several parts, and a part may run on any thread. An exception of a part reaches the caller when
// every part has ended. On the pool, a loop inside a part runs on that part's thread, in order.
using part_call = void (*)(const void* body, std::int64_t begin, std::int64_t end);
INFERIUM_API void run_parts(std::int64_t items, std::int64_t parts, part_call call, const void* body);

// Calls body(begin, end) once for each of `parts` parts of [0, items).
template <typename Body>
void run_parts(std::int64_t items, std::int64_t parts, const Body& body) {
  if (items <= 0) return;
  if (parts <= 1) {
    body(std::int64_t{0}, items);
    return;
  }
  run_parts(
      items, parts,
      [](const void* b, std::int64_t begin, std::int64_t end) { (*static_cast<const Body*>(b))(begin, end); },
      &body);
}

// Calls body(begin, end) once a part, with parallel_parts_wanted parts (fewer
// when a part would hold fewer than `least_items` items, so that small work stays on the calling
// thread); the parts cover [0, items) in order.
template <typename Body>
void parallel_parts(std::int64_t items, std::int64_t least_items, const Body& body) {
  run_parts(items, part_count(items, least_items, parallel_parts_wanted()), body);
}

}  // namespace inferium::host
