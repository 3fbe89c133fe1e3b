#pragma once
// A small-valued mark per object address, for graph walks that visit every node once: open
// addressing with linear probing over one flat array, so that a lookup is a multiply, a shift and
// (almost always) one cache line. Addresses are never removed; the table doubles when half full.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace inferium::graph {

class pointer_mark_table {
 public:
  // Room for about `expected` addresses before the first growth.
  explicit pointer_mark_table(std::size_t expected = 0) { rebuild(capacity_for(expected)); }

  // The mark of `key`, inserted as 0 when absent. The reference stays valid until the next insertion.
  std::uint8_t& operator[](const void* key) {
    std::size_t at = slot_of(key);
    if (slots_[at].key == key) return slots_[at].mark;
    if ((count_ + 1) * 2 > slots_.size()) {
      rebuild(slots_.size() * 2);
      at = slot_of(key);
    }
    slots_[at].key = key;
    slots_[at].mark = 0;
    ++count_;
    return slots_[at].mark;
  }

  // The mark of `key`, or `absent` when it has none.
  std::uint8_t find(const void* key, std::uint8_t absent) const {
    const std::size_t at = slot_of(key);
    return slots_[at].key == key ? slots_[at].mark : absent;
  }

  // Inserts `key` with mark 1; false when it was present already.
  bool insert(const void* key) {
    std::uint8_t& mark = (*this)[key];
    if (mark != 0) return false;
    mark = 1;
    return true;
  }

  std::size_t size() const { return count_; }
  // Bytes of slot storage held (kept across reset when the capacity stays the same).
  std::size_t storage_bytes() const { return slots_.capacity() * sizeof(slot); }

  // Forgets every address and makes room for about `expected` addresses, reusing the storage
  // when its capacity fits.
  void reset(std::size_t expected) {
    const std::size_t capacity = capacity_for(expected);
    count_ = 0;
    if (capacity == slots_.size()) {
      std::fill(slots_.begin(), slots_.end(), slot{});
    } else {
      empty_slots(capacity);
    }
  }

  // Asks the processor to bring the home slot of `key` into the cache (no effect on the contents).
  void prefetch(const void* key) const { __builtin_prefetch(&slots_[home_of(key)]); }

 private:
  struct slot {
    const void* key = nullptr;
    std::uint8_t mark = 0;
  };

  static std::size_t capacity_for(std::size_t expected) {
    std::size_t capacity = 32;
    while (capacity < expected * 2) capacity *= 2;
    return capacity;
  }

  // The slot holding `key`, or the empty slot where it would go. The null address is never a key.
  // Multiplicative (Fibonacci) hashing: the top bits of the address times 2^64 / phi.
  std::size_t home_of(const void* key) const {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  std::size_t slot_of(const void* key) const {
    std::size_t at = home_of(key);
    while (slots_[at].key != nullptr && slots_[at].key != key) at = (at + 1) & (slots_.size() - 1);
    return at;
  }

  // `capacity` (a power of two) empty slots.
  void empty_slots(std::size_t capacity) {
    slots_.assign(capacity, slot{});
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
  }

  void rebuild(std::size_t capacity) {
    std::vector<slot> old;
    old.swap(slots_);
    empty_slots(capacity);
    for (const slot& s : old) {
      if (s.key != nullptr) slots_[slot_of(s.key)] = s;
    }
  }

  std::vector<slot> slots_;
  std::size_t count_ = 0;
  unsigned shift_ = 59;
};

// A state of 0 to 3 per object address, for addresses aligned to at least 4 bytes: the state
// lives in the low bits of the address, so a slot is 8 bytes and a walk over many nodes touches
// half the memory of pointer_mark_table. Same probing and growth; absent addresses have state 0.
class pointer_state_table {
 public:
  static constexpr unsigned max_state = 3;

  explicit pointer_state_table(std::size_t expected = 0) { empty_slots(capacity_for(expected)); }

  // The slot of `key`, inserted with state 0 when absent; valid until the next insertion.
  std::uintptr_t& slot(const void* key) {
    const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(key);
    std::size_t at = slot_of(bits);
    if (slots_[at] != 0) return slots_[at];
    if ((count_ + 1) * 2 > slots_.size()) {
      rebuild(slots_.size() * 2);
      at = slot_of(bits);
    }
    slots_[at] = bits;
    ++count_;
    return slots_[at];
  }
  static unsigned state_of(std::uintptr_t slot) { return static_cast<unsigned>(slot & max_state); }
  static void set_state(std::uintptr_t& slot, unsigned state) {
    slot = (slot & ~std::uintptr_t{max_state}) | state;
  }

  // The state of `key` (0 when absent).
  unsigned find(const void* key) const {
    return state_of(slots_[slot_of(reinterpret_cast<std::uintptr_t>(key))]);
  }

  std::size_t size() const { return count_; }
  std::size_t storage_bytes() const { return slots_.capacity() * sizeof(std::uintptr_t); }

  // Forgets every address and makes room for about `expected`, reusing the storage when it fits.
  void reset(std::size_t expected) {
    const std::size_t capacity = capacity_for(expected);
    count_ = 0;
    if (capacity == slots_.size()) {
      std::fill(slots_.begin(), slots_.end(), std::uintptr_t{0});
    } else {
      empty_slots(capacity);
    }
  }

  void prefetch(const void* key) const {
    __builtin_prefetch(&slots_[home_of(reinterpret_cast<std::uintptr_t>(key))]);
  }

 private:
  static std::size_t capacity_for(std::size_t expected) {
    std::size_t capacity = 32;
    while (capacity < expected * 2) capacity *= 2;
    return capacity;
  }
  std::size_t home_of(std::uintptr_t bits) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(bits) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  // The slot holding `bits` (an address with clear low bits), or the empty slot where it would go.
  std::size_t slot_of(std::uintptr_t bits) const {
    std::size_t at = home_of(bits);
    while (slots_[at] != 0 && (slots_[at] & ~std::uintptr_t{max_state}) != bits)
      at = (at + 1) & (slots_.size() - 1);
    return at;
  }
  void empty_slots(std::size_t capacity) {
    slots_.assign(capacity, 0);
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
  }
  void rebuild(std::size_t capacity) {
    std::vector<std::uintptr_t> old;
    old.swap(slots_);
    empty_slots(capacity);
    for (std::uintptr_t s : old) {
      if (s != 0) slots_[slot_of(s & ~std::uintptr_t{max_state})] = s;
    }
  }

  std::vector<std::uintptr_t> slots_;
  std::size_t count_ = 0;
  unsigned shift_ = 59;
};

}  // namespace inferium::graph
