/*
 * Hands each call to make_registered_step, where the template argument picks the step class and
 * the sequence is the place the step goes. The functions hold no state and look nothing up, so
 * calling one twice asks for a second step of the same kind. Callers get the concrete step type
 * back, so they can go on to use its own members.
 */
#include "inferium/transformations/steps/simplification/second_set_registrations.hpp"

namespace inferium::transformations {

std::shared_ptr<absolute_value_concat_pushdown_step> register_absolute_value_concat_pushdown_step(
    step_sequence& sequence) {
  return make_registered_step<absolute_value_concat_pushdown_step>(sequence);
}

std::shared_ptr<identity_gather_removal_step> register_identity_gather_removal_step(step_sequence& sequence) {
  return make_registered_step<identity_gather_removal_step>(sequence);
}

std::shared_ptr<adjacent_gather_merge_step> register_adjacent_gather_merge_step(step_sequence& sequence) {
  return make_registered_step<adjacent_gather_merge_step>(sequence);
}

std::shared_ptr<shape_of_gather_decomposition_step> register_shape_of_gather_decomposition_step(
    step_sequence& sequence) {
  return make_registered_step<shape_of_gather_decomposition_step>(sequence);
}

std::shared_ptr<reshape_copied_dims_step> register_reshape_copied_dims_step(step_sequence& sequence) {
  return make_registered_step<reshape_copied_dims_step>(sequence);
}

std::shared_ptr<graph_simplification_sweep> register_graph_simplification_sweep(
    step_sequence& sequence, const bool& add_second_group) {
  // This entry alone passes something besides the sequence: the flag, which goes on to the step
  // being made.
  return make_registered_step<graph_simplification_sweep>(sequence, add_second_group);
}

std::shared_ptr<scalar_binary_reshape_pushdown_step> register_scalar_binary_reshape_pushdown_step(
    step_sequence& sequence) {
  return make_registered_step<scalar_binary_reshape_pushdown_step>(sequence);
}

std::shared_ptr<scalar_gather_to_vector_step> register_scalar_gather_to_vector_step(step_sequence& sequence) {
  return make_registered_step<scalar_gather_to_vector_step>(sequence);
}

}  // namespace inferium::transformations
