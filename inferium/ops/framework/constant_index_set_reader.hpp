#pragma once
// Reading the values of one input of a node, when they are known while shapes are inferred, as a
// sorted set of non-negative indices: from the caller's tensor accessor first, else from a constant
// node that feeds the input. Negative values become 0.

#include <cstdint>
#include <optional>
#include <set>

#include "inferium/core/element_type.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"

namespace inferium::ops {

using index_set = std::set<std::uint64_t>;

// The set of input i's values, or none when neither the accessor nor a constant producer has them
// (also for an index at or beyond the node's input count).
std::optional<index_set> read_constant_index_set(const graph::node_base& node, std::uint64_t i,
                                                 const tensor_accessor& accessor);

// `count` elements of `data` as indices: floats (16-bit ones widened to 32 bits first) below 0
// give 0, others truncate toward zero and saturate at the largest unsigned 64-bit value (a NaN is
// a check failure); signed integers below 0 give 0; unsigned integers keep their value. The 4-bit
// integer types hold two values per byte, the even one in the low nibble (i4 sign-extended, the
// two unsigned 4-bit types as they are). A null pointer for a non-empty buffer is a check failure;
// any other element type is a general error naming it.
index_set tensor_values_to_index_set(core::element_type type, const void* data, std::uint64_t count);

}  // namespace inferium::ops
