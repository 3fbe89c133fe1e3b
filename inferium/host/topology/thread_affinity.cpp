/*
 * Reads and sets Linux thread affinity as lists of processor numbers. Queries run through one
 * reader that enlarges its set until the kernel accepts it, while restoring and pinning share one
 * setter that acts on the calling thread alone. Callers save the mask before pinning, since
 * pinning replaces it and nothing here remembers the old one. Failures come back as an empty list,
 * a null holder or false.
 */
#include "inferium/host/topology/thread_affinity.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace inferium::host {
namespace {

// Largest processor number a set is made for; a pin request above it cannot succeed.
constexpr std::int32_t max_processor_id = 1 << 20;

// Dynamically sized processor set.
class cpu_set_buffer {
 public:
  explicit cpu_set_buffer(std::size_t processors)
      : count_(std::max<std::size_t>(processors, CPU_SETSIZE)), set_(CPU_ALLOC(count_)) {
    if (set_) CPU_ZERO_S(bytes(), set_);
  }
  ~cpu_set_buffer() {
    if (set_) CPU_FREE(set_);
  }
  // A copy would free the same set twice.
  cpu_set_buffer(const cpu_set_buffer&) = delete;
  cpu_set_buffer& operator=(const cpu_set_buffer&) = delete;

  bool valid() const { return set_ != nullptr; }
  std::size_t count() const { return count_; }
  std::size_t bytes() const { return CPU_ALLOC_SIZE(count_); }
  cpu_set_t* get() { return set_; }

 private:
  std::size_t count_;
  cpu_set_t* set_;
};

// Reads the affinity of thread `tid` (0: calling thread), growing the set while the kernel's
// processor count exceeds it.
std::vector<std::int32_t> read_affinity(pid_t tid) {
  // Sizes double from 1024 up to and including 1 << 20, so at most eleven attempts are made.
  for (std::size_t count = CPU_SETSIZE; count <= static_cast<std::size_t>(max_processor_id); count *= 2) {
    cpu_set_buffer set(count);
    if (!set.valid()) return {};
    if (sched_getaffinity(tid, set.bytes(), set.get()) == 0) {
      std::vector<std::int32_t> out;
      for (std::size_t id = 0; id < set.count(); ++id) {
        if (CPU_ISSET_S(id, set.bytes(), set.get())) out.push_back(static_cast<std::int32_t>(id));
      }
      return out;
    }
    // EINVAL is the kernel's answer to a set shorter than its own mask; a larger one cannot cure
    // other errors.
    if (errno != EINVAL) return {};
  }
  return {};
}

bool set_thread_affinity(const std::vector<std::int32_t>& processors) {
  if (processors.empty()) return false;
  const std::int32_t highest = *std::max_element(processors.begin(), processors.end());
  if (highest >= max_processor_id) return false;
  // Processor 1500 needs 1501 bits, as numbering starts at 0.
  cpu_set_buffer set(static_cast<std::size_t>(highest) + 1);
  if (!set.valid()) return false;
  for (std::int32_t id : processors) {
    if (id < 0) return false;
    CPU_SET_S(static_cast<std::size_t>(id), set.bytes(), set.get());
  }
  return pthread_setaffinity_np(pthread_self(), set.bytes(), set.get()) == 0;
}

}  // namespace

// On Linux getpid() names the main thread, so its mask is returned whichever thread asks.
std::vector<std::int32_t> process_affinity_processors() { return read_affinity(getpid()); }

std::vector<std::int32_t> thread_affinity_processors() { return read_affinity(0); }

std::pair<affinity_mask_holder, std::int32_t> save_process_affinity_mask() {
  std::vector<std::int32_t> processors = process_affinity_processors();
  if (processors.empty()) return {nullptr, 0};
  return {std::make_unique<affinity_mask>(std::move(processors)), 0};
}

bool restore_thread_affinity_mask(std::int32_t /*count*/, const affinity_mask_holder& mask) {
  if (!mask) return false;
  return set_thread_affinity(mask->processors());
}

bool pin_thread_to_processor(std::int32_t index, std::int32_t /*count_a*/, std::int32_t /*count_b*/,
                             const affinity_mask_holder& /*mask*/,
                             const std::vector<std::int32_t>& processors) {
  // The sign test comes first because a negative index would turn huge in the cast.
  if (index < 0 || static_cast<std::size_t>(index) >= processors.size()) return false;
  // The braces make a one-element list: index 1 of {4, 6} leaves the thread only processor 6.
  return set_thread_affinity({processors[static_cast<std::size_t>(index)]});
}

}  // namespace inferium::host
