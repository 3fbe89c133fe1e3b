#pragma once
// A set of model nodes, told apart by address. The elements sit in a list in insertion order
// (removal moves the last element into the gap), so that iterating touches one block of memory and
// the many small sets of a layer graph cost one allocation each; a set that grows past a few
// elements adds an address index for its lookups.

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "inferium/graph/node_base.hpp"

namespace inferium::transformations {

using model_node_ptr = std::shared_ptr<graph::node_base>;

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
      if (!index_->try_emplace(node.get(), nodes_.size()).second) return false;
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
      if (index_ != nullptr) (*index_)[nodes_[i].get()] = i;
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
      auto found = index_->find(node);
      return found == index_->end() ? nodes_.size() : found->second;
    }
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].get() == node) return i;
    }
    return nodes_.size();
  }
  void build_index() {
    index_ = std::make_unique<std::unordered_map<const graph::node_base*, std::size_t>>();
    index_->reserve(nodes_.size() * 2);
    for (std::size_t i = 0; i < nodes_.size(); ++i) (*index_)[nodes_[i].get()] = i;
  }

  std::vector<model_node_ptr> nodes_;
  std::unique_ptr<std::unordered_map<const graph::node_base*, std::size_t>> index_;
};

}  // namespace inferium::transformations
