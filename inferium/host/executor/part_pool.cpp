#include "inferium/host/executor/part_pool.hpp"

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "inferium/host/env_settings.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/host/executor/parallel_split.hpp"
#include "inferium/host/executor/scheduler_slices.hpp"
#include "inferium/host/topology/machine_load.hpp"

namespace inferium::host {

namespace {

// The claim word: the call's epoch (high 32 bits), its count of slots (16 bits) and the next slot
// to take (low 16 bits). A slot is a part, or a run of parts when a call has more parts than the
// word can count. A thread takes a slot with a compare-and-swap of the whole word, so a thread
// that read the word of an earlier call cannot take a slot of a later one.
constexpr std::uint64_t most_slots = 0xffff;

constexpr std::uint64_t claim_word(std::uint64_t epoch, std::uint64_t slots, std::uint64_t next) {
  return (epoch << 32) | (slots << 16) | next;
}
constexpr std::uint64_t word_slots(std::uint64_t word) { return (word >> 16) & 0xffff; }
constexpr std::uint64_t word_next(std::uint64_t word) { return word & 0xffff; }

// How long a worker spins for the next call, and the caller for the last parts, before sleeping.
// The steps of a run follow each other within microseconds; a worker that sleeps between them
// costs a wake-up on each step, one that spins long keeps a processor from other work. The pool
// carries the loops of crowded runs, whose processors other work shares, and there a wake-up waits
// for the other work's thread to give up the processor, often until the scheduler's next tick: on
// eight threads beside a spinning process a processor (both devices, in turns), ResNet-18 took
// 13.6-14.0 ms a run with a spin of 600 us against 16.0-19.7 with one of 50, EfficientNet-B0
// 8.7-9.3 against 12.1-13.5, ShuffleNet v2 6.2-6.4 against 7.4-8.2, ViT-B/16 135 against 188-190
// ("GFX"). Longer is slower again: with 2 ms ShuffleNet v2 took 7.8-8.2 and EfficientNet-B0
// 10.8-13.4. A caller that sleeps at once made MobileNet v2 15.3 ms against 6.3.
constexpr std::chrono::microseconds spin_length(600);

// Counts the forks of the process: a pool made before the last fork has no workers in this process.
std::atomic<std::uint32_t> forks{0};
void count_fork() { forks.fetch_add(1, std::memory_order_relaxed); }
std::uint32_t fork_count() {
  static const bool registered = [] { return ::pthread_atfork(nullptr, nullptr, &count_fork) == 0; }();
  (void)registered;
  return forks.load(std::memory_order_relaxed);
}

thread_local bool running_part = false;
thread_local int running_threads = 1;

// Marks the calling thread as running a part of a call of `threads` threads while it lives.
class part_scope {
 public:
  explicit part_scope(int threads) : previous_threads_(running_threads) {
    running_part = true;
    running_threads = threads;
  }
  ~part_scope() {
    running_part = false;
    running_threads = previous_threads_;
  }
  part_scope(const part_scope&) = delete;
  part_scope& operator=(const part_scope&) = delete;

 private:
  int previous_threads_;
};

class part_pool {
 public:
  part_pool(int threads, int workers) : threads_(threads), forks_(fork_count()) {
    workers_.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) {
      try {
        workers_.emplace_back([this] {
          ask_short_slices_here();
          work();
        });
      } catch (const std::system_error&) {
        break;  // no room for more threads: the pool goes on with those it has
      }
    }
    pinned_.assign(workers_.size(), -1);
    // A thread takes the mask of the thread that starts it: where the OpenMP runtime binds its
    // threads, that is one place, and the workers would all run on its processor.
    if (openmp_binds_threads()) {
      const std::vector<int> usable = usable_processors();
      cpu_set_t set;
      CPU_ZERO(&set);
      for (const int cpu : usable) CPU_SET(cpu, &set);
      for (std::thread& t : workers_) ::pthread_setaffinity_np(t.native_handle(), sizeof(set), &set);
    }
  }

