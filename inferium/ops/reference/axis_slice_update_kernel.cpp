/*
 * Replaces whole slices of a tensor copy along one axis, and turns a pair of box corners into
 * lengths. The kernel first rebuilds the shape the updates must have and tests the index list,
 * then copies the data in one piece and overwrites slices with one memcpy each. The checks come
 * first because the byte offsets in the last loop rely on them without testing again.
 */
#include "inferium/ops/reference/axis_slice_update_kernel.hpp"

#include <cstring>
#include <stdexcept>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

namespace {

constexpr const char* corner_message = "box corners need one value per axis";
constexpr const char* scalar_updates_message = "slice updates of rank 0 have no axis to count the indices on";
constexpr const char* axis_message = "The slice update axis lies outside the data's rank: ";
constexpr const char* updates_shape_message = "The slice updates have shape ";
constexpr const char* updates_shape_expected = ", expected ";
constexpr const char* index_count_message = "The slice update index list does not match the indices shape";
constexpr const char* index_range_message = "A slice update index lies outside the axis: ";

}  // namespace

// Start {1, 4} and end {3, 4} on a shape of rank 2 give {2, 0}; corner entries beyond the rank are
// ignored.
std::vector<std::uint64_t> box_extents(const core::static_shape& shape,
                                       const std::vector<std::uint64_t>& start,
                                       const std::vector<std::uint64_t>& end) {
  if (start.size() < shape.size() || end.size() < shape.size()) throw std::out_of_range(corner_message);
  std::vector<std::uint64_t> extents(shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i) extents[i] = end[i] == start[i] ? 0 : end[i] - start[i];
  return extents;
}

void axis_slice_update_kernel(const void* data, const std::vector<std::int64_t>& indices, const void* updates,
                              std::uint64_t axis, void* output, std::uint64_t element_size,
                              const core::static_shape& data_shape, const core::static_shape& indices_shape,
                              const core::static_shape& updates_shape) {
  // Data of rank 1 with scalar indices leads to an expected shape of rank 0, so the comparison
  // below would accept scalar updates; this test rejects them first.
  if (updates_shape.empty()) throw std::out_of_range(scalar_updates_message);
  INFERIUM_CHECK(axis < data_shape.size(), axis_message, axis);
  // Data {2, 5, 3} with axis 1 and indices of shape {4} expects updates of shape {2, 4, 3}. The
  // axis check above keeps these iterators inside the shape.
  core::static_shape expected(data_shape.begin(), data_shape.begin() + static_cast<std::ptrdiff_t>(axis));
  expected.insert(expected.end(), indices_shape.begin(), indices_shape.end());
  expected.insert(expected.end(), data_shape.begin() + static_cast<std::ptrdiff_t>(axis) + 1,
                  data_shape.end());
  INFERIUM_CHECK(updates_shape == expected, updates_shape_message,
                 core::partial_shape_from_static_shape(updates_shape), updates_shape_expected,
                 core::partial_shape_from_static_shape(expected));
  const std::uint64_t count = shape_element_count(indices_shape);
  INFERIUM_CHECK(indices.size() == count, index_count_message);
  const std::uint64_t length = data_shape[axis];
  for (std::int64_t s : indices) {
    // The sign is tested before the cast, which would turn -1 into a huge position. Negative
    // indices are rejected here, not counted from the end.
    INFERIUM_CHECK(s >= 0 && static_cast<std::uint64_t>(s) < length, index_range_message, s,
                   " on an axis of length ", length);
  }
  const std::uint64_t total = shape_element_count(data_shape);
  if (total != 0) std::memcpy(output, data, total * element_size);
  // outer: the positions before the axis; inner: the elements of one slice after it.
  std::uint64_t outer = 1;
  for (std::uint64_t i = 0; i < axis; ++i) outer *= data_shape[i];
  std::uint64_t inner = 1;
  for (std::size_t i = axis + 1; i < data_shape.size(); ++i) inner *= data_shape[i];
  const std::uint64_t row = inner * element_size;
  if (row == 0) return;
  const auto* source = static_cast<const std::uint8_t*>(updates);
  auto* target = static_cast<std::uint8_t*>(output);
  // With data {2, 5, 3}, axis 1 and four indices, x = 1, c = 2 and index 4 write output elements
  // from (1 * 5 + 4) * 3 = 27 and read updates from (1 * 4 + 2) * 3 = 18.
  for (std::uint64_t x = 0; x < outer; ++x) {
    for (std::uint64_t c = 0; c < count; ++c) {
      const auto s = static_cast<std::uint64_t>(indices[c]);
      std::memcpy(target + ((x * length + s) * inner) * element_size,
                  source + ((x * count + c) * inner) * element_size, row);
    }
  }
}

}  // namespace inferium::ops
