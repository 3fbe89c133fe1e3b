#include "inferium/host/executor/parallel_parts.hpp"

#include <omp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "inferium/host/executor/openmp_threads.hpp"
#include "inferium/host/executor/parallel_split.hpp"
#include "inferium/host/executor/part_pool.hpp"
#include "inferium/host/topology/machine_load.hpp"

// This file is compiled as an OpenMP program (host/deps.cmake), and only this one.
#ifndef _OPENMP
#error "parallel_parts.cpp needs OpenMP"
#endif

namespace inferium::host {

int parallel_thread_count() {
  if (in_pool_part()) return pool_part_threads();
  const int arena = tbb::this_task_arena::max_concurrency();
  // Where the OpenMP runtime binds its threads to places, the task library took its default count
  // from the one place of the process's first thread: that count does not hold the runs to one
  // thread (an arena made with a count of its own still does).
  if (openmp_binds_threads() && arena == tbb::info::default_concurrency())
    return std::max(1, omp_get_max_threads());
  return std::max(1, std::min(omp_get_max_threads(), arena));
}

namespace {

thread_local bool in_team_run = false;

// The stack of a thread the OpenMP runtime starts: the size its variables name (a number of KiB,
// or of the unit its last letter names), else the threads' default.
std::uint64_t openmp_thread_stack_bytes() {
  for (const char* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE"}) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') continue;
    char* end = nullptr;
    const unsigned long long count = std::strtoull(text, &end, 10);
    while (end != nullptr && std::isspace(static_cast<unsigned char>(*end))) ++end;
    int shift = 10;
    switch (end != nullptr ? std::toupper(static_cast<unsigned char>(*end)) : 0) {
      case 'B':
        shift = 0;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        break;
    }
    return static_cast<std::uint64_t>(count) << shift;
  }
  pthread_attr_t attributes;
  std::size_t bytes = 8u << 20;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &bytes);
    pthread_attr_destroy(&attributes);
  }
  return bytes;
}

}  // namespace

int startable_openmp_team(int threads) {
  if (threads <= 1) return 1;
  // The OpenMP runtime ends the process when it cannot create a thread of a team, and under a cap
  // on the address space that is what runs out: each new thread maps its stack, and the first
  // allocation on it reserves an arena of the C library's allocator (64 MiB of address space).
  // Where there is a cap, the team is as large as the room for that (and a little more) for each of
  // its threads that the address space has now; without one, it is as asked. Each thread that
  // starts teams has threads of its own, and a team of a size is started by up to three of them
  // (the one that builds a plan, the one that runs it, the one that parks the sleeping threads),
  // so the room is asked three times over.
  rlimit cap{};
  if (::getrlimit(RLIMIT_AS, &cap) != 0 || cap.rlim_cur == RLIM_INFINITY) return threads;
  constexpr std::uint64_t arena_bytes = std::uint64_t{64} << 20;
  constexpr std::uint64_t starting_threads = 3;
  const std::uint64_t each = openmp_thread_stack_bytes() + arena_bytes + (std::uint64_t{2} << 20);
  for (int team = threads; team > 1; team = team / 2) {
    const std::uint64_t room = starting_threads * each * static_cast<std::uint64_t>(team - 1);
    void* probe = ::mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe != MAP_FAILED) {
      ::munmap(probe, room);
      return team;
    }
  }
  return 1;
}

scoped_team_run::scoped_team_run() : previous_(in_team_run) { in_team_run = true; }

scoped_team_run::~scoped_team_run() { in_team_run = previous_; }

namespace {

// Whether the pool carries the loops of the calling thread's device run: while OpenMP's waits are
// short (a crowded run on its whole share), and always when INFERIUM_PART_POOL is 1 (0: never).
bool pool_carries_run() {
  static const int setting = [] {
    const char* text = std::getenv("INFERIUM_PART_POOL");
    return text == nullptr || *text == '\0' ? -1 : std::atoi(text) != 0 ? 1 : 0;
  }();
  return setting < 0 ? openmp_waits_shortened() : setting == 1;
}

}  // namespace

bool loops_on_pool() {
  return in_team_run && !in_pool_part() && pool_carries_run() && parallel_thread_count() > 1;
}

int parallel_parts_wanted() {
  constexpr int per_thread = 4;
  const int threads = parallel_thread_count();
  return loops_on_pool() ? threads * per_thread : threads;
}

void run_parts(std::int64_t items, std::int64_t parts, part_call call, const void* body) {
  if (in_pool_part() || (in_team_run && pool_carries_run())) {
    // On the calling thread's own pool of its OpenMP count: the parts go to the threads as they
    // come free, and the call ends when the last part taken has run. A loop inside a part runs in
    // order on the part's thread.
    pool_run_parts(omp_get_max_threads(), items, parts, call, body);
    return;
  }
  part_failures failures;
  loop_handover handover;
  // Part p always covers the same items. An exception must not leave a parallel region; the
  // first one is kept for the caller.
  auto run_part = [&](std::int64_t p) {
    handover.part_starts();
    failures.run(items, parts, p, call, body);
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
    const int team = startable_openmp_team(std::max(static_cast<int>(parts), omp_get_max_threads()));
#pragma omp parallel num_threads(team)
    {
      // A thread of the team that finds no part left still reads the loop's shared variables on
      // the caller's stack: it hands over too, so that the caller's later reuse of that stack is
      // ordered after its reads where the sanitizer sees it.
      handover.part_starts();
      const std::int64_t threads = omp_get_num_threads();
      for (std::int64_t p = omp_get_thread_num(); p < parts; p += threads) run_part(p);
      handover.part_ends();
    }
  }
  handover.joined();
  failures.rethrow();
}

void on_openmp_team(int threads, void (*body)(void* context), void* context) {
#pragma omp parallel num_threads(startable_openmp_team(threads))
  body(context);
}

}  // namespace inferium::host
