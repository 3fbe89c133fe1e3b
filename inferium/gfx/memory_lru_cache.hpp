#pragma once
// The memory cache of a second-plugin context: shared memory objects by 64-bit key, the least
// recently used entry evicted first once the cache holds its capacity.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "inferium/core/hashing.hpp"

namespace inferium::gfx {

struct memory_key_hash {
  std::size_t operator()(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>(core::fnv1a_64(&key, sizeof(key)));
  }
};

class memory_lru_cache {
 public:
  using value_type = std::shared_ptr<void>;
  static constexpr std::size_t default_capacity = 100;

  explicit memory_lru_cache(std::size_t capacity = default_capacity) : capacity_(capacity), index_(8) {
    index_.max_load_factor(1.0f);
  }

  // A present key moves to the front with its new value; a new key goes to the front after the
  // least recently used entry is evicted from a full cache. Returns whether an entry was evicted.
  bool put(std::uint64_t key, value_type value);
  // A present key moves to the front and its value is returned; otherwise empty.
  value_type get(std::uint64_t key);
  // Removes up to n entries from the least recent end.
  void evict(std::size_t n);

  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }
  // Keys from the most to the least recently used.
  std::list<std::uint64_t> keys_in_use_order() const;

 private:
  using entry = std::pair<std::uint64_t, value_type>;
  std::size_t capacity_;
  std::list<entry> entries_;
  std::unordered_map<std::uint64_t, std::list<entry>::iterator, memory_key_hash> index_;
};

// The cache as a context holds it: every put and get under one mutex.
class guarded_memory_cache {
 public:
  void add(std::uint64_t key, memory_lru_cache::value_type memory) {
    std::lock_guard<std::mutex> lock(mutex_);
    cache_.put(key, std::move(memory));
  }
  memory_lru_cache::value_type get(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_.get(key);
  }

 private:
  std::mutex mutex_;
  memory_lru_cache cache_;
};

}  // namespace inferium::gfx
