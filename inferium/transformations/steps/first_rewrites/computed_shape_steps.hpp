#pragma once
// Pattern steps that replace constants describing shapes by values computed at run time: the
// constant index sequence a two-way broadcast spreads becomes a range as long as the target's
// dimension, and the constant target of a reshape feeding a matrix product becomes [K, -1] or
// [-1, K] with K read from the other operand's shape.

#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* arange_broadcast_to_range_name = "arange_broadcast_to_range_rule";
inline constexpr const char* matmul_first_operand_reshape_name = "matmul_a_shape";
inline constexpr const char* matmul_second_operand_reshape_name = "matmul_b_shape";

// A two-way broadcast of the constant 0, 1, ..., n-1 (integers, 6 <= n <= 499, laid along one
// axis) reads range(0, d == 1 ? n : d, 1) instead, d being the target's dimension on that axis,
// unsqueezed to the constant's rank. Reports the rewrite as a change.
class arange_broadcast_to_range_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("arange_broadcast_to_range_step")
  arange_broadcast_to_range_step();
};

// A rank-2 single-reader reshape feeding input 0 of a matrix product gets the target [-1, K]
// ([K, -1] with the first input transposed), K being the other operand's contracted dimension.
class matmul_first_operand_reshape_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("matmul_first_operand_reshape_step")
  matmul_first_operand_reshape_step();
};

// The same for a reshape feeding input 1: [K, -1] ([-1, K] with the second input transposed).
class matmul_second_operand_reshape_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("matmul_second_operand_reshape_step")
  matmul_second_operand_reshape_step();
};

}  // namespace inferium::transformations
