#pragma once
// A gate that a test's kernel (or kernel factory) waits at until the test opens it; `reached`
// counts the threads that came to it, so that the test knows a run or a build is held there.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace inferium::testing {

struct test_gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  int reached = 0;

  // Closes the gate and starts the count again.
  void close() {
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
    reached = 0;
  }
  void open_it() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Whether `count` threads came to the gate within `limit`.
  bool wait_reached(std::chrono::milliseconds limit, int count = 1) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [this, count] { return reached >= count; });
  }
  // Called by the held code: counts itself, then waits until the gate is open.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    ++reached;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
};

}  // namespace inferium::testing
