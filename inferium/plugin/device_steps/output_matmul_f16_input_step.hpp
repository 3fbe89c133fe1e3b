#pragma once
// A model output that reads a matrix multiply whose second input is a 32-bit float model input:
// the input is retyped to 16-bit float and listed in the input repack plan, the first operand is
// converted to the compute type, a new multiply runs over both, and its product is converted back
// to 32-bit float for the model output. The input is taken only when that multiply is its only
// reader, so no other reader is left reading 16-bit values. The callback answers false. The plan
// is not owned.

#include "inferium/core/element_type.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/plugin/device_steps/input_repack_plan.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// The element type the device steps compute in, and the one model outputs keep.
inline constexpr core::element_type device_compute_element_type = core::element_type_f16;
inline constexpr core::element_type device_result_element_type = core::element_type_f32;

class output_matmul_f16_input_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("output_matmul_f16_input_step")
  explicit output_matmul_f16_input_step(input_repack_plan* plan);
};

}  // namespace inferium::transformations
