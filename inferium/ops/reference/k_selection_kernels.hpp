#pragma once
// The k-selection kernel: for every line of the data along one axis, the k records that come
// first under "larger value first" or "smaller value first" (equal values by ascending position)
// are written with their positions, in the order asked for. NaN values are ordered after every
// number under both selections (NaNs among themselves by position), so the comparison is a strict
// weak ordering and the selection and sorting stay inside the line.

#include <cstdint>

#include "inferium/core/element_type.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

// How the k selected records of a line are ordered: 0 as the selection leaves them, 1 by
// ascending position, 2 by the selection's own order. Other values act as 0.
enum class k_selection_kernel_order : std::int32_t { none = 0, by_index = 1, by_value = 2 };

// Runs the kernel for data of f32, i32, i64, u32 or u64 with indices of i32 or i64; false (nothing
// written) for other types. The output shape is the data shape with k on the axis; k must lie in
// 1..n for a line of n > 0 records, or be 0 (check failure otherwise, before any write).
bool k_selection_dispatch_by_type(core::element_type data_type, core::element_type index_type,
                                  const void* data, void* values, void* indices,
                                  const shape_lengths& data_shape, const shape_lengths& output_shape,
                                  std::uint64_t axis, bool largest, k_selection_kernel_order order);

}  // namespace inferium::ops
