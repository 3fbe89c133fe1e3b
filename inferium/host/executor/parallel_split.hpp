#pragma once
// Even split of work items over workers, and the options of the chunked conversion kernels.

#include <atomic>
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

// The order between a parallel loop and its caller, spelt out where the thread sanitizer sees it.
// The task library's hand-over and join, and an OpenMP team's start and barrier, order the
// caller's writes before the parts and the parts' writes before the caller's later reads, but
// inside runtimes the sanitizer does not see. Made before the loop (the caller releases it), each
// part calls part_starts() first and part_ends() last, and the caller calls joined() after the
// loop.
class loop_handover {
 public:
  loop_handover() { parts_.store(0, std::memory_order_release); }
  void part_starts() const { (void)parts_.load(std::memory_order_acquire); }
  void part_ends() { parts_.fetch_add(1, std::memory_order_release); }
  void joined() const { (void)parts_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> parts_{0};
};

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
