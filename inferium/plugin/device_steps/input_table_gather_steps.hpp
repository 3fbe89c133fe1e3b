#pragma once
// A lookup table that arrives compressed as model inputs (weights, scales and optionally zero
// points) and is decompressed after the lookup: every piece is gathered with one converted index,
// then converted, shifted, scaled and converted again. The two steps replace the decompression by
// one gather from a new 16-bit float model input, planned in the input repack plan, that the host
// derives from the compressed inputs:
//   reshaped_scaled_input_table_gather_step  convert(reshape(convert(gather(W)) * gather(S), any))
//   zero_point_input_table_gather_step       convert((convert(gather(W)) - convert(gather(Z))) * gather(S))
// A match is taken only when it fits, tested before anything is planned or changed: every gather
// picks rows (constant axis 0, batch count 0), the inputs have static shapes of rank 2 or 3 that
// the plan can flatten, and the new gather yields the shape the root conversion read before. The
// plan is not owned.

#include "inferium/plugin/device_steps/input_repack_plan.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

class reshaped_scaled_input_table_gather_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("reshaped_scaled_input_table_gather_step")
  explicit reshaped_scaled_input_table_gather_step(input_repack_plan* plan);
};

class zero_point_input_table_gather_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("zero_point_input_table_gather_step")
  explicit zero_point_input_table_gather_step(input_repack_plan* plan);
};

}  // namespace inferium::transformations
