#include "inferium/transformations/steps/simplification/graph_simplification_sweep.hpp"

#include "inferium/transformations/steps/simplification/removal_steps.hpp"
#include "inferium/transformations/steps/simplification/shape_folding_steps.hpp"
#include "inferium/transformations/steps/simplification/slice_and_split_steps.hpp"

namespace inferium::transformations {

template <typename S>
std::shared_ptr<S> graph_simplification_sweep::add_step_to_sweep() {
  auto step = std::make_shared<S>();
  step->adopt_settings(settings());
  steps().push_back(step);
  return step;
}

graph_simplification_sweep::graph_simplification_sweep(bool add_second_group) {
  set_revalidate_nodes(false);
  add_step_to_sweep<zero_pad_removal_step>();
  add_step_to_sweep<reshape_after_reduction_removal_step>();
  add_step_to_sweep<same_type_conversion_removal_step>();
  add_step_to_sweep<conversion_before_non_zero_bypass_step>();
  add_step_to_sweep<single_input_concatenate_removal_step>();
  add_step_to_sweep<single_part_split_removal_step>();
  add_step_to_sweep<identity_transpose_removal_step>();
  add_step_to_sweep<neutral_arithmetic_removal_step>();
  add_step_to_sweep<split_concat_removal_step>();
  add_step_to_sweep<full_range_strided_slice_removal_step>();
  add_step_to_sweep<full_range_slice_removal_step>();
  if (!add_second_group) return;
  add_step_to_sweep<empty_scatter_removal_step>();
  add_step_to_sweep<reshape_folding_step>();
  add_step_to_sweep<squeeze_folding_step>();
  add_step_to_sweep<unsqueeze_folding_step>();
  add_step_to_sweep<scalar_binary_reshape_pushdown_step>();
  add_step_to_sweep<equal_shape_broadcast_removal_step>();
  add_step_to_sweep<unit_broadcast_removal_step>();
  add_step_to_sweep<gather_elements_prefix_slice_bypass_step>();
  add_step_to_sweep<shape_preserving_slice_removal_step>();
  add_step_to_sweep<gather_simplification_step>();
}

}  // namespace inferium::transformations
