#pragma once
// The gather copy: slices of the data picked along one axis by a list of indices, per batch
// position. An index outside [-A, A) leaves the element type's zero value in its slice (byte 0,
// or a one-character string holding character 0 for strings).

#include <cstdint>

#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

// `element_size` bytes per element, or strings when `is_string`. The caller has checked the axis
// and batch count against the shapes and the output shape is the gathered one.
void gather_copy_kernel(const void* data, const void* indices, bool indices_64bit, void* output,
                        const core::static_shape& data_shape, const core::static_shape& indices_shape,
                        const core::static_shape& output_shape, std::uint64_t axis, std::uint64_t batch_count,
                        std::uint64_t element_size, bool is_string);

}  // namespace inferium::ops
