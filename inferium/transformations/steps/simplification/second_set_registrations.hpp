#pragma once
// Registration entries of the second rewrite set's steps: each makes its step in one shared
// allocation, appends it to the sequence's step list and returns it. No settings are handed over
// here; the caller (or the sequence's run) does that.

#include <memory>

#include "inferium/transformations/framework/step_sequence.hpp"
#include "inferium/transformations/steps/simplification/gather_scalar_steps.hpp"
#include "inferium/transformations/steps/simplification/graph_simplification_sweep.hpp"
#include "inferium/transformations/steps/simplification/reshape_copied_dims_step.hpp"
#include "inferium/transformations/steps/simplification/second_set_gather_steps.hpp"
#include "inferium/transformations/steps/simplification/shape_folding_steps.hpp"

namespace inferium::transformations {

std::shared_ptr<absolute_value_concat_pushdown_step> register_absolute_value_concat_pushdown_step(
    step_sequence& sequence);
std::shared_ptr<identity_gather_removal_step> register_identity_gather_removal_step(step_sequence& sequence);
std::shared_ptr<adjacent_gather_merge_step> register_adjacent_gather_merge_step(step_sequence& sequence);
std::shared_ptr<shape_of_gather_decomposition_step> register_shape_of_gather_decomposition_step(
    step_sequence& sequence);
std::shared_ptr<reshape_copied_dims_step> register_reshape_copied_dims_step(step_sequence& sequence);
// The sweep's bool is read from the caller's flag.
std::shared_ptr<graph_simplification_sweep> register_graph_simplification_sweep(step_sequence& sequence,
                                                                                const bool& add_second_group);
std::shared_ptr<scalar_binary_reshape_pushdown_step> register_scalar_binary_reshape_pushdown_step(
    step_sequence& sequence);
std::shared_ptr<scalar_gather_to_vector_step> register_scalar_gather_to_vector_step(step_sequence& sequence);

}  // namespace inferium::transformations
