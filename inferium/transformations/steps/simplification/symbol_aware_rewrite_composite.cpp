#include "inferium/transformations/steps/simplification/symbol_aware_rewrite_composite.hpp"

#include "inferium/ops/framework/skip_invalidation_walk.hpp"
#include "inferium/transformations/framework/plain_registered_step.hpp"
#include "inferium/transformations/steps/simplification/graph_simplification_sweep.hpp"
#include "inferium/transformations/steps/simplification/masked_softmax_shape_step.hpp"
#include "inferium/transformations/steps/simplification/matmul_batch_reshape.hpp"
#include "inferium/transformations/steps/simplification/matmul_reshape_steps.hpp"
#include "inferium/transformations/steps/simplification/nested_sequence_step.hpp"
#include "inferium/transformations/steps/simplification/shape_folding_steps.hpp"
#include "inferium/transformations/steps/simplification/shared_value_reuse.hpp"
#include "inferium/transformations/steps/simplification/symbol_rewrite_steps.hpp"
#include "inferium/transformations/steps/simplification/symbol_root_normalize_step.hpp"
#include "inferium/transformations/steps/symbol_propagation_step.hpp"

namespace inferium::transformations {

namespace {

// Makes the sub-step, appends it and hands it the sequence's settings; the sequence never asks for
// validation steps behind its sub-steps.
template <typename S, typename... Args>
void add_sub_step(step_sequence& sequence, Args&&... args) {
  std::shared_ptr<S> step = make_registered_step<S>(sequence, std::forward<Args>(args)...);
  step->adopt_settings(sequence.settings());
  if (sequence.validate_each_step()) step_sequence_add_builtin_step(sequence);
}

}  // namespace

symbol_aware_rewrite_composite::symbol_aware_rewrite_composite(bool full)
    : sequence_(std::make_shared<step_sequence>(symbol_aware_sequence_name)) {
  step_sequence& s = *sequence_;
  set_sequence_flag(s, false);
  add_sub_step<symbol_propagation_step>(s);
  if (full) {
    add_sub_step<nested_maximum_duplicate_step>(s);
    add_sub_step<redundant_broadcast_removal_step>(s);
    add_sub_step<graph_simplification_sweep>(s, true);
    add_sub_step<plain_registered_step>(s);
  }
  add_sub_step<symbol_root_normalize_step>(s);
  if (full) {
    add_sub_step<shared_value_reuse_step>(s);
    add_sub_step<masked_softmax_shape_step>(s);
    add_sub_step<matmul_batch_reshape_removal_step>(s);
    add_sub_step<matmul_reshape_pair_removal_step>(s);
    add_sub_step<reshape_shape_to_constant_step>(s);
    add_sub_step<nested_sequence_step>(s, true);
  }
}

bool symbol_aware_rewrite_composite::run_on_model(const std::shared_ptr<graph::model>& m) {
  const std::shared_ptr<step_settings> settings = sequence_->settings();
  // Folding squeezes and unsqueezes into other shape ops would drop the dimension symbols these
  // rewrites rely on; the sweep of the sequence (and every later run) skips them.
  settings->disable_step_type(squeeze_folding_step::type_info());
  settings->disable_step_type(unsqueeze_folding_step::type_info());
  try {
    run_step_sequence(*sequence_, m);
  } catch (...) {
    // A failing sub-step must not leave outputs that keep stale known values behind.
    ops::walk_model_and_bodies(m, false);
    throw;
  }
  ops::walk_model_and_bodies(m, true);
  return true;
}

}  // namespace inferium::transformations
