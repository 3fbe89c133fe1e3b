#pragma once
// Copy of a dense row-major tensor into a new axis order (output axis k takes input axis
// order[k]), on raw bytes with an element size so that one routine serves every element type.
// Axes that stay adjacent are merged first; the copy then walks cache-sized tiles (or whole rows
// when the innermost axis stays innermost), and large copies split their tiles over a oneTBB
// parallel loop.

#include <cstdint>
#include <vector>

#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

using axis_order = std::vector<std::int64_t>;

// Source and destination must not overlap; the order must be a permutation of the axes and the
// output shape the permuted input shape (neither is checked).
void transpose_copy(const void* source, void* destination, const shape_lengths& input_shape,
                    const axis_order& order, const shape_lengths& output_shape, std::uint64_t element_size);

// The same with the order taken as a private copy.
void transpose_copy_by_value(const void* source, void* destination, const shape_lengths& input_shape,
                             std::uint64_t element_size, axis_order order, const shape_lengths& output_shape);

// Entry k is the row-major byte stride of input axis order[k].
std::vector<std::uint64_t> permuted_byte_strides(std::uint64_t rank, std::uint64_t element_size,
                                                 const axis_order& order, const shape_lengths& input_shape);

// Entry i is values[order[i]]. An order shorter than the values is a check failure; an entry
// not smaller than the number of values throws std::out_of_range.
std::vector<std::uint64_t> permute_by_order(const std::vector<std::uint64_t>& values,
                                            const axis_order& order);

// 0, 1, ..., n - 3, n - 1, n - 2 for a shape of rank n >= 2; a smaller rank is a check failure.
axis_order order_swapping_last_two_axes(const shape_lengths& shape);

struct thread_block {
  std::uint64_t start;
  std::uint64_t count;
};

// The share of thread `index` of `item_count` items over `thread_count` threads: contiguous
// blocks whose sizes differ by at most one, the larger ones first.
thread_block thread_block_partition(std::uint64_t item_count, std::uint64_t thread_count,
                                    std::uint64_t index);

namespace transpose_detail {

// The serial walk and the walk split over `thread_count` thread indices (run on the parallel loop
// when the count is above 1), reachable directly so that both can be compared on one input. Any
// rank; the output shape is not read (it is the permuted input shape).
void transpose_fixed_rank_serial(const void* source, void* destination, const shape_lengths& input_shape,
                                 const axis_order& order, const shape_lengths& output_shape,
                                 std::uint64_t element_size);
void transpose_fixed_rank_blocks(const void* source, void* destination, const shape_lengths& input_shape,
                                 const axis_order& order, const shape_lengths& output_shape,
                                 std::uint64_t element_size, std::uint64_t thread_count);

}  // namespace transpose_detail

}  // namespace inferium::ops
