#pragma once
// Readers of input values that shape inference and host evaluation need in advance (axes, sizes,
// starts, steps): each asks the caller's tensor accessor first and then the constant node that
// produces the input, and says whether values were found, so that callers can fall back to a
// dynamic result. Beside them the element conversions they share: raw data into 32- or 64-bit
// floats, tensors into signed 64-bit values, and bound tensors into interval pairs.

#include <cstdint>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"

namespace inferium::ops {

// Found flag and values; the list is empty when nothing was found.
template <typename T>
struct INFERIUM_API optional_value_list {
  bool found = false;
  std::vector<T> values;
};

// Lower and upper bound of one element of an input value; the largest signed 64-bit value as upper
// bound means unlimited, the smallest as lower bound likewise.
struct INFERIUM_API value_bounds {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
};

struct INFERIUM_API optional_bound_list {
  bool found = false;
  std::vector<value_bounds> values;
};

// Input i's value as signed 64-bit integers (floats truncate or saturate, 4-bit types unpack
// nibble by nibble). An index at or above the input count, or a producer that is not a constant,
// gives {not found}.
INFERIUM_API optional_value_list<std::int64_t> input_constant_values(const graph::node_base& node,
                                                                     std::uint64_t i,
                                                                     const tensor_accessor& accessor);
// The same as 32-bit floats.
INFERIUM_API optional_value_list<float> input_constant_float_values(const graph::node_base& node,
                                                                    std::uint64_t i,
                                                                    const tensor_accessor& accessor);
// The same as 64-bit floats.
INFERIUM_API optional_value_list<double> input_constant_double_values(const graph::node_base& node,
                                                                      std::uint64_t i,
                                                                      const tensor_accessor& accessor);
// Bounds of every element of input i's value: from the accessor's tensor (lower = upper), else
// from the two bound tensors of the producing output. In a signed 32-bit tensor -2^31 and 2^31-1
// widen to the 64-bit markers of unlimited bounds.
INFERIUM_API optional_bound_list input_bounds_as_partial_shape(const graph::node_base& node, std::uint64_t i,
                                                               const tensor_accessor& accessor);

// Conversions of `count` elements of raw data. A null pointer is a check failure; an element type
// without a conversion (boolean, string, the small float and 1- to 6-bit types other than 4-bit
// integers) is a general error. 4-bit data hold two values per byte, the even one in the low
// nibble; nf4 reads its code as an unsigned 4-bit value.
INFERIUM_API std::vector<float> constant_data_as_float_values(core::element_type type, const void* data,
                                                              std::uint64_t count);
INFERIUM_API std::vector<double> constant_data_as_double_values(core::element_type type, const void* data,
                                                                std::uint64_t count);
// Inserts the converted values at `position` of `values`, in order.
INFERIUM_API void append_values_as_float(core::element_type type, const void* data, std::uint64_t count,
                                         std::vector<float>& values, std::size_t position);
INFERIUM_API std::vector<float> tensor_float_values(const core::tensor_handle& tensor);
// A tensor's elements as signed 64-bit values: 16-bit floats truncate (NaN, infinities and values
// out of range give the smallest value), 32- and 64-bit floats saturate (NaN gives the largest),
// integers extend, unsigned 64-bit patterns read as signed.
INFERIUM_API std::vector<std::int64_t> tensor_int64_values(const core::tensor_handle& tensor);

// Element-wise logical or of two boolean host tensors with numpy-style broadcasting, into a new
// tensor; an empty handle when either tensor is (a mask that could not be computed). Tensors of
// another type are the logical or's validation failure.
INFERIUM_API core::tensor_handle logical_or_of_boolean_tensors(const core::tensor_handle& a,
                                                               const core::tensor_handle& b);

}  // namespace inferium::ops
