#pragma once
// A large lookup table that arrives as a model input and is gathered by an index that is also a
// model input: the readers of the gather read instead a new model input, planned in the input
// repack plan, that already holds the gathered rows (the host fills it from the two inputs). A
// 32-bit float table is retyped to 16-bit float and the new input is converted back to 32-bit
// float, so the readers keep the element type they read before. The plan is not owned.

#include "inferium/graph/node_base.hpp"
#include "inferium/plugin/device_steps/input_repack_plan.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// Rows shorter than this stay in the device program.
inline constexpr std::uint64_t gathered_table_min_row_length = 2048;

class gathered_input_table_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("gathered_input_table_step")
  explicit gathered_input_table_step(input_repack_plan* plan);
};

}  // namespace inferium::transformations
