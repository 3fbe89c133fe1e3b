#include "inferium/host/executor/parallel_parts.hpp"

#include <omp.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>
#include <mutex>

#include "inferium/host/executor/parallel_split.hpp"

// This file is compiled as an OpenMP program (host/deps.cmake), and only this one.
#ifndef _OPENMP
#error "parallel_parts.cpp needs OpenMP"
#endif

namespace inferium::host {

int parallel_thread_count() {
  return std::max(1, std::min(omp_get_max_threads(), tbb::this_task_arena::max_concurrency()));
}

void run_parts(std::int64_t items, std::int64_t parts, part_call call, const void* body) {
  std::exception_ptr failure;
  std::mutex failure_lock;
  // One part a thread of the team, in a static order: part p always covers the same items.
#pragma omp parallel for num_threads(static_cast <int>(parts)) schedule(static, 1)
  for (std::int64_t p = 0; p < parts; ++p) {
    const split_range r = split_evenly(static_cast<std::uint64_t>(items), static_cast<std::uint64_t>(parts),
                                       static_cast<std::uint64_t>(p));
    const auto begin = static_cast<std::int64_t>(r.start);
    // An exception must not leave the parallel region; the first one is kept for the caller.
    try {
      call(body, begin, begin + static_cast<std::int64_t>(r.count));
    } catch (...) {
      std::lock_guard<std::mutex> guard(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace inferium::host
