#pragma once
// Byte-sized spin flag guarding small lazily computed caches (a node's generated name, a
// descriptor's static shape). Taken by a compare-and-swap from 0 to 1, yielding between
// attempts; released by an atomic exchange to 0.

#include <atomic>
#include <cstdint>
#include <thread>

#include "inferium/core/export.hpp"

namespace inferium::graph {

using spin_flag = std::atomic<std::uint8_t>;

class INFERIUM_API spin_flag_guard {
 public:
  explicit spin_flag_guard(spin_flag& flag) : flag_(flag) {
    for (;;) {
      std::uint8_t expected = 0;
      if (flag_.load(std::memory_order_relaxed) == 0 &&
          flag_.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        return;
      }
      std::this_thread::yield();
    }
  }
  ~spin_flag_guard() { flag_.exchange(0, std::memory_order_release); }
  spin_flag_guard(const spin_flag_guard&) = delete;
  spin_flag_guard& operator=(const spin_flag_guard&) = delete;

 private:
  spin_flag& flag_;
};

}  // namespace inferium::graph
