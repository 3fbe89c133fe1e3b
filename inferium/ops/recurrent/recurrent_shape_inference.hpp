#pragma once
// Shape rules shared by the recurrent cells and sequences. Cell inputs: X, states 1..n, W, R, B.
// Sequence inputs: X, states 1..n, sequence lengths, W, R, B. Inputs after B are not read. Every
// violation is a check failure naming the node.

#include <cstdint>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// Direction of a recurrent sequence.
enum class sweep_direction : std::int32_t { forward = 0, reverse = 1, bidirectional = 2 };
inline const core::enum_text_table& sweep_direction_names() { return core::enum_names_s24b(); }

INFERIUM_API void check_input_ranks(const graph::node_base& node,
                                    const std::vector<core::partial_shape>& input_shapes,
                                    const std::vector<core::dimension>& expected_ranks);

// n copies of [batch, hidden].
INFERIUM_API std::vector<core::partial_shape> recurrent_cell_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    std::uint64_t gate_count, std::uint64_t state_count, bool extra_bias_block);

// Y [batch, directions, steps, hidden], then n copies of [batch, directions, hidden].
INFERIUM_API std::vector<core::partial_shape> recurrent_sequence_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    std::uint64_t gate_count, std::uint64_t state_count, sweep_direction direction, bool extra_bias_block);

}  // namespace inferium::ops
