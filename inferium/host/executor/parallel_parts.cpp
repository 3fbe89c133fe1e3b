#include "inferium/host/executor/parallel_parts.hpp"

#include <omp.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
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

namespace {

thread_local bool in_team_run = false;

}  // namespace

scoped_team_run::scoped_team_run() : previous_(in_team_run) { in_team_run = true; }

scoped_team_run::~scoped_team_run() { in_team_run = previous_; }

void run_parts(std::int64_t items, std::int64_t parts, part_call call, const void* body) {
  std::exception_ptr failure;
  std::mutex failure_lock;
  loop_handover handover;
  // Part p always covers the same items. An exception must not leave a parallel region; the
  // first one is kept for the caller.
  auto run_part = [&](std::int64_t p) {
    handover.part_starts();
    const split_range r = split_evenly(static_cast<std::uint64_t>(items), static_cast<std::uint64_t>(parts),
                                       static_cast<std::uint64_t>(p));
    const auto begin = static_cast<std::int64_t>(r.start);
    try {
      call(body, begin, begin + static_cast<std::int64_t>(r.count));
    } catch (...) {
      std::lock_guard<std::mutex> guard(failure_lock);
      if (!failure) failure = std::current_exception();
    }
    handover.part_ends();
  };
  if (!in_team_run) {
    // Outside a device run: one part a worker of the task library, in a static order too.
    tbb::parallel_for(std::int64_t{0}, parts, std::int64_t{1}, run_part, tbb::static_partitioner());
  } else {
    // One part a thread of the team, in a static order. The team is the thread's whole OpenMP
    // count, the one oneDNN's primitives start, even for fewer parts: the runtime ends the threads
    // a smaller team leaves out and starts them again for the next larger one, which costs more
    // than the parts themselves.
    const int team = std::max(static_cast<int>(parts), omp_get_max_threads());
#pragma omp parallel num_threads(team)
    {
      const std::int64_t threads = omp_get_num_threads();
      for (std::int64_t p = omp_get_thread_num(); p < parts; p += threads) run_part(p);
    }
  }
  handover.joined();
  if (failure) std::rethrow_exception(failure);
}

void on_openmp_team(int threads, void (*body)(void* context), void* context) {
#pragma omp parallel num_threads(std::max(1, threads))
  body(context);
}

}  // namespace inferium::host
