#pragma once
// Host kernel of the slice update along one axis: every element of the indices names a position
// along the axis of the data, and the whole slice of the output at that position (extent 1 on the
// axis) is replaced by the matching slice of the updates, which are shaped as the data's lengths
// before the axis, then the indices' lengths, then the data's lengths after the axis. Elements
// move as raw bytes; later indices (in row-major order) overwrite earlier ones.

#include <cstdint>
#include <vector>

#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

// Per axis of the shape: 0 when end equals start, else end - start (unsigned, unit steps). The
// corners need one value per axis (std::out_of_range otherwise).
std::vector<std::uint64_t> box_extents(const core::static_shape& shape,
                                       const std::vector<std::uint64_t>& start,
                                       const std::vector<std::uint64_t>& end);

// Copies the data into the output, then writes the slices. The axis is normalised. Checked before
// anything is written, each a check failure: the axis lies inside the data's rank, the updates
// have exactly the shape above (an updates tensor of rank 0 is an out-of-range error), the index
// count matches the indices shape and every index lies in [0, D[axis]).
void axis_slice_update_kernel(const void* data, const std::vector<std::int64_t>& indices, const void* updates,
                              std::uint64_t axis, void* output, std::uint64_t element_size,
                              const core::static_shape& data_shape, const core::static_shape& indices_shape,
                              const core::static_shape& updates_shape);

}  // namespace inferium::ops
