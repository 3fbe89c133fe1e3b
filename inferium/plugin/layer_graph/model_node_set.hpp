#pragma once
// A set of model nodes, told apart by address. The elements sit in a list in insertion order
// (removal moves the last element into the gap), so that iterating touches one block of memory and
// the many small sets of a layer graph cost one allocation each; a set that grows past a few
// elements adds an address index (an open-addressing table) for its lookups.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/graph/node_base.hpp"

namespace inferium::transformations {

using model_node_ptr = std::shared_ptr<graph::node_base>;

// An open-addressing table from node address to position (linear probing, power-of-two size, at
// most half full), used by the larger node sets: one probe sequence in one block per lookup.
class node_position_index {
 public:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  std::size_t find(const graph::node_base* key) const {
    if (slots_.empty()) return none;
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask()) {
      if (slots_[i].key == key) return slots_[i].position;
      if (slots_[i].key == nullptr) return none;
    }
  }
  // Adds the key unless present; false when it was present.
  bool insert(const graph::node_base* key, std::size_t position) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask()) {
      if (slots_[i].key == key) return false;
      if (slots_[i].key == nullptr) {
        slots_[i] = slot{key, position};
        ++count_;
        return true;
      }
    }
  }
  void set_position(const graph::node_base* key, std::size_t position) {
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask()) {
      if (slots_[i].key == key) {
        slots_[i].position = position;
        return;
      }
      if (slots_[i].key == nullptr) return;
    }
  }
  void erase(const graph::node_base* key) {
    if (slots_.empty()) return;
    std::size_t i = slot_of(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == nullptr) return;
      i = (i + 1) & mask();
    }
    // Backward-shift deletion keeps every probe sequence unbroken without tombstones.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask(); slots_[j].key != nullptr; j = (j + 1) & mask()) {
      const std::size_t home = slot_of(slots_[j].key);
      const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
      if (movable) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = slot{};
    --count_;
  }
  void reserve(std::size_t n) {
    while (slots_.size() < 2 * n) grow();
  }

 private:
  struct slot {
    const graph::node_base* key = nullptr;
    std::size_t position = 0;
  };
  std::size_t mask() const { return slots_.size() - 1; }
  // Multiplicative hashing keeps the high bits of the product: every address bit counts, so that
  // addresses of one allocation stride do not cluster in a table of linear probes.
  std::size_t slot_of(const graph::node_base* key) const {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(key) * 0x9e3779b97f4a7c15ULL) >>
                                    shift_);
  }
  void grow() {
    std::vector<slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, slot{});
    shift_ = 64;
    for (std::size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
    count_ = 0;
    for (const slot& s : old) {
      if (s.key != nullptr) insert(s.key, s.position);
    }
  }

  std::vector<slot> slots_;
  std::size_t count_ = 0;
  unsigned shift_ = 64;
};

class model_node_set {
 public:
  using value_type = model_node_ptr;
  using const_iterator = std::vector<model_node_ptr>::const_iterator;
  using iterator = const_iterator;

  model_node_set() = default;
  model_node_set(std::initializer_list<model_node_ptr> nodes) { insert(nodes.begin(), nodes.end()); }

  const_iterator begin() const { return nodes_.begin(); }
  const_iterator end() const { return nodes_.end(); }
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  std::size_t count(const model_node_ptr& node) const { return position(node.get()) < nodes_.size() ? 1 : 0; }
  bool contains(const model_node_ptr& node) const { return count(node) != 0; }

  // Adds the node unless it is present; true when added.
  bool insert(const model_node_ptr& node) {
    if (index_ != nullptr) {
      if (!index_->insert(node.get(), nodes_.size())) return false;
      nodes_.push_back(node);
      return true;
    }
    if (position(node.get()) < nodes_.size()) return false;
    nodes_.push_back(node);
    if (nodes_.size() > linear_limit) build_index();
    return true;
  }
  template <typename It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  std::size_t erase(const model_node_ptr& node) {
    const std::size_t i = position(node.get());
    if (i >= nodes_.size()) return 0;
    if (index_ != nullptr) index_->erase(node.get());
    if (i + 1 != nodes_.size()) {
      nodes_[i] = std::move(nodes_.back());
      if (index_ != nullptr) index_->set_position(nodes_[i].get(), i);
    }
    nodes_.pop_back();
    return 1;
  }
  void clear() {
    nodes_.clear();
    index_.reset();
  }
  void swap(model_node_set& other) {
    nodes_.swap(other.nodes_);
    index_.swap(other.index_);
  }

  model_node_set(const model_node_set& other) : nodes_(other.nodes_) {
    if (other.index_ != nullptr) build_index();
  }
  model_node_set& operator=(const model_node_set& other) {
    if (this != &other) {
      nodes_ = other.nodes_;
      index_.reset();
      if (other.index_ != nullptr) build_index();
    }
    return *this;
  }
  model_node_set(model_node_set&&) noexcept = default;
  model_node_set& operator=(model_node_set&&) noexcept = default;

 private:
  // Sets up to this size are searched element by element.
  static constexpr std::size_t linear_limit = 16;

  std::size_t position(const graph::node_base* node) const {
    if (index_ != nullptr) {
      const std::size_t found = index_->find(node);
      return found == node_position_index::none ? nodes_.size() : found;
    }
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].get() == node) return i;
    }
    return nodes_.size();
  }
  void build_index() {
    index_ = std::make_unique<node_position_index>();
    index_->reserve(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) index_->insert(nodes_[i].get(), i);
  }

  std::vector<model_node_ptr> nodes_;
  std::unique_ptr<node_position_index> index_;
};

}  // namespace inferium::transformations
