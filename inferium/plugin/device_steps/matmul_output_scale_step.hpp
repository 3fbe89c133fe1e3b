#pragma once
// A matrix multiply whose transposed weights are a 4- or 8-bit signed integer model input that
// the graph decompresses itself: [reshape] -> convert -> times a per-output-channel scale (a model
// input or constant, optionally reshaped and converted) -> [convert] -> second input of the
// multiply. When the input repack plan's second_build_flag is set, the scaling moves behind the
// multiply: the multiply reads the converted weights and the activation converted to their type,
// and the existing scale multiply scales the product by the scale laid out as a row {1, N}. With
// the flag clear nothing changes.
//
// The move is exact only for a scale of one value per output channel: the step requires 2-D
// weights {N, K}, a scale of shape {N, 1} in front of the multiply, and a scale multiply (and the
// conversion behind it) read by the chain alone; anything else is left as it is, as are dynamic
// shapes and scales of rank 0 or 1. The plan is not owned.

#include "inferium/plugin/device_steps/input_repack_plan.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

class matmul_output_scale_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("matmul_output_scale_step")
  explicit matmul_output_scale_step(input_repack_plan* plan);
};

}  // namespace inferium::transformations