  ~part_pool() {
    stopping_.store(true);
    wake_.fetch_add(1);
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  part_pool(const part_pool&) = delete;
  part_pool& operator=(const part_pool&) = delete;

  int threads() const { return threads_; }
  int workers() const { return static_cast<int>(workers_.size()); }

  // Puts worker w on processor cpus[w] (of `count`), where it is not there already.
  void pin_workers(const int* cpus, std::size_t count) {
    for (std::size_t w = 0; w < workers_.size() && w < count; ++w) {
      if (pinned_[w] == cpus[w]) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpus[w], &one);
      pinned_[w] =
          ::pthread_setaffinity_np(workers_[w].native_handle(), sizeof(one), &one) == 0 ? cpus[w] : -1;
    }
  }

  std::uint32_t forks() const { return forks_; }

  void run(std::int64_t items, std::int64_t parts, pool_part_call call, const void* body) {
    const std::uint64_t slots = std::min<std::uint64_t>(static_cast<std::uint64_t>(parts), most_slots);
    // The call's description: no thread reads it but one that took a slot of this epoch, and the
    // caller does not return (nor write the next one) before every slot taken has run.
    call_ = call;
    body_ = body;
    items_ = items;
    parts_ = parts;
    slots_ = slots;
    done_.store(0, std::memory_order_relaxed);
    ++epoch_;
    claim_.store(claim_word(epoch_, slots, 0), std::memory_order_seq_cst);
    wake_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) wake_.notify_all();
    // The caller takes slots too, then waits for those that others took.
    while (take_and_run()) {
    }
    wait_for_slots(static_cast<std::uint32_t>(slots));
    failures_.rethrow();
  }

 private:
  // Takes the next slot of the call in progress and runs it; false when none is left.
  bool take_and_run() {
    std::uint64_t word = claim_.load(std::memory_order_acquire);
    for (;;) {
      if (word_next(word) >= word_slots(word)) return false;
      if (claim_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        break;
    }
    run_slot(word_next(word));
    return true;
  }

  void run_slot(std::uint64_t slot) {
    {
      const part_scope scope(threads_);
      const split_range group = split_evenly(static_cast<std::uint64_t>(parts_), slots_, slot);
      for (std::uint64_t p = group.start; p < group.start + group.count; ++p) {
        failures_.run(items_, parts_, static_cast<std::int64_t>(p), call_, body_);
      }
    }
    // The caller may end the call (and start the next) as soon as the count is in: nothing of
    // the call is read after it.
    const auto slots = static_cast<std::uint32_t>(slots_);
    const std::uint32_t done = done_.fetch_add(1, std::memory_order_seq_cst) + 1;
    if (done == slots && caller_sleeps_.load(std::memory_order_seq_cst)) done_.notify_one();
  }

  void wait_for_slots(std::uint32_t slots) {
    if (done_.load(std::memory_order_acquire) == slots) return;
    const auto until = std::chrono::steady_clock::now() + spin_length;
    for (int spin = 0;; ++spin) {
      if (done_.load(std::memory_order_acquire) == slots) return;
      _mm_pause();
      if (spin % 64 == 63 && std::chrono::steady_clock::now() >= until) break;
    }
    caller_sleeps_.store(true, std::memory_order_seq_cst);
    for (std::uint32_t done = done_.load(std::memory_order_seq_cst); done != slots;
         done = done_.load(std::memory_order_seq_cst))
      done_.wait(done, std::memory_order_seq_cst);
    caller_sleeps_.store(false, std::memory_order_relaxed);
  }

  bool work_waiting(std::uint64_t word) const { return word_next(word) < word_slots(word); }

  void work() {
    for (;;) {
      while (take_and_run()) {
      }
      // Spin for the next call, then sleep until a call or the end wakes the worker.
      const auto until = std::chrono::steady_clock::now() + spin_length;
      bool found = false;
      for (int spin = 0; !found; ++spin) {
        if (stopping_.load(std::memory_order_relaxed)) return;
        const std::uint64_t word = claim_.load(std::memory_order_acquire);
        if (work_waiting(word)) found = true;
        _mm_pause();
        if (spin % 64 == 63 && std::chrono::steady_clock::now() >= until) break;
      }
      if (found) continue;
      const std::uint32_t wake = wake_.load(std::memory_order_seq_cst);
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      if (!work_waiting(claim_.load(std::memory_order_seq_cst)) && !stopping_.load(std::memory_order_seq_cst))
        wake_.wait(wake, std::memory_order_seq_cst);
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      if (stopping_.load()) return;
    }
  }

  const int threads_;
  const std::uint32_t forks_;
  std::vector<std::thread> workers_;
  std::vector<int> pinned_;  // each worker's processor (-1: where the scheduler puts it)

  // The call in progress (see run).
  pool_part_call call_ = nullptr;
  const void* body_ = nullptr;
  std::int64_t items_ = 0;
  std::int64_t parts_ = 0;
  std::uint64_t slots_ = 0;
  std::uint64_t epoch_ = 0;
  part_failures failures_;

  alignas(64) std::atomic<std::uint64_t> claim_{0};
  alignas(64) std::atomic<std::uint32_t> done_{0};
  std::atomic<bool> caller_sleeps_{false};
  alignas(64) std::atomic<std::uint32_t> wake_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stopping_{false};
};

thread_local std::unique_ptr<part_pool> thread_pool;

// The calling thread's pool for calls of `threads` threads: made on the first call, made again
// when the count changes; one made before a fork is left behind in the child, whose process has
// none of its threads.
part_pool& pool_for(int threads) {
  std::unique_ptr<part_pool>& pool = thread_pool;
  if (pool != nullptr && pool->forks() != fork_count()) (void)pool.release();
  if (pool == nullptr || pool->threads() != threads) {
    pool.reset();
    pool = std::make_unique<part_pool>(threads, startable_openmp_team(threads) - 1);
  }
  return *pool;
}

// How many runs of the process hold each processor now (scoped_pool_processors).
struct processor_holds {
  std::mutex lock;
  std::vector<int> runs = std::vector<int>(CPU_SETSIZE, 0);
};

processor_holds& holds() {
  // Never destroyed: runs on threads that outlive the statics still give their processors back.
  static processor_holds* const all = new processor_holds;
  return *all;
}

// Runs every part on the calling thread, in order; the first exception reaches the caller when
// every part has ended.
void run_in_order(std::int64_t items, std::int64_t parts, pool_part_call call, const void* body) {
  part_failures failures;
  for (std::int64_t p = 0; p < parts; ++p) failures.run(items, parts, p, call, body);
  failures.rethrow();
}

}  // namespace

