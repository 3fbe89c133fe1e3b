#pragma once
// A kernel's work over the run's threads: items [0, items) cut into contiguous parts, one part to
// a thread, run on the task library's threads (the calling thread takes a part too). There are as
// many parts as the run's thread count (kernel_thread_count: the share the run holds, within the
// task arena it runs in), fewer when a part would hold fewer than `least_items` items, so that
// small work stays on the calling thread. The same work is cut the same way on every call, and a
// kernel whose items do not depend on one another gives the same output for any count of parts.

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cstdint>

#include "inferium/compute/run_threads.hpp"
#include "inferium/host/executor/parallel_split.hpp"

namespace inferium::compute {

// The parts that parallel_parts cuts `items` into with `parts_wanted` threads.
inline std::int64_t part_count(std::int64_t items, std::int64_t least_items, int parts_wanted) {
  if (items <= 0) return 0;
  const std::int64_t by_size = std::max<std::int64_t>(1, items / std::max<std::int64_t>(1, least_items));
  return std::max<std::int64_t>(1, std::min<std::int64_t>(by_size, parts_wanted));
}

// Calls body(begin, end) once a part; the parts cover [0, items) in order.
template <typename Body>
void parallel_parts(std::int64_t items, std::int64_t least_items, const Body& body) {
  const std::int64_t parts = part_count(items, least_items, kernel_thread_count());
  if (parts == 0) return;
  if (parts == 1) {
    body(std::int64_t{0}, items);
    return;
  }
  const auto part = [&](std::int64_t index) {
    const host::split_range r =
        host::split_evenly(static_cast<std::uint64_t>(items), static_cast<std::uint64_t>(parts),
                           static_cast<std::uint64_t>(index));
    const auto begin = static_cast<std::int64_t>(r.start);
    body(begin, begin + static_cast<std::int64_t>(r.count));
  };
  tbb::parallel_for(std::int64_t{0}, parts, std::int64_t{1}, part, tbb::static_partitioner());
}

}  // namespace inferium::compute
