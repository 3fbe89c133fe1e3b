#pragma once
// The source node of every input of a node, in input order, kept inside the node beside what an
// ordering walk reads first, so that the walk learns a node's sources from the node's own first
// cache lines instead of following its input entries one by one. Up to two sources live in place;
// a longer list lives in one heap array. An unconnected input holds no source.

#include <cstdint>

#include "inferium/core/export.hpp"

namespace inferium::graph {

class node_base;

class INFERIUM_API input_source_cache {
 public:
  input_source_cache() = default;
  input_source_cache(const input_source_cache&) = delete;
  input_source_cache& operator=(const input_source_cache&) = delete;
  ~input_source_cache() { release(); }

  // One more than the highest input that was given a place (its source may be empty).
  std::uint32_t size() const { return size_; }
  node_base* const* data() const { return capacity_ > in_place_capacity ? heap_ : in_place_; }
  // Room for `count` sources; throws (nothing changed) when it cannot be allocated.
  void reserve(std::uint64_t count);
  // Input `index` (below the reserved room) reads `source` (null: nothing).
  void set(std::uint64_t index, node_base* source) noexcept {
    mutable_data()[index] = source;
    if (index >= size_) size_ = static_cast<std::uint32_t>(index + 1);
  }
  void clear() noexcept;

 private:
  static constexpr std::uint32_t in_place_capacity = 2;
  node_base** mutable_data() { return capacity_ > in_place_capacity ? heap_ : in_place_; }
  void release() noexcept {
    if (capacity_ > in_place_capacity) delete[] heap_;
  }

  // Places past size_ are always empty.
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = in_place_capacity;
  union {
    node_base* in_place_[in_place_capacity] = {nullptr, nullptr};
    node_base** heap_;
  };
};

inline void input_source_cache::reserve(std::uint64_t count) {
  if (count <= capacity_) return;
  std::uint64_t capacity = 2 * std::uint64_t{capacity_};
  if (capacity < count) capacity = count;
  node_base** grown = new node_base*[capacity];
  node_base* const* old = mutable_data();
  for (std::uint64_t i = 0; i < capacity; ++i) grown[i] = i < size_ ? old[i] : nullptr;
  release();
  heap_ = grown;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

inline void input_source_cache::clear() noexcept {
  release();
  size_ = 0;
  capacity_ = in_place_capacity;
  in_place_[0] = nullptr;
  in_place_[1] = nullptr;
}

}  // namespace inferium::graph
