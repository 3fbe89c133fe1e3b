#include "inferium/host/executor/openmp_threads.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "inferium/host/executor/parallel_parts.hpp"

namespace inferium::host {

scoped_thread_count::scoped_thread_count(int threads) : previous_(omp_get_max_threads()) {
  // No more than a team the runtime can start: the primitives made under the count start teams of
  // it when they run.
  omp_set_num_threads(startable_openmp_team(std::max(1, threads)));
}

scoped_thread_count::~scoped_thread_count() { omp_set_num_threads(previous_); }

void run_on_passing_thread(int threads, const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread passing([&] {
    try {
      const scoped_thread_count count(threads);
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  passing.join();
  if (failure) std::rethrow_exception(failure);
}

namespace {

// The sleeping OpenMP threads that shorten every team's waits (shorten_openmp_waits): a thread of
// ours starts a team of as many threads as the processors and one more, and each of them waits on
// a condition until it is let go.
class parked_openmp_threads {
 public:
  void set(bool parked) {
    if (parked == on_.load()) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (parked == holder_.joinable()) return;
    if (parked) {
      {
        std::lock_guard<std::mutex> park(park_lock_);
        released_ = false;
      }
      const int count = std::max(1, omp_get_num_procs()) + 1;
      holder_ = std::thread([this, count] { on_openmp_team(count, &park, this); });
    } else {
      {
        std::lock_guard<std::mutex> park(park_lock_);
        released_ = true;
      }
      let_go_.notify_all();
      holder_.join();
    }
    on_.store(parked);
  }

  bool on() const { return on_.load(); }

 private:
  static void park(void* self) {
    parked_openmp_threads& p = *static_cast<parked_openmp_threads*>(self);
    std::unique_lock<std::mutex> park(p.park_lock_);
    p.let_go_.wait(park, [&p] { return p.released_; });
  }

  std::atomic<bool> on_{false};
  std::mutex lock_;  // over holder_
  std::thread holder_;
  std::mutex park_lock_;  // over released_
  std::condition_variable let_go_;
  bool released_ = false;
};

// Never destroyed: threads still parked when the process ends end with it, and a child process
// (fork) that holds the object but not its threads never joins them.
parked_openmp_threads& parked_threads() {
  static parked_openmp_threads* const parked = new parked_openmp_threads;
  return *parked;
}

}  // namespace

void shorten_openmp_waits(bool shortened) { parked_threads().set(shortened); }

bool openmp_waits_shortened() { return parked_threads().on(); }

void build_on_passing_thread(int threads, const std::function<void()>& work) {
  const bool shortened = threads > 1 && !openmp_waits_shortened();
  if (shortened) shorten_openmp_waits(true);
  try {
    run_on_passing_thread(threads, work);
  } catch (...) {
    if (shortened) shorten_openmp_waits(false);
    throw;
  }
  if (shortened) shorten_openmp_waits(false);
}

}  // namespace inferium::host
