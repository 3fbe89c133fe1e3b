#pragma once
// A kernel's work over the run's threads: items [0, items) cut into contiguous parts, one part to
// a thread. There are as many parts as the run's thread count (kernel_thread_count: the share the
// run holds, within the task arena it runs in), fewer when a part would hold fewer than
// `least_items` items, so that small work stays on the calling thread. The same work is cut the
// same way on every call, and a kernel whose items do not depend on one another gives the same
// output for any count of parts.
//
// The parts run on the OpenMP threads of the calling thread, the team that oneDNN's primitives
// run on, not on the task library's workers: the team's threads keep spinning for a while after a
// primitive ends, so parts handed to other threads would find every processor taken and crawl
// (tens of times slower than one thread when a plan mixes the two on every hardware thread).

#include <algorithm>
#include <cstdint>

#include "inferium/compute/run_threads.hpp"
#include "inferium/core/export.hpp"

namespace inferium::compute {

// The parts that parallel_parts cuts `items` into with `parts_wanted` threads.
inline std::int64_t part_count(std::int64_t items, std::int64_t least_items, int parts_wanted) {
  if (items <= 0) return 0;
  const std::int64_t by_size = std::max<std::int64_t>(1, items / std::max<std::int64_t>(1, least_items));
  return std::max<std::int64_t>(1, std::min<std::int64_t>(by_size, parts_wanted));
}

// Calls call(body, begin, end) for each of `parts` parts of [0, items) at once, one thread a part
// (the calling thread takes the first); an exception of a part reaches the caller when every part
// has ended.
using part_call = void (*)(const void* body, std::int64_t begin, std::int64_t end);
INFERIUM_API void run_parts(std::int64_t items, std::int64_t parts, part_call call, const void* body);

// Calls body(begin, end) once a part; the parts cover [0, items) in order.
template <typename Body>
void parallel_parts(std::int64_t items, std::int64_t least_items, const Body& body) {
  const std::int64_t parts = part_count(items, least_items, kernel_thread_count());
  if (parts == 0) return;
  if (parts == 1) {
    body(std::int64_t{0}, items);
    return;
  }
  run_parts(
      items, parts,
      [](const void* b, std::int64_t begin, std::int64_t end) { (*static_cast<const Body*>(b))(begin, end); },
      &body);
}

}  // namespace inferium::compute
