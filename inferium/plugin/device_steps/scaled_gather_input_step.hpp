#pragma once
// A low-bit lookup table that arrives as a model input with a scales input, both gathered by the
// same index input (directly or through one conversion) and multiplied: for a 4- or 8-bit signed
// table with rows of at least gathered_table_min_row_length elements, the input repack plan gets a
// 16-bit float table made from the table and scales inputs and a second new input holding the
// rows of that table the index selects; every reader of the product reads the second input
// instead (reshaped and converted back to the product's shape and element type where they
// differ). Every precondition (shapes static, row gathers, ranks the plan accepts, an index of one
// row) is tested before anything is planned, so a match that does not fit changes nothing. The
// plan is not owned.

#include "inferium/plugin/device_steps/input_repack_plan.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

class scaled_gather_input_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("scaled_gather_input_step")
  explicit scaled_gather_input_step(input_repack_plan* plan);
};

}  // namespace inferium::transformations
