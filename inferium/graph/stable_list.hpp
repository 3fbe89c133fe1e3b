#pragma once
// A list whose elements never move once created, so that other objects may point at them while
// the list grows. Each element has an allocation of its own and the list allocates nothing until
// its first element, which keeps nodes with few inputs and outputs small.

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "inferium/core/export.hpp"

namespace inferium::graph {

template <typename T>
class INFERIUM_API stable_list {
  using slots = std::vector<std::unique_ptr<T>>;

  template <typename Base, typename V>
  class basic_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::remove_const_t<V>;
    using difference_type = std::ptrdiff_t;
    using pointer = V*;
    using reference = V&;

    basic_iterator() = default;
    explicit basic_iterator(Base it) : it_(it) {}
    reference operator*() const { return **it_; }
    pointer operator->() const { return it_->get(); }
    basic_iterator& operator++() {
      ++it_;
      return *this;
    }
    basic_iterator operator++(int) { return basic_iterator(it_++); }
    basic_iterator& operator--() {
      --it_;
      return *this;
    }
    basic_iterator operator--(int) { return basic_iterator(it_--); }
    basic_iterator& operator+=(difference_type n) {
      it_ += n;
      return *this;
    }
    basic_iterator& operator-=(difference_type n) {
      it_ -= n;
      return *this;
    }
    friend basic_iterator operator+(basic_iterator a, difference_type n) { return a += n; }
    friend basic_iterator operator+(difference_type n, basic_iterator a) { return a += n; }
    friend basic_iterator operator-(basic_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const basic_iterator& a, const basic_iterator& b) {
      return a.it_ - b.it_;
    }
    reference operator[](difference_type n) const { return *it_[n]; }
    friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.it_ == b.it_; }
    friend auto operator<=>(const basic_iterator& a, const basic_iterator& b) { return a.it_ <=> b.it_; }

   private:
    Base it_{};
  };

 public:
  using value_type = T;
  using iterator = basic_iterator<typename slots::iterator, T>;
  using const_iterator = basic_iterator<typename slots::const_iterator, const T>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  stable_list() = default;
  stable_list(const stable_list&) = delete;
  stable_list& operator=(const stable_list&) = delete;
  ~stable_list() { clear(); }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    // A failed reservation leaves nothing allocated. The room doubles, so that a long list costs
    // a constant number of moves per element rather than a reallocation on every one.
    if (slots_.size() == slots_.capacity()) slots_.reserve(slots_.empty() ? 1 : 2 * slots_.size());
    slots_.push_back(std::make_unique<T>(std::forward<Args>(args)...));
    return *slots_.back();
  }

  // Destroys the elements from the first to the last.
  void clear() {
    for (auto& slot : slots_) slot.reset();
    slots_.clear();
  }

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  T& operator[](std::size_t i) { return *slots_[i]; }
  const T& operator[](std::size_t i) const { return *slots_[i]; }
  T& at(std::size_t i) { return *slots_.at(i); }
  const T& at(std::size_t i) const { return *slots_.at(i); }
  T& front() { return *slots_.front(); }
  T& back() { return *slots_.back(); }

  iterator begin() { return iterator(slots_.begin()); }
  iterator end() { return iterator(slots_.end()); }
  const_iterator begin() const { return const_iterator(slots_.begin()); }
  const_iterator end() const { return const_iterator(slots_.end()); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

 private:
  slots slots_;
};

}  // namespace inferium::graph
