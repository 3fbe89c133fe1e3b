#pragma once
// Locks per text key: work under one key is serialised while other keys proceed in parallel.
// Used around loading or storing one compiled-model cache entry.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "inferium/core/export.hpp"

namespace inferium::host {

class key_lock_table;

// Holds one key's lock from its acquisition until it is destroyed. The table must outlive it.
class INFERIUM_API key_lock_guard {
 public:
  ~key_lock_guard();
  key_lock_guard(const key_lock_guard&) = delete;
  key_lock_guard& operator=(const key_lock_guard&) = delete;

  const std::string& key() const { return key_; }

 private:
  friend void key_lock_acquire(key_lock_table& table, std::unique_ptr<key_lock_guard>& destination,
                               const std::string& key);
  key_lock_guard(key_lock_table* table, std::string key, std::shared_ptr<std::mutex> lock,
                 std::atomic<std::int32_t>* users);

  key_lock_table* table_;
  std::string key_;
  std::shared_ptr<std::mutex> lock_;
  std::atomic<std::int32_t>* users_;
  bool held_ = false;
};

class INFERIUM_API key_lock_table {
 public:
  key_lock_table() = default;
  key_lock_table(const key_lock_table&) = delete;
  key_lock_table& operator=(const key_lock_table&) = delete;

  // Keys that have an entry: those with a guard alive or an acquisition under way.
  std::size_t entry_count() const;

 private:
  friend class key_lock_guard;
  friend void key_lock_acquire(key_lock_table& table, std::unique_ptr<key_lock_guard>& destination,
                               const std::string& key);

  struct entry {
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    // Guards of this key, holding or waiting; an entry is erased when it drops to 0.
    std::atomic<std::int32_t> users{0};
  };

  void release(const std::string& key);

  // Guards the map only; never held while a key lock is awaited.
  mutable std::mutex mutex_;
  std::unordered_map<std::string, entry> entries_;
};

// Returns with the key's lock held and its guard in `destination`. A guard that the destination
// already holds is released first, so that a reused holder cannot deadlock on the table.
INFERIUM_API void key_lock_acquire(key_lock_table& table, std::unique_ptr<key_lock_guard>& destination,
                                   const std::string& key);

}  // namespace inferium::host
