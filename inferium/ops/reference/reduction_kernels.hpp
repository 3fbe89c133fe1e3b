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
core::static_shape reduced_shape_without_axes(const core::static_shape& shape,
                                              const std::set<std::uint64_t>& axes);
// The output shape of a reduction: listed axes set to 1 when `keep`, removed otherwise.
core::static_shape reduced_output_shape(const core::static_shape& shape, const std::set<std::uint64_t>& axes,
                                        bool keep);

// Largest of each reduced group: signed and unsigned 8-, 32- and 64-bit integers and 32-bit
// floats (initial value the lowest finite float; NaN never replaces the running value). False for
// other types. Axes must lie inside the rank.
bool reduce_max_kernel(core::element_type type, const void* data, void* output,
                       const core::static_shape& shape, const std::set<std::uint64_t>& axes);
// Smallest of each group (initial value the largest value, +infinity for floats).
bool reduce_min_kernel(core::element_type type, const void* data, void* output,
                       const core::static_shape& shape, const std::set<std::uint64_t>& axes);
// 1 where any byte of the group is non-zero, else 0.
void reduce_logical_or_kernel(const std::uint8_t* data, std::uint8_t* output, const core::static_shape& shape,
                              const std::set<std::uint64_t>& axes);

// The sum of each group: 32-bit floats by compensated (Kahan) summation with one compensation term
// per output element (infinite or NaN terms add plainly), 32- and 64-bit integers of either sign
// wrapping on overflow. False for other types.
bool reduce_sum_kernel(core::element_type type, const void* data, void* output,
                       const core::static_shape& shape, const std::set<std::uint64_t>& axes);
// The sum divided by the group size (data count over output count): floats divide, integers
// truncate toward zero. An empty group (size 0) leaves the integer sums, 0, undivided.
bool reduce_mean_kernel(core::element_type type, const void* data, void* output,
                        const core::static_shape& shape, const std::set<std::uint64_t>& axes);
// The product (32-bit floats, 32- and 64-bit integers of either sign, wrapping).
bool reduce_product_kernel(core::element_type type, const void* data, void* output,
                           const core::static_shape& shape, const std::set<std::uint64_t>& axes);
// The sum of absolute values (32-bit floats, 32- and 64-bit signed integers; the most negative
// integer is its own two's-complement absolute value).
bool reduce_abs_sum_kernel(core::element_type type, const void* data, void* output,
                           const core::static_shape& shape, const std::set<std::uint64_t>& axes);
// The square root of the sum of squares (32-bit floats only).
bool reduce_root_sum_square_kernel(core::element_type type, const void* data, void* output,
                                   const core::static_shape& shape, const std::set<std::uint64_t>& axes);
// 1 where every byte of the group is non-zero, else 0.
void reduce_logical_and_kernel(const std::uint8_t* data, std::uint8_t* output,
                               const core::static_shape& shape, const std::set<std::uint64_t>& axes);

}  // namespace inferium::ops
