#pragma once
// Even split of work items over workers, and the options of the chunked conversion kernels.

#include <cstdint>

namespace inferium::host {

struct split_range {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  friend bool operator==(const split_range&, const split_range&) = default;
};

// The share of worker `worker` of `items` items over `workers` workers; the first workers take
// one item more. With at most one worker or no items, worker 0's share is everything.
constexpr split_range split_evenly(std::uint64_t items, std::uint64_t workers, std::uint64_t worker) {
  if (workers <= 1 || items == 0) return {0, items};
  const std::uint64_t m = (items + workers - 1) / workers;
  const std::uint64_t t = items - workers * (m - 1);
  const std::uint64_t count = worker < t ? m : m - 1;
  const std::uint64_t start = worker <= t ? worker * m : t * m + (worker - t) * (m - 1);
  return {start, count};
}

// How a chunked kernel cuts and runs its work.
struct parallel_split_options {
  // Run the chunks on the task library's workers.
  bool parallel = true;
  // Wanted number of parts; 0 leaves the cut to the kernel's own rule.
  std::uint64_t parts = 16;
  // Use `parts` as given instead of capping it at parts of about 131,072 elements.
  bool exact_parts = false;
};

}  // namespace inferium::host
