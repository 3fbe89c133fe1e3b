#pragma once
// Matrix multiplies whose weights arrive as a group-quantized signed 4-bit model input A that the
// graph decompresses itself: convert(A) * B (per-group scales, another model input), reshaped to
// the 2-D weights [and converted], times the activations G. Four members by layout and number of
// activation rows (n outputs, g groups of s inputs each):
//   row_grouped_weights_single_token_step     A {n, g, s}, B f16 {n, g, 1}, weights {n, g*s}, transposed, one
//   row row_grouped_weights_multi_token_step      the same with several rows
//   column_grouped_weights_single_token_step  A {g, s, n}, B f32 {g, 1, n}, weights {g*s, n}, one row
//   column_grouped_weights_multi_token_step   the same with several rows
// With the input repack plan's second_build_flag clear the inputs get a groups-first layout in the
// plan and a transpose in the graph restores the layout the reshape reads (column weights are
// turned into the transposed {n, g*s} form at the same time); the callback answers false. With the
// flag set the multiply is replaced by one 16-bit multiply per group, each scaled by its group's
// scales, summed over the groups and converted back; the callback answers true.
//
// Every condition is tested before the first change: static shapes, a reshape that forms exactly
// the 2-D weights, activation rows of g * s, a single row of activations where the member needs it,
// at least one group, and inputs and decompression values read by the chain alone (the plan
// changes the inputs' layout for every reader). The plan is not owned.

#include "inferium/plugin/device_steps/input_repack_plan.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

class row_grouped_weights_single_token_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("row_grouped_weights_single_token_step")
  explicit row_grouped_weights_single_token_step(input_repack_plan* plan);
};

class row_grouped_weights_multi_token_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("row_grouped_weights_multi_token_step")
  explicit row_grouped_weights_multi_token_step(input_repack_plan* plan);
};

class column_grouped_weights_single_token_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("column_grouped_weights_single_token_step")
  explicit column_grouped_weights_single_token_step(input_repack_plan* plan);
};

class column_grouped_weights_multi_token_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("column_grouped_weights_multi_token_step")
  explicit column_grouped_weights_multi_token_step(input_repack_plan* plan);
};

}  // namespace inferium::transformations
