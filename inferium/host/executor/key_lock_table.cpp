#include "inferium/host/executor/key_lock_table.hpp"

#include <utility>

namespace inferium::host {

key_lock_guard::key_lock_guard(key_lock_table* table, std::string key, std::shared_ptr<std::mutex> lock,
                               std::atomic<std::int32_t>* users)
    : table_(table), key_(std::move(key)), lock_(std::move(lock)), users_(users) {}

key_lock_guard::~key_lock_guard() {
  // The entry may be erased by another guard once the count is down, so users_ is not read again.
  users_->fetch_sub(1, std::memory_order_acq_rel);
  if (held_) lock_->unlock();
  table_->release(key_);
}

void key_lock_table::release(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(key);
  if (found != entries_.end() && found->second.users.load(std::memory_order_acquire) == 0)
    entries_.erase(found);
}

std::size_t key_lock_table::entry_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void key_lock_acquire(key_lock_table& table, std::unique_ptr<key_lock_guard>& destination,
                      const std::string& key) {
  // Releasing an old guard takes the table mutex, so it must happen before this call takes it.
  destination.reset();
  std::unique_ptr<key_lock_guard> guard;
  {
    std::lock_guard<std::mutex> lock(table.mutex_);
    key_lock_table::entry& found = table.entries_[key];
    guard.reset(new key_lock_guard(&table, key, found.lock, &found.users));
    found.users.fetch_add(1, std::memory_order_acq_rel);
  }
  // Waiting for a busy key happens outside the table mutex, so other keys are not delayed.
  guard->lock_->lock();
  guard->held_ = true;
  destination = std::move(guard);
}

}  // namespace inferium::host
