#pragma once
// Host kernels of the scatter along one axis: the output is a copy of the data into which every
// updates element is written (or combined under a reduction) at the position of its indices
// element, with the component on the axis replaced by the index value. A negative index counts
// from the end of the axis.
//
// Before anything is written the kernels check what the data model leaves to the caller: the
// indices have the data's rank, the updates the indices' shape, the indices are no longer than the
// data on every other axis, and every index lies in [-d, d) for the axis length d. Each violation
// is a check failure, so no element outside the tensors is read or written.

#include <cstdint>

#include "inferium/core/element_type.hpp"
#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::ops {

// How a written value is combined with the value already at its position.
enum class axis_scatter_reduction : std::int32_t {
  none = 0,     // plain write, later writes win
  sum = 1,      // addition
  product = 2,  // multiplication
  minimum = 3,  // the smaller value
  maximum = 4,  // the larger value
  mean = 5,     // addition, then division by the number of contributions
};

// Data element types the kernels handle (data, updates and output share it) and index types.
using axis_scatter_data_types =
    core::element_code_list<core::element_code::boolean, core::element_code::i16, core::element_code::i32,
                            core::element_code::u32, core::element_code::f32, core::element_code::i64,
                            core::element_code::u64>;
using axis_scatter_index_types = core::integer_element_codes;

// Copies the data into the output and scatters the updates along `axis` (already normalised,
// below the data's rank). True when the pair of element types was handled; false, with nothing
// written, when the data type or the index type is outside the lists above. Tensors whose element
// type differs from `data_type` fail the typed data access; shape and index violations are check
// failures (see above); a reduction without an initial value or combining function for the type
// (the mean of booleans) is a general error.
INFERIUM_API bool axis_scatter_dispatch(core::element_type data_type, const core::tensor_handle& data,
                                        const core::tensor_handle& indices,
                                        const core::tensor_handle& updates, const core::tensor_handle& output,
                                        const core::static_shape& data_shape,
                                        const core::static_shape& indices_shape, std::int64_t axis,
                                        axis_scatter_reduction reduction, bool include_initial_values);

// The plain write for every data type: one element of `element_size` bytes from updates[s] to the
// output at the index element's target, in row-major order of the indices (the last write to a
// position stays). `index_list` holds one 64-bit index per indices element; the caller has checked
// the shapes and the indices as axis_scatter_dispatch does.
INFERIUM_API void axis_scatter_replace_kernel(std::uint64_t element_size, const std::int64_t* index_list,
                                              const void* updates, std::uint64_t axis, void* output,
                                              const core::static_shape& data_shape,
                                              const core::static_shape& indices_shape);

}  // namespace inferium::ops
