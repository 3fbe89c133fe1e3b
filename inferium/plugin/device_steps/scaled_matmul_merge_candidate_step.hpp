#pragma once
// Records, without changing the graph, every single-batch matrix multiply whose weights are
// decompressed from two model inputs (converted weights times scales, reshaped, optionally
// converted) and whose activation is a product, as a merge candidate in the input repack plan,
// keyed by the activation value and the axis the weights would be concatenated on. The plan is
// the caller's and is not owned.

#include "inferium/graph/node_base.hpp"
#include "inferium/plugin/device_steps/input_repack_plan.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

class scaled_matmul_merge_candidate_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("scaled_matmul_merge_candidate_step")
  explicit scaled_matmul_merge_candidate_step(input_repack_plan* plan);
};

}  // namespace inferium::transformations
