#pragma once
// What the machine tells of its processors and of their load: how many processors this process
// may run on, how busy other work keeps them (/proc/stat), and how long the calling thread waits
// for a processor (/proc/thread-self/schedstat). The rules that follow from these figures (how
// many threads a run takes) are the compute floor's.

#include <cstdint>
#include <string_view>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::host {

// The processors this process may run on (the calling thread's affinity mask, and the OpenMP
// runtime's places where it binds its threads to them), at least one.
INFERIUM_API int usable_processor_count();

// Those processors, in ascending order (none when the mask cannot be read).
INFERIUM_API std::vector<int> usable_processors();

// Whether the OpenMP runtime binds its threads to places (OMP_PROC_BIND, OMP_PLACES). It binds
// the process's first thread to the first place when it starts, and the threads that thread
// starts, and theirs, take that one place as their mask: the task library's count of processors
// and the masks of the threads made here come from it.
INFERIUM_API bool openmp_binds_threads();

// The share of its runnable time that the calling thread spent waiting for a processor since its
// last sample at least a quarter of a second before (/proc/thread-self/schedstat); -1 when it
// has taken no such sample before, over the thread's first interval, or when the file is missing.
INFERIUM_API double run_queue_wait_share();

// The sum of the busy time (user, nice, system, irq, softirq and steal) of the processors `cpus`
// (in ascending order, each once) in the text of /proc/stat, in its clock ticks; -1 when one of
// them has no line.
INFERIUM_API std::int64_t busy_ticks_of(std::string_view stat_text, const std::vector<int>& cpus);

// How many processors' worth of the usable processors (usable_processor_count) other processes kept busy
// lately: the busy time of those processors less this process's own processor time, over the
// time between two samples of /proc/stat at least a quarter of a second apart. Each call takes a
// sample when the last one is that old (the first call takes the first); -1 while unknown.
INFERIUM_API double others_busy_processors();

}  // namespace inferium::host
