#pragma once
// How many threads one run of a prepared graph uses. oneDNN here runs on OpenMP, so a run's
// primitives use as many threads as OpenMP gives the thread that runs the graph; a run sets that
// count on its thread for its own duration.
//
// The count comes from the device's options, which reach the executor in the graph's build flags:
// a low-latency goal (the default) gives a run every hardware thread; a throughput goal with a
// request count of n gives each run the hardware threads divided by n (at least one). Runs in
// flight at once share the machine (run_thread_share), so that concurrent requests do not
// oversubscribe the processors.

#include <string>

namespace inferium::platform {

// The processors this process may run on (its affinity mask), at least one.
int hardware_thread_count();

// The thread count of one run that the build flags ask for; a general error names an option value
// it cannot read.
int run_thread_count(const std::string& build_flags, int hardware_threads);

// The value of KEY="value" in the "--config" part of the build flags (backslash escapes undone),
// or "" when the key is not there.
std::string build_flag_value(const std::string& build_flags, const std::string& key);

// Sets the calling thread's OpenMP thread count while it lives; the former count comes back at
// its end. oneDNN fixes a primitive's thread count when the primitive is made, so a plan is built
// under the count its runs use.
class scoped_thread_count {
 public:
  explicit scoped_thread_count(int threads);
  ~scoped_thread_count();
  scoped_thread_count(const scoped_thread_count&) = delete;
  scoped_thread_count& operator=(const scoped_thread_count&) = delete;

 private:
  int previous_;
};

// Held for the length of one run: takes `threads` of the machine's hardware threads (all of them
// when it asks for more), waiting while runs in flight hold too many for it to fit, and sets the
// calling thread's OpenMP count to them. Concurrent runs so never ask for more threads than the
// machine has: runs of a low-latency graph take turns on every thread, runs of a throughput graph
// go side by side on their shares.
class run_thread_share {
 public:
  run_thread_share(int threads, int hardware_threads);
  ~run_thread_share();
  run_thread_share(const run_thread_share&) = delete;
  run_thread_share& operator=(const run_thread_share&) = delete;

 private:
  int taken_;
  scoped_thread_count count_;
};

}  // namespace inferium::platform
