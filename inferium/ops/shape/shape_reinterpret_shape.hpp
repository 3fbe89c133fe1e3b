#pragma once
// Output shape of shape reinterpretation (reshape): the data of input 0 under the target shape that
// input 1 supplies as a scalar or a one-dimensional list. -1 marks the one dimension inferred from
// the element count; 0 copies the data dimension at its position when the node's
// zero_copies_input_dim is true and is a zero-length dimension otherwise. Target values known only
// as bounds give interval dimensions; an element-count balance in which equal factors of both sides
// cancel computes the inferred dimension and merges the symbols of the dynamic parts.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"

namespace inferium::ops {

struct INFERIUM_API reshape_target {
  core::partial_shape dims = core::partial_shape_make_empty();
  std::int64_t infer_position = -1;
};

// One dimension per bound pair; (-1, -1) marks the element to infer.
INFERIUM_API reshape_target target_shape_from_bounds(const graph::node_base& node,
                                                     const std::vector<value_bounds>& pairs);
// Gives the target's dimensions the value symbols of input 1 when there is one symbol per element.
INFERIUM_API void attach_target_value_symbols(const graph::node_base& node, reshape_target& target);

INFERIUM_API std::vector<core::partial_shape> shape_reinterpret_shape_infer(
    const graph::node_base& node, bool zero_copies_input_dim,
    const std::vector<core::partial_shape>& input_shapes, const tensor_accessor& accessor);

}  // namespace inferium::ops
