#pragma once
// Runs a piece of a test as on a machine of a given number of processors, whatever processors the
// test may use (a run under `taskset -c 0` has one): the kernels choose by
// host::parallel_thread_count, the smaller of the calling thread's OpenMP count and the task
// library's concurrency, which follows the processors of the process; an arena of its own sets the
// second as a scoped_thread_count sets the first.

#include <oneapi/tbb/task_arena.h>

#include <functional>

#include "inferium/host/executor/openmp_threads.hpp"

namespace inferium::testing {

inline void run_as_on_threads(int threads, const std::function<void()>& work) {
  const host::scoped_thread_count count(threads);
  oneapi::tbb::task_arena arena(threads);
  arena.execute([&] { work(); });
}

}  // namespace inferium::testing
