#pragma once
// Matrix multiplies whose product reaches a model output, directly or through a short fixed chain,
// are made to compute only the last row of their first operand: input 0 is replaced by a slice
// that keeps the last position of dimension 1 and every batch of dimension 0. The four steps
// differ only in the chain between the multiply and the model output:
//   last_row_matmul_result_step            result(matmul)
//   last_row_matmul_add_result_step        result(add(matmul, any))
//   last_row_matmul_tanh_result_step       result(multiply(tanh(divide(matmul, any)), any))
//   last_row_matmul_transpose_result_step  result(transpose(matmul, any))
// A multiply is taken only when its product and every chain value are read by the chain alone and
// every other chain operand is the same for all rows (its row dimension, if it has one, is 1), so
// the values that reach the model output are exactly the last rows of those before.

#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

class last_row_matmul_result_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("last_row_matmul_result_step")
  last_row_matmul_result_step();
};

class last_row_matmul_add_result_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("last_row_matmul_add_result_step")
  last_row_matmul_add_result_step();
};

class last_row_matmul_tanh_result_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("last_row_matmul_tanh_result_step")
  last_row_matmul_tanh_result_step();
};

class last_row_matmul_transpose_result_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("last_row_matmul_transpose_result_step")
  last_row_matmul_transpose_result_step();
};

}  // namespace inferium::transformations
