#pragma once
// Even split of work items over workers, and the options of the chunked conversion kernels.

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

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

// The first exception of a loop's parts, kept for the caller: each part runs through run(), which
// keeps an exception instead of letting it leave the thread, and the caller calls rethrow() once
// every part has ended.
class part_failures {
 public:
  // Calls call(body, begin, end) over part `part` of `parts` even parts of [0, items).
  template <typename Call>
  void run(std::int64_t items, std::int64_t parts, std::int64_t part, Call call, const void* body) noexcept {
    const split_range r = split_evenly(static_cast<std::uint64_t>(items), static_cast<std::uint64_t>(parts),
                                       static_cast<std::uint64_t>(part));
    const auto begin = static_cast<std::int64_t>(r.start);
    try {
      call(body, begin, begin + static_cast<std::int64_t>(r.count));
    } catch (...) {
      std::lock_guard<std::mutex> guard(lock_);
      if (!first_) first_ = std::current_exception();
    }
  }
  // Throws the first exception kept, and forgets it.
  void rethrow() {
    std::exception_ptr first;
    std::swap(first, first_);
    if (first) std::rethrow_exception(first);
  }

 private:
  std::mutex lock_;
  std::exception_ptr first_;
};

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
