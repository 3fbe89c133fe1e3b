#pragma once
// Rearrangements of a dense row-major tensor that change no value: channel blocks into space
// (depth to space), spatial blocks into channels (space to depth), and the interleaving of the
// groups of one axis (channel shuffle). Each is a reshape followed by one transpose copy.

#include <cstdint>

#include "inferium/core/export.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

// Mode of the depth and space reshuffles: where the block index sits in the channel index.
enum class block_layout_mode : std::int32_t { blocks_first = 0, depth_first = 1 };

// Input [N, C, D1 .. Dk] into [N, C / b^k, D1 * b, .., Dk * b]. A block size of 0, a b^k beyond
// 64 bits, a channel count that is not a multiple of b^k, or a rank below 2 is a check failure.
INFERIUM_API void depth_to_space_copy(const void* source, const shape_lengths& input_shape, void* destination,
                                      std::uint64_t block_size, block_layout_mode mode,
                                      std::uint64_t element_size);

// Input [N, C, D1 .. Dk] into [N, C * b^k, D1 / b, .., Dk / b]. A block size of 0, a spatial length
// that is not a multiple of b (the message names the axis), or a rank below 2 is a check failure.
INFERIUM_API void space_to_depth_copy(const void* source, const shape_lengths& input_shape, void* destination,
                                      std::uint64_t block_size, block_layout_mode mode,
                                      std::uint64_t element_size);

// Channel j * groups + g of the output holds channel g * (length / groups) + j of the input along
// `axis` (negative counts from the end). An axis outside the shape, a group count of 0 or one
// that does not divide the axis length is a check failure.
INFERIUM_API void channel_shuffle_copy(const void* source, void* destination,
                                       const shape_lengths& input_shape, std::uint64_t element_size,
                                       std::int64_t axis, std::uint64_t group_count);

}  // namespace inferium::ops
