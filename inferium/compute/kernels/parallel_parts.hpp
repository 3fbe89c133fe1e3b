#pragma once
// A kernel's work over the run's threads: items [0, items) cut into contiguous parts, one part to
// a thread, as many parts as the run's thread count (kernel_thread_count: the share the run holds,
// within the task arena it runs in), fewer when a part would hold fewer than `least_items` items.
// The parts run on the OpenMP team of the calling thread, the team oneDNN's primitives run on
// (host/executor/parallel_parts.hpp says why).

#include "inferium/host/executor/parallel_parts.hpp"

namespace inferium::compute {

using host::parallel_parts;
using host::part_call;
using host::part_count;
using host::run_parts;

}  // namespace inferium::compute
