/*
 * Walks row-major coordinates like an odometer and turns coordinates into element offsets. The end
 * of a walk is a flag rather than a special coordinate, because wrapping past axis 0 leaves the
 * same zeros the walk began with; a zero length sets that flag at construction. The offset and
 * stride helpers work on plain vectors and share no state with the iterators.
 */
#include "inferium/ops/reference/coordinate_iterator.hpp"

#include <sstream>
#include <stdexcept>
#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {

constexpr const char* broadcast_rank_message =
    "broadcast offset: the shape has more axes than the coordinate";

bool any_zero_length(const shape_lengths& shape) {
  for (std::uint64_t length : shape) {
    if (length == 0) return true;
  }
  return false;
}

std::string shape_text(const shape_lengths& shape) {
  std::ostringstream out;
  out << '(';
  for (std::size_t i = 0; i < shape.size(); ++i) out << (i == 0 ? "" : ", ") << shape[i];
  out << ')';
  return out.str();
}

}  // namespace

coordinate_iterator::coordinate_iterator(const shape_lengths& shape, bool at_end)
    : shape_(&shape), coordinate_(shape.size(), 0), end_(at_end || any_zero_length(shape)) {}

void coordinate_iterator::increment() {
  const std::size_t rank = shape_->size();
  // Rank 0 has one empty coordinate, so the first step already ends the walk.
  if (rank == 0) end_ = true;
  if (end_) return;
  // Carries leftward from the last axis: in shape (2, 3) the step from (0, 2) resets axis 1 and
  // gives (1, 0).
  for (std::size_t axis = rank; axis-- > 0;) {
    if (++coordinate_[axis] < (*shape_)[axis]) return;
    coordinate_[axis] = 0;
  }
  end_ = true;
}

coordinate_iterator coordinate_iterator::post_increment() {
  coordinate_iterator before = *this;
  increment();
  return before;
}

std::uint64_t coordinate_iterator::advance_from_axis(std::uint64_t axis) {
  const std::uint64_t rank = shape_->size();
  if (rank == 0) end_ = true;
  if (end_) return rank;
  // The walk carries only toward axis 0. In shape (2, 3), stepping (0, 1) from axis 0 gives (1, 1)
  // and returns 0.
  for (std::uint64_t a = axis + 1; a-- > 0;) {
    if (++coordinate_[a] < (*shape_)[a]) return a;
    coordinate_[a] = 0;
  }
  end_ = true;
  return rank;
}

bool coordinate_iterator::equal(const coordinate_iterator& other) const {
  // The end flags are compared before the shapes, so a finished walk equals the sentinel, whose
  // shape is empty.
  if (other.end_) return end_;
  if (end_) return false;
  return *shape_ == *other.shape_ && coordinate_ == other.coordinate_;
}

const coordinate_iterator& coordinate_end_sentinel() {
  static const shape_lengths empty_shape;
  static const coordinate_iterator sentinel(empty_shape, true);
  return sentinel;
}

std::uint64_t broadcast_coordinate_offset(const coordinate& coord, const shape_lengths& shape) {
  if (shape.size() > coord.size()) throw std::invalid_argument(broadcast_rank_message);
  // Number of leading coordinate axes the shape lacks. For coordinate (5, 1, 2) and shape (2, 3)
  // it is 1, and the offset is 2 * 1 + 1 * 3 = 5.
  const std::size_t shift = coord.size() - shape.size();
  std::uint64_t offset = 0;
  std::uint64_t stride = 1;
  for (std::size_t j = shape.size(); j-- > 0;) {
    if (shape[j] > 1) {
      offset += coord[j + shift] * stride;
      stride *= shape[j];
    }
  }
  return offset;
}

std::uint64_t coordinate_dot_strides(const coordinate& coord, const std::vector<std::uint64_t>& strides) {
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < coord.size(); ++i) offset += coord[i] * strides[i];
  return offset;
}

std::uint64_t shape_element_count(const shape_lengths& shape) {
  // A zero length empties the shape whatever the other lengths are, even when their product alone
  // would not fit.
  if (any_zero_length(shape)) return 0;
  std::uint64_t count = 1;
  for (std::uint64_t length : shape) {
    // The condition itself multiplies the length into count, so it has to be evaluated for each
    // length.
    INFERIUM_CHECK(!__builtin_mul_overflow(count, length, &count), "The shape ", shape_text(shape),
                   " has more elements than 64 bits count");
  }
  return count;
}

std::vector<std::uint64_t> row_major_element_strides(const shape_lengths& shape) {
  std::vector<std::uint64_t> strides(shape.size());
  // An empty shape addresses no element, so a stride beyond 64 bits is harmless there and is left
  // wrapped; for any other shape it would send offsets to the wrong elements.
  const bool empty = any_zero_length(shape);
  std::uint64_t stride = 1;
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = stride;
    // Stops before the length of axis 0 is multiplied in, since no stride needs it: shape (2, 3,
    // 4) gives 12, 4, 1.
    if (i == 0) break;
    const bool wraps = __builtin_mul_overflow(stride, shape[i], &stride);
    INFERIUM_CHECK(!wraps || empty, "The strides of the shape ", shape_text(shape), " do not fit 64 bits");
  }
  return strides;
}

}  // namespace inferium::ops
