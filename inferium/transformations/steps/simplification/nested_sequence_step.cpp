/*
 * Runs a group of graph rewrites as one model step: each run creates a new sequence from the
 * step's settings, sets its flag to false, fills it and runs it over the model, so no sequence
 * outlives a run.
 */
#include "inferium/transformations/steps/simplification/nested_sequence_step.hpp"

#include "inferium/transformations/framework/plain_registered_step.hpp"
#include "inferium/transformations/steps/simplification/second_set_registrations.hpp"

namespace inferium::transformations {

namespace {

// Hands the sequence's settings to a step already registered in it; the built-in steps are added
// without this call.
template <typename T>
void adopt(step_sequence& sequence, const std::shared_ptr<T>& step) {
  step->adopt_settings(sequence.settings());
}

}  // namespace

// The flag goes only to the simplification sweep; the other entries do not depend on it.
void fill_nested_sequence(step_sequence& sequence, const bool& flag) {
  adopt(sequence, register_scalar_binary_reshape_pushdown_step(sequence));
  adopt(sequence, register_absolute_value_concat_pushdown_step(sequence));
  step_sequence_add_builtin_step(sequence);
  adopt(sequence, make_registered_step<plain_registered_step>(sequence));
  adopt(sequence, register_scalar_gather_to_vector_step(sequence));
  adopt(sequence, register_graph_simplification_sweep(sequence, flag));
  adopt(sequence, register_adjacent_gather_merge_step(sequence));
  step_sequence_add_builtin_step(sequence);
  adopt(sequence, register_identity_gather_removal_step(sequence));
  adopt(sequence, register_shape_of_gather_decomposition_step(sequence));
  adopt(sequence, register_reshape_copied_dims_step(sequence));
  step_sequence_add_builtin_step(sequence);
}

bool nested_sequence_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  step_sequence sequence(settings(), nested_sequence_name);
  set_sequence_flag(sequence, false);
  fill_nested_sequence(sequence, nested_sequence_flag);
  run_step_sequence(sequence, m);
  return false;
}

}  // namespace inferium::transformations
