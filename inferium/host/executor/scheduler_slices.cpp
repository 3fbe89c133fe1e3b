#include "inferium/host/executor/scheduler_slices.hpp"

#include <omp.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "inferium/host/env_settings.hpp"
#include "inferium/host/executor/parallel_parts.hpp"

namespace inferium::host {

namespace {

// The kernel's struct sched_attr (include/uapi/linux/sched/types.h), its first version's fields.
struct scheduling_attributes {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for SCHED_OTHER: the slice the thread asks for, in nanoseconds
  std::uint64_t deadline;
  std::uint64_t period;
};

constexpr std::uint64_t short_slice_ns = 300000;

// Sets the calling thread's request length to `slice_ns` when it runs under SCHED_OTHER; its
// earlier one in `previous_ns`. False when the thread keeps its slice (another policy, or a kernel
// that takes no request length).
bool set_slice(std::uint64_t slice_ns, std::uint64_t* previous_ns) {
  scheduling_attributes now{};
  if (::syscall(SYS_sched_getattr, 0, &now, sizeof(now), 0) != 0 || now.policy != SCHED_OTHER) return false;
  if (previous_ns != nullptr) *previous_ns = now.runtime;
  if (now.runtime == slice_ns) return false;
  scheduling_attributes wanted = now;
  wanted.size = sizeof(wanted);
  wanted.flags = now.flags & 0x01;  // SCHED_FLAG_RESET_ON_FORK stays as it was
  wanted.runtime = slice_ns;
  return ::syscall(SYS_sched_setattr, 0, &wanted, 0) == 0;
}

void ask_short_slice_here(void*) {
  thread_local bool asked = false;
  if (asked || omp_get_thread_num() == 0) return;
  asked = true;
  set_slice(short_slice_ns, nullptr);
}

bool asks_short_slices() {
  static const bool asks = read_env_flag("INFERIUM_SHORT_SLICES", true);
  return asks;
}

}  // namespace

void ask_short_slices_here() {
  if (asks_short_slices()) set_slice(short_slice_ns, nullptr);
}

scoped_short_slices::scoped_short_slices(int team) {
  if (!asks_short_slices() || team <= 1) return;
  // libgomp keeps a team's threads from one region to the next while the team's size stays; a
  // team of another size may start new ones.
  thread_local int last_team = 0;
  if (team != last_team) {
    last_team = team;
    on_openmp_team(team, &ask_short_slice_here, nullptr);
  }
  restore_ = set_slice(short_slice_ns, &previous_ns_);
}

scoped_short_slices::~scoped_short_slices() {
  if (restore_) set_slice(previous_ns_, nullptr);
}

}  // namespace inferium::host
