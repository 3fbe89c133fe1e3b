#pragma once
// Pattern steps that take reshapes away from around a matrix multiply when the multiply can read
// the higher-rank values directly.

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/match_context.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* matmul_reshape_pair_removal_name = "matmul_flatten_pair_cut";  // 23 characters

// reshape(matmul(reshape(X)[ -> convert], W of rank 2)) with X of rank 3 or more folded to fewer
// dimensions (last one kept) and the leading dimensions restored afterwards: the multiply reads X
// (through the conversion) and its product replaces the restoring reshape.
class matmul_reshape_pair_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("matmul_reshape_pair_removal_step")
  matmul_reshape_pair_removal_step();
};

// `conversion` may be empty.
bool remove_matmul_reshape_pair(const graph::node_ptr& folding, const graph::node_ptr& restoring,
                                const graph::node_ptr& multiply, const graph::node_ptr& conversion);

}  // namespace inferium::transformations