void pool_run_parts(int threads, std::int64_t items, std::int64_t parts, pool_part_call call,
                    const void* body) {
  if (items <= 0 || parts <= 0) return;
  if (running_part || threads <= 1 || parts == 1) {
    run_in_order(items, parts, call, body);
    return;
  }
  part_pool& pool = pool_for(threads);
  if (pool.workers() == 0) {
    run_in_order(items, parts, call, body);
    return;
  }
  pool.run(items, parts, call, body);
}

bool in_pool_part() { return running_part; }

int pool_part_threads() { return running_threads; }

scoped_pool_processors::scoped_pool_processors(int threads) {
  static const bool pins = read_env_flag("INFERIUM_PIN_POOL", true);
  if (!pins || threads <= 1 || running_part) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return;
  const std::vector<int> allowed = usable_processors();
  if (allowed.size() < static_cast<std::size_t>(threads)) return;
  part_pool& pool = pool_for(threads);
  if (pool.workers() == 0) return;
  const int here = ::sched_getcpu();
  {
    processor_holds& all = holds();
    const std::lock_guard<std::mutex> guard(all.lock);
    // The calling thread stays where it is unless other runs hold that processor more than another;
    // the workers go to the processors held least, in their order.
    std::vector<int> order = allowed;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return all.runs[a] < all.runs[b]; });
    const auto mine = std::find(order.begin(), order.end(), here);
    if (mine != order.end() && all.runs[here] == all.runs[order.front()])
      std::rotate(order.begin(), mine, mine + 1);
    order.resize(static_cast<std::size_t>(pool.workers()) + 1);
    held_ = std::move(order);
    for (int c : held_) ++all.runs[c];
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(held_.front(), &one);
  if (::sched_setaffinity(0, sizeof(one), &one) == 0) previous_ = set;
  pool.pin_workers(held_.data() + 1, held_.size() - 1);
}

scoped_pool_processors::~scoped_pool_processors() {
  if (previous_) ::sched_setaffinity(0, sizeof(*previous_), &*previous_);
  if (held_.empty()) return;
  processor_holds& all = holds();
  const std::lock_guard<std::mutex> guard(all.lock);
  for (int c : held_) --all.runs[c];
}

int pool_worker_count() {
  const part_pool* pool = thread_pool.get();
  return pool != nullptr && pool->forks() == fork_count() ? pool->workers() : 0;
}

}  // namespace inferium::host
