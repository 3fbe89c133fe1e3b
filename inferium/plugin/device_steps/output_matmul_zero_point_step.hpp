#pragma once
// A matrix multiply that feeds a model output and whose weights arrive as three model inputs,
// unsigned 8-bit weights W, zero points Z and scales S decompressed as convert((convert(W) -
// convert(Z)) * S): the decompression is replaced by one new 16-bit float model input, planned in
// the input repack plan, that the host derives from the three inputs; a new multiply runs over the
// activation converted to the compute type and that input (transposed), and its product is
// converted to 32-bit float for the model output. A match is taken only when the decompressed
// weights are the 2-D matrix the new input holds, tested before anything is planned. The callback
// answers false, also after a rewrite. The plan is not owned.

#include "inferium/plugin/device_steps/input_repack_plan.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

class output_matmul_zero_point_weights_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("output_matmul_zero_point_weights_step")
  explicit output_matmul_zero_point_weights_step(input_repack_plan* plan);
};

}  // namespace inferium::transformations
