#pragma once
// The plain slice behind a strided slice: per-position begin, end and step values, modified by
// the begin-ignore, end-ignore, new-axis, shrink-axis and ellipsis position sets, are resolved
// against the static shape of the sliced data into one slice with a positive step per data
// dimension, the extent of the sliced region, the final output shape and the output dimensions
// whose element order is reversed (slices with a negative step). Nothing here depends on the
// element type.

#include <cstdint>
#include <ostream>
#include <set>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

using position_set = std::set<std::int64_t>;

struct INFERIUM_API strided_slice_spec {
  std::vector<std::int64_t> begins;       // first index taken, one per data dimension
  std::vector<std::int64_t> ends;         // one past the last index taken
  std::vector<std::int64_t> strides;      // step, at least 1
  core::static_shape region_shape;        // elements taken per data dimension (1 when shrunk)
  core::static_shape output_shape;        // new axes as 1, shrunk dimensions left out
  std::set<std::uint64_t> reversed_axes;  // output dimensions read backwards
};

INFERIUM_API bool operator==(const strided_slice_spec& a, const strided_slice_spec& b);
inline bool operator!=(const strided_slice_spec& a, const strided_slice_spec& b) { return !(a == b); }
INFERIUM_API std::ostream& operator<<(std::ostream& out, const strided_slice_spec& spec);

// Check failures: begins and ends (or ends and steps) of different lengths; more than one ellipsis
// position; an ellipsis position that is also a new-axis or shrink position; more real slices than
// the data rank; a shrink index outside [-L, L - 1]; a zero step.
INFERIUM_API strided_slice_spec compute_strided_slice_spec(
    const core::static_shape& input_shape, const std::vector<std::int64_t>& begins,
    const std::vector<std::int64_t>& ends, const std::vector<std::int64_t>& steps,
    const position_set& begin_ignore, const position_set& end_ignore, const position_set& new_axes,
    const position_set& shrink_axes, const position_set& ellipsis);

// Copies the elements that the slice record selects from `source` (of `input_shape`) into
// `destination`, laid out in the record's output shape, reversing the record's reversed axes.
// Elements are raw blocks of `element_size` bytes. A record whose lists do not fit the input
// shape is a check failure; nothing is copied when the region holds no element.
INFERIUM_API void strided_slice_copy_kernel(const void* source, void* destination,
                                            const core::static_shape& input_shape,
                                            const strided_slice_spec& spec, std::uint64_t element_size);

}  // namespace inferium::ops
