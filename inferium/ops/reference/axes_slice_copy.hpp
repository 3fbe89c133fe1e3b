#pragma once
// Copies a slice of a dense row-major tensor given by a start and a step on selected axes into a
// dense destination, element by element as raw bytes of a given size. The other axes start at 0
// with step 1. The destination shape is the caller's (its shape inference); every coordinate the
// copy would read is checked to lie inside the source before anything is written.

#include <cstdint>
#include <vector>

#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

// Starts, steps and axes hold one entry per sliced axis (equal lengths, check failure otherwise);
// the shapes must have one rank (check failure). A negative axis counts from the end; one outside
// the rank is a check failure. With d the source length on the axis, a negative start s becomes
// min(max(s + d, 0), d - 1), a non-negative one min(s, d) for a non-negative step and
// min(s, d - 1) for a negative step; a later entry for the same axis replaces an earlier one.
// A destination that would make the copy read outside the source on some axis (start or
// start + step * (length - 1) outside [0, d)) is a check failure naming the axis.
void copy_axes_slice(const void* source, const shape_lengths& source_shape, void* destination,
                     const shape_lengths& destination_shape, std::uint64_t element_size,
                     const std::vector<std::int64_t>& starts, const std::vector<std::int64_t>& steps,
                     const std::vector<std::int64_t>& axes);

}  // namespace inferium::ops
