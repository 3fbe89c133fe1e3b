#pragma once
// Host kernels of the scatter by index tuples: the last axis of the indices (length k) holds
// tuples of coordinates into the first k axes of the data; the slice of the data's remaining axes
// at each tuple is overwritten by (or combined with) the next slice of the updates, tuple by
// tuple in order. There is no reset and no initial value: a reduction folds every slice in turn.
//
// Before anything is written the kernels check what keeps every access inside the tensors: the
// indices have rank 1 or more, k is at most the data's rank, the updates hold at least one slice
// per tuple, and every component j lies in [-d_j, d_j) (negative components count from the end).
// Each violation is a check failure.

#include <cstdint>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::ops {

// How a written value is combined with the value already at its position. The values differ from
// those of the axis scatter's reductions from `product` on.
enum class tuple_scatter_reduction : std::int32_t {
  none = 0,      // the slice is copied
  sum = 1,       // addition
  subtract = 2,  // the current value minus the update
  product = 3,   // multiplication
  minimum = 4,   // the smaller value
  maximum = 5,   // the larger value
};

using tuple_scatter_data_types =
    core::element_code_list<core::element_code::boolean, core::element_code::f32, core::element_code::i32,
                            core::element_code::i64, core::element_code::u32, core::element_code::u64>;
using tuple_scatter_index_types = core::element_code_list<core::element_code::i32, core::element_code::i64>;

// Copies the data into the output and applies every tuple's slice. True when the pair of element
// types was handled; false, with nothing written, when the data type is not one of the six or the
// index type is not i32 or i64. Tensors whose type differs from `data_type` fail the typed data
// access; shape and index violations are check failures (see above).
INFERIUM_API bool tuple_scatter_dispatch(
    core::element_type data_type, const core::tensor_handle& data, const core::tensor_handle& indices,
    const core::tensor_handle& updates, const core::tensor_handle& output,
    const core::static_shape& data_shape, const core::static_shape& indices_shape,
    const core::static_shape& updates_shape, tuple_scatter_reduction reduction);

// Row-major element strides: the last axis 1, each earlier one the product of the later lengths;
// no strides for rank 0.
INFERIUM_API std::vector<std::uint64_t> shape_strides(const core::static_shape& shape);

}  // namespace inferium::ops
