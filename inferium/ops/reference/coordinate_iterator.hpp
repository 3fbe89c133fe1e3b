#pragma once
// Row-major walks over the coordinates of a static shape (the last axis varies fastest), and the
// two ways reference kernels turn a coordinate into an element offset: through a stride vector
// or through the broadcast rule that maps a coordinate of a larger shape into a smaller operand.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

// Lengths of a static shape, one per axis.
using shape_lengths = core::static_shape;
// One index per axis.
using coordinate = std::vector<std::uint64_t>;

class INFERIUM_API coordinate_iterator {
 public:
  // Starts at the all-zero coordinate; already at the end when `at_end` is set or when any
  // length of `shape` is 0. The shape is borrowed and must outlive the iterator.
  explicit coordinate_iterator(const shape_lengths& shape, bool at_end = false);

  const coordinate& operator*() const { return coordinate_; }
  const coordinate* operator->() const { return &coordinate_; }
  bool at_end() const { return end_; }
  const shape_lengths& shape() const { return *shape_; }

  // Odometer step; at the end the iterator stays where it is. When the walk wraps past axis 0
  // the coordinate left behind is all zeros.
  void increment();
  // Copy taken before the step.
  coordinate_iterator post_increment();
  // Steps starting at `axis` (smaller than the rank), leaving later axes untouched. Returns the
  // axis that was incremented without a carry, or the rank when the walk has ended.
  std::uint64_t advance_from_axis(std::uint64_t axis);

  // An iterator at its end equals every other iterator at its end whatever their shapes;
  // otherwise the shapes (by content) and the coordinates must agree.
  bool equal(const coordinate_iterator& other) const;
  bool not_equal(const coordinate_iterator& other) const { return !equal(other); }

  coordinate_iterator& operator++() {
    increment();
    return *this;
  }
  friend bool operator==(const coordinate_iterator& a, const coordinate_iterator& b) { return a.equal(b); }

 private:
  const shape_lengths* shape_;
  coordinate coordinate_;
  bool end_;
};

// The one process-wide iterator at its end (empty shape, empty coordinate), built on first use.
INFERIUM_API const coordinate_iterator& coordinate_end_sentinel();

// Owns a copy of a shape and hands out iterators over that copy; they must not outlive the range.
class INFERIUM_API coordinate_range {
 public:
  explicit coordinate_range(shape_lengths shape) : shape_(std::move(shape)) {}
  coordinate_iterator begin() const { return coordinate_iterator(shape_, false); }
  // The shared end iterator.
  const coordinate_iterator& end() const { return coordinate_end_sentinel(); }
  const shape_lengths& shape() const { return shape_; }

 private:
  shape_lengths shape_;
};

// Row-major offset of the element that `coord` reads in `shape` when `shape` is broadcast to the
// coordinate's rank: shapes align at the right and axes of length 1 (or 0) add nothing. A shape
// with more axes than the coordinate throws std::invalid_argument.
INFERIUM_API std::uint64_t broadcast_coordinate_offset(const coordinate& coord, const shape_lengths& shape);

// Sum of coord[i] * strides[i] over the coordinate's axes, wrapping in 64 bits; `strides` needs
// at least as many entries as the coordinate.
INFERIUM_API std::uint64_t coordinate_dot_strides(const coordinate& coord,
                                                  const std::vector<std::uint64_t>& strides);

// Product of the lengths (1 for rank 0, 0 when a length is 0). A product of non-zero lengths
// beyond 64 bits is a check failure.
INFERIUM_API std::uint64_t shape_element_count(const shape_lengths& shape);

// Row-major element strides: the last axis 1, each earlier one the product of the later lengths.
// A stride beyond 64 bits is a check failure unless the shape holds no element (a length of 0).
INFERIUM_API std::vector<std::uint64_t> row_major_element_strides(const shape_lengths& shape);

}  // namespace inferium::ops
