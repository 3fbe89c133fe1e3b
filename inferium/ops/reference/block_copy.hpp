#pragma once
// Copies that move whole blocks of a dense row-major tensor: joining inputs along an axis,
// cutting one input into equal parts, repeating an input per axis, and expanding an input to a
// larger shape by repetition. They work on bytes with an element size; concatenation also knows
// strings and the packed 4-bit types.

#include <cstdint>
#include <set>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

// Joins the inputs along `axis` into the destination, written strictly sequentially. String
// elements (std::string objects in constructed storage) are assigned one by one; 4-bit types
// (two elements per byte, the even element in the low nibble) move as bytes when every block
// holds an even number of elements and nibble by nibble otherwise. The inputs must agree on
// every other axis and the output shape be their concatenation (nothing is written otherwise); a
// rank or length mismatch, an element count beyond 64 bits or an axis outside the output rank is
// a check failure.
void concatenation_copy(const std::vector<const void*>& inputs, void* destination,
                        const std::vector<shape_lengths>& input_shapes, const shape_lengths& output_shape,
                        std::uint64_t axis, std::uint64_t element_size, core::element_type type);

// Cuts the source into `part_count` equal parts along `axis`, one per destination. An axis outside
// the rank or a part count of 0, or one that differs from the number of destinations, is a check
// failure.
void split_copy(const void* source, const shape_lengths& input_shape, std::uint64_t element_size,
                std::uint64_t axis, std::uint64_t part_count, const std::vector<void*>& destinations);

// Repeats the input repeats[a] times along every output axis a (leading unit axes are added to
// the input). Writes nothing when a repeat count or an input length is 0. The output shape must
// be the padded input lengths times the repeats (in exact arithmetic), with one repeat per output
// axis and an element count within 64 bits, and its bytes must fit the destination's
// `destination_size` bytes (check failures, raised before anything is written).
void tile_copy(const void* source, void* destination, std::uint64_t destination_size,
               const shape_lengths& input_shape, const shape_lengths& output_shape,
               std::uint64_t element_size, const std::vector<std::uint64_t>& repeats);

// Expands the input to the output shape: unit axes are inserted at the listed axes (ascending)
// until the input has the larger of the two ranks, then every output length must be a multiple
// of the matching input length (check failure otherwise) and the input is tiled.
void broadcast_copy(const void* source, void* destination, const shape_lengths& input_shape,
                    const shape_lengths& output_shape, const std::set<std::int64_t>& axes,
                    std::uint64_t element_size);

}  // namespace inferium::ops
