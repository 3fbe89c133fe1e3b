#pragma once
// A batched matrix multiply whose operands had their leading dimensions folded by reshapes and
// whose product is unfolded again reads the higher-rank values directly; the shape tensor
// builders and the per-operand rewiring it needs.

#include <cstdint>
#include <vector>

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/match_context.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* matmul_batch_reshape_removal_name = "matmul_unfolded";  // 15 characters

// Element type of every shape read, index list and -1 constant built here.
inline constexpr core::element_type shape_tensor_element_type = core::element_type_i64;

// A concatenation of the nodes' default outputs along `axis`, folded to a constant when it can be.
graph::node_ptr make_folded_concat(const graph::node_list& pieces, std::int64_t axis);
// Appends one piece per dimension first <= d < end of the value's shape (each folded when static).
void shape_dimension_pieces(const graph::output_port& value, std::int64_t first, std::int64_t end,
                            const graph::node_list& attribute_sources, graph::node_list& pieces);
// [dimensions 0 .. r-3 of leading, the last two of trailing]: constant pieces joined, the first
// non-constant dimension next to a constant written as -1. Both ranks must be static.
graph::output_port target_shape_tensor(const graph::output_port& leading, const graph::output_port& trailing,
                                       const graph::node_list& attribute_sources);

// Removes the folding reshape of one multiply operand; a matched concatenation is rebuilt in the
// higher rank, and its old value is given back to its other readers through a reshape.
void rewire_matmul_input_side(const pattern_value_map& map, const graph::node_ptr& concat_pattern,
                              const graph::node_ptr& elementwise_pattern, graph::output_port reshape_output,
                              graph::input_port multiply_input, graph::node_list& touched);

class matmul_batch_reshape_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("matmul_batch_reshape_removal_step")
  matmul_batch_reshape_removal_step();
};

// Both ranks static and equal, and at most `allowed` of the positions before the last two differ.
bool leading_dimensions_match(const core::partial_shape& a, const core::partial_shape& b,
                              std::int64_t allowed);
bool last_two_dimensions_known_equal(const core::partial_shape& a, const core::partial_shape& b);

}  // namespace inferium::transformations
