#pragma once
// Reference kernels of max pooling over one to three spatial axes of [batch, channels, spatial...]
// data: for every window the largest value and the flat position of the first element (in window
// walk order) that holds it. Positions in the padding are skipped; a window that holds no input
// element at all gives the type's lowest value and the index of the plane's first element (the
// plane's index base, taken like every index modulo the element count from the index axis on).

#include <cstdint>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

using max_pool_size_list = std::vector<std::uint64_t>;

// The value types of the indexed kernels and of the kernel without an index output.
using indexed_max_pool_value_types =
    core::element_code_list<core::element_code::f32, core::element_code::i8, core::element_code::i32,
                            core::element_code::i64, core::element_code::u8, core::element_code::u32,
                            core::element_code::u64>;
using max_pool_value_types =
    core::element_code_list<core::element_code::f32, core::element_code::i32, core::element_code::i64,
                            core::element_code::u32, core::element_code::u64>;
using max_pool_index_types = core::element_code_list<core::element_code::i32, core::element_code::i64>;

// A check failure (naming no node) when any of the five lists has other than `expected` entries.
void pool_kernel_attribute_sizes_check(std::size_t expected, const max_pool_size_list& kernel,
                                       const max_pool_size_list& strides, const max_pool_size_list& dilations,
                                       const max_pool_size_list& pads_begin,
                                       const max_pool_size_list& pads_end);

// The geometry of one call: shapes of rank 3 to 5 and one list entry per spatial axis.
struct max_pool_geometry {
  core::static_shape input_shape;
  core::static_shape output_shape;
  max_pool_size_list kernel;
  max_pool_size_list strides;
  max_pool_size_list dilations;
  max_pool_size_list pads_begin;
  max_pool_size_list pads_end;
  // First input axis the flat indices count from; 0 <= axis < rank.
  std::int64_t axis = 0;
};

// Checks the geometry against itself (ranks, batch and channel counts, list sizes, the axis, a
// non-zero divisor for the index remainder, indices that fit `index_bits`); a check failure
// naming what is wrong.
void max_pool_geometry_check(const max_pool_geometry& g, unsigned index_bits);

// The kernel; instantiated for the value types above and 32- and 64-bit indices. The buffers hold
// the element counts of the two shapes.
template <typename T, typename I>
void indexed_max_pool_kernel(const T* input, T* values, I* indices, const max_pool_geometry& g);

// Runs the instance chosen by the element types of input 0 and output 1 (outputs 0 and 1 get the
// geometry's output shape); false when no instance matches.
bool indexed_max_pool_type_dispatch(const graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                    const max_pool_geometry& g);
// The kernel without an index output (a scratch index buffer, unit dilations, axis 0) for the
// listed value types; output 0 gets the output shape. False for another element type.
bool max_pool_type_dispatch(core::element_type type, const core::tensor_handle& input,
                            const core::tensor_handle& output, const max_pool_geometry& g);

}  // namespace inferium::ops
