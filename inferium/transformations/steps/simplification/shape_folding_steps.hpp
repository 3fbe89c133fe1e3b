#pragma once
// Pattern steps of the simplification sweep that fold shape operations: a reshape after a reduction
// that only restates the reduced shape, chains of reshapes, squeezes and unsqueezes, gathers that
// select everything, and a rank-1 reshape of a scalar two-input operation, which is moved onto
// the operation's inputs.

#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* reshape_after_reduction_removal_name = "reduce_reshape_removal";
inline constexpr const char* reshape_folding_name = "reshape_simplify";
inline constexpr const char* gather_simplification_name = "gather_simplify";
inline constexpr const char* squeeze_folding_name = "squeeze_simplify";
inline constexpr const char* unsqueeze_folding_name = "unsqueeze_simplify";
inline constexpr const char* scalar_binary_reshape_pushdown_name = "scalar_elementwise_reshape_moved_down";

// A single-reader reshape of equal ranks after a reduction with constant axes, when at most one
// target position is neither a copied dimension nor a 1 at a kept reduced axis.
class reshape_after_reduction_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("reshape_after_reduction_removal_step")
  reshape_after_reduction_removal_step();
};

// Every reshape goes to fold_reshape_pair.
class reshape_folding_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("reshape_folding_step")
  reshape_folding_step();
};

// Every gather goes to simplify_gather.
class gather_simplification_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("gather_simplification_step")
  gather_simplification_step();
};

// Every squeeze goes to fold_squeeze_chain.
class squeeze_folding_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("squeeze_folding_step")
  squeeze_folding_step();
};

// Every unsqueeze goes to fold_unsqueeze_chain.
class unsqueeze_folding_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("unsqueeze_folding_step")
  unsqueeze_folding_step();
};

// reshape(op(a, b)) with a rank-1 result, scalar a and b, a reshape-like a and op read only by the
// reshape, becomes op(reshape(a), reshape(b)).
class scalar_binary_reshape_pushdown_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("scalar_binary_reshape_pushdown_step")
  scalar_binary_reshape_pushdown_step();
};

}  // namespace inferium::transformations
