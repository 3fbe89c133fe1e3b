#pragma once
// Integer values of inputs that carry sizes or indices, read whatever their element type is and
// checked against an accepted range: the element conversion, the reading of an input's value as a
// shape (from a caller's tensor, a constant producer or value bounds) and the maker of constants
// from unsigned 64-bit values.

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"

namespace inferium::ops {

// Accepted values: minimum <= value <= maximum, compared in the element's own arithmetic.
struct INFERIUM_API value_range {
  std::int64_t minimum = 0;
  std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
};

// Sizes: every non-negative 64-bit value.
inline constexpr value_range non_negative_value_range{0, std::numeric_limits<std::int64_t>::max()};

// Where converted values go: inserted at a position that then moves past each value.
using int64_inserter = std::insert_iterator<std::vector<std::int64_t>>;

// Converts `count` elements of `type` at `data`, in storage order, to signed 64-bit values:
// 16-bit floats are widened to f32; f32 and f64 are compared with the range bounds converted to
// the float type and truncated toward zero (values at or beyond 2^63 saturate, NaN is outside
// every range); signed and unsigned integers are compared exactly; the 4-bit integer types (and
// the 4-bit table type, read as its index) hold two elements per byte, low nibble first, i4
// sign-extended. The first value outside the range is a check failure naming the value and the
// range; the values before it stay inserted. Any other element type is an unsupported-type error.
// A null `data` with a non-zero count is a check failure.
INFERIUM_API void values_to_int64_in_range(core::element_type type, const void* data, std::uint64_t count,
                                           const value_range& range, int64_inserter out);

// The value of input `index` of `node` as a shape. The accessor's tensor for the input comes
// first, then a constant node feeding the input (both give a static shape whose lengths are the
// range-checked values), then the value bounds of the input's source (dimension i spans the
// bounds of element i; the range is not applied). Empty when none of them gives a value or the
// index is not below the input count.
INFERIUM_API std::optional<core::partial_shape> input_constant_as_partial_shape(
    const graph::node_base& node, std::uint64_t index, const tensor_accessor& accessor,
    const value_range& range = non_negative_value_range);

// A constant of the type and shape: one value fills every element, otherwise there is one value
// per element (another count is a check failure naming the node, the shape, the value count and
// the element count).
INFERIUM_API std::shared_ptr<graph::constant_node> make_constant_node_from_uint64_values(
    core::element_type type, const core::static_shape& shape, const std::vector<std::uint64_t>& values);

}  // namespace inferium::ops
