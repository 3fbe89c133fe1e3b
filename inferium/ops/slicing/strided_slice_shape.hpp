#pragma once
// Shape inference of the strided slice: the output partial shape from the partial shapes of the
// data, begin, end and (optional) strides inputs, whatever is known of the begin and end values
// (constants, a caller's tensors or value bounds) and the stride values, and the node's five
// masks. A begin or end known only within bounds gives an output interval; an output dimension
// that equals its data dimension keeps the data dimension's symbol.

#include <array>
#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/slicing/strided_slice_spec.hpp"

namespace inferium::ops {

// Names of inputs 1 to 3 in messages: entry i - 1 names input i.
inline constexpr std::array<const char*, 3> strided_slice_input_names = {"begin", "end", "strides"};

// The five masks of a strided slice, in field order.
struct INFERIUM_API strided_slice_masks {
  std::vector<std::int64_t> begin;
  std::vector<std::int64_t> end;
  std::vector<std::int64_t> new_axis;
  std::vector<std::int64_t> shrink_axis;
  std::vector<std::int64_t> ellipsis;
};

// The positions p with mask[p] == 1, in ascending order.
INFERIUM_API position_set mask_to_axis_set(const std::vector<std::int64_t>& mask);

// -1 when the index input's rank is not static or its one dimension is not a single value;
// otherwise that length. A static rank other than 1 is a check failure naming the node.
INFERIUM_API std::int64_t index_input_length(const graph::node_base& node, const core::partial_shape& shape);

// One output shape from three or four input shapes (data, begin, end, strides).
INFERIUM_API std::vector<core::partial_shape> infer_strided_slice_shape(
    const graph::node_base& node, const strided_slice_masks& masks,
    const std::vector<core::partial_shape>& input_shapes, const tensor_accessor& accessor);

}  // namespace inferium::ops
