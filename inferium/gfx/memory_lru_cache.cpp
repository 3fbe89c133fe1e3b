#include "inferium/gfx/memory_lru_cache.hpp"

namespace inferium::gfx {

bool memory_lru_cache::put(std::uint64_t key, value_type value) {
  const auto found = index_.find(key);
  if (found != index_.end()) {
    found->second->second = std::move(value);
    entries_.splice(entries_.begin(), entries_, found->second);
    return false;
  }
  bool evicted = false;
  if (capacity_ != 0 && entries_.size() >= capacity_) {
    evict(entries_.size() - capacity_ + 1);
    evicted = true;
  }
  entries_.emplace_front(key, std::move(value));
  index_[key] = entries_.begin();
  return evicted;
}

memory_lru_cache::value_type memory_lru_cache::get(std::uint64_t key) {
  const auto found = index_.find(key);
  if (found == index_.end()) return {};
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

void memory_lru_cache::evict(std::size_t n) {
  for (std::size_t i = 0; i < n && !entries_.empty(); ++i) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

std::list<std::uint64_t> memory_lru_cache::keys_in_use_order() const {
  std::list<std::uint64_t> keys;
  for (const entry& e : entries_) keys.push_back(e.first);
  return keys;
}

}  // namespace inferium::gfx
