#pragma once
// Reductions of a dense row-major tensor over a set of axes: every output element starts at the
// member's initial value and combines, in row-major order of the data, every data element that
// maps to it. An empty reduced axis leaves the initial values.

#include <cstdint>
#include <set>

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

// The shape with the listed axes removed.
core::static_shape reduced_shape_without_axes(const core::static_shape& shape, const std::set<std::uint64_t>& axes);
// The output shape of a reduction: listed axes set to 1 when `keep`, removed otherwise.
core::static_shape reduced_output_shape(const core::static_shape& shape, const std::set<std::uint64_t>& axes,
                                        bool keep);

// Largest of each reduced group: signed and unsigned 8-, 32- and 64-bit integers and 32-bit
// floats (initial value the lowest finite float; NaN never replaces the running value). False for
// other types. Axes must lie inside the rank.
bool reduce_max_kernel(core::element_type type, const void* data, void* output, const core::static_shape& shape,
                       const std::set<std::uint64_t>& axes);
// Smallest of each group (initial value the largest value, +infinity for floats).
bool reduce_min_kernel(core::element_type type, const void* data, void* output, const core::static_shape& shape,
                       const std::set<std::uint64_t>& axes);
// 1 where any byte of the group is non-zero, else 0.
void reduce_logical_or_kernel(const std::uint8_t* data, std::uint8_t* output, const core::static_shape& shape,
                              const std::set<std::uint64_t>& axes);

}  // namespace inferium::ops
