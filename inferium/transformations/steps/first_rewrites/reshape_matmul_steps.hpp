#pragma once
// Pattern steps of the first rewrite sequence around reshapes, shape-of and matrix products:
// a rank-1 reshape's constant target becomes [-1]; a shape-of over a constant becomes a constant;
// a transpose of the last two axes in front of a matrix product becomes the product's transposed
// flag; a flatten / product / reshape-back pair keeps the leading dimensions through special-zero
// targets.

#include <cstdint>

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* shape_of_constant_folding_name = "shape_of_const_fold";
inline constexpr const char* transpose_into_matmul_name = "transpose_in_mm";
inline constexpr const char* matmul_reshape_pair_name = "reshape_matmul_pairs";

// A reshape with a constant target whose output has rank 1 reads the constant [-1] as its target.
// Each run replaces the target again (a [-1] by a fresh [-1]) and reports a change.
class reshape_target_to_minus_one_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("reshape_target_to_minus_one_step")
  reshape_target_to_minus_one_step();
};

// A shape-of (either class) over a constant is replaced by a constant of its value, which takes
// the shape-of node's name and runtime attributes.
class shape_of_constant_folding_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("shape_of_constant_folding_step")
  shape_of_constant_folding_step();
};

// True when the node is a transpose with a constant order that swaps the last two axes of a
// static rank of at least 2 and keeps the others.
bool is_last_two_axes_transpose(const graph::node_ptr& node);

// A matrix product reading such a transpose on either input reads the transpose's input and
// toggles that input's transposed flag; the new product takes the old one's name and the runtime
// attributes of the folded transposes and the old product.
class transpose_into_matmul_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("transpose_into_matmul_step")
  transpose_into_matmul_step();
};

// reshape(x, [-1, K]) -> matmul(., constant W) [-> add(., constant bias)] -> reshape(., T) for an
// input of rank P > 2 ending in K: the targets become [0, ..., 0, K] and [0, T1, ..., N] with
// special zero on both reshapes.
class matmul_reshape_pair_special_zero_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("matmul_reshape_pair_special_zero_step")
  matmul_reshape_pair_special_zero_step();
};

}  // namespace inferium::transformations
