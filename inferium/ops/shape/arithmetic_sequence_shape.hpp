#pragma once
// The shape rule that both arithmetic sequence operations share.

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"

namespace inferium::ops {

// Longest sequence the operations produce; a longer one is a check failure.
inline constexpr std::uint64_t arithmetic_sequence_max_length = 0xffffffffu;

// The output shape [count] from constant start, stop and step (rounded toward zero first when
// `integral`), else [?]. Checks: three scalar inputs, finite values, a non-zero step unless
// `zero_step_allowed`; all are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> arithmetic_sequence_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes, bool integral,
    bool zero_step_allowed, const tensor_accessor& accessor);

// The partial shapes of evaluation tensors, and the element count of a static shape.
INFERIUM_API std::vector<core::partial_shape> sequence_input_shapes(const graph::tensor_list& inputs);
INFERIUM_API std::uint64_t sequence_length(const core::static_shape& shape);

}  // namespace inferium::ops
