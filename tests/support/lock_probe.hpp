#pragma once
// Whether another thread, reaching a lock through its accessor itself, can take it right now. A
// held, non-recursive mutex refuses every other thread, so the probe tells one lock shared by all
// its users from separate ones (another object, one per call or one per thread).

#include <mutex>
#include <thread>

namespace inferium::testing {

using lock_accessor = std::mutex& (*)();

inline bool another_thread_can_lock(lock_accessor accessor) {
  bool taken = false;
  std::thread([&] {
    std::mutex& lock = accessor();
    if (lock.try_lock()) {
      taken = true;
      lock.unlock();
    }
  }).join();
  return taken;
}

}  // namespace inferium::testing
