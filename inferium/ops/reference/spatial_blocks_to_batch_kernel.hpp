#pragma once
// Moves blocks of the spatial axes of a zero-padded tensor into the batch axis, on bytes with an
// element size: with data [N, D_1, ..., D_k], blocks [1, B_1, ..., B_k] and pads P on both ends,
// out[((b_1 B_2 + b_2) B_3 + ... + b_k) N + n, x_1, ..., x_k] = padded[n, x_1 B_1 + b_1, ...,
// x_k B_k + b_k], where padded cells outside the data are zero.

#include <cstdint>
#include <vector>

#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

// Data of rank 3 to 5 only (false, nothing written, for other ranks). The lists need one entry
// per data axis; the block of axis 0 must be 1 and its pads 0, the other blocks at least 1, pads
// not negative, every padded length a multiple of its block, and the output shape the data's
// rearranged shape: each is a check failure before anything is written.
bool spatial_blocks_to_batch_kernel(const void* data, const shape_lengths& data_shape, void* output,
                                    const shape_lengths& output_shape, std::uint64_t element_size,
                                    const std::vector<std::int64_t>& block,
                                    const std::vector<std::int64_t>& pads_begin,
                                    const std::vector<std::int64_t>& pads_end);

}  // namespace inferium::ops
