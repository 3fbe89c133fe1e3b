// The two inner sequences of the two-sequence step, filled with the first rewrite steps.

#include "inferium/transformations/framework/two_sequence_step.hpp"
#include "inferium/transformations/steps/first_rewrites/computed_shape_steps.hpp"
#include "inferium/transformations/steps/first_rewrites/proposal_image_info_steps.hpp"
#include "inferium/transformations/steps/first_rewrites/reshape_matmul_steps.hpp"
#include "inferium/transformations/steps/first_rewrites/squeeze_slice_fusion_steps.hpp"

namespace inferium::transformations {

void fill_first_inner_sequence(step_sequence& sequence) {
  register_step<builtin_model_step_a>(sequence);
  // Registered here and once more after the squeeze and slice fusions, so that it also meets the
  // model as those steps leave it.
  register_step<reshape_target_to_minus_one_step>(sequence);
  register_step<proposal_image_info_slice_step>(sequence);
  register_step<proposal_variant_image_info_slice_step>(sequence);
  register_step<builtin_model_step_c>(sequence);
  register_step<squeeze_then_strided_slice_fusion_step>(sequence);
  register_step<strided_slice_then_squeeze_fusion_step>(sequence);
  register_step<reshape_target_to_minus_one_step>(sequence);
  register_step<transpose_into_matmul_step>(sequence);
  register_step<arange_broadcast_to_range_step>(sequence);
  register_step<builtin_model_step_b>(sequence);
  register_step<matmul_reshape_pair_special_zero_step>(sequence);
}

// The two operand steps bring new shape reads into the model, so the folding of shape reads is
// registered behind them; placed ahead, it would come before those reads exist.
void fill_second_inner_sequence(step_sequence& sequence) {
  register_step<matmul_first_operand_reshape_step>(sequence);
  register_step<matmul_second_operand_reshape_step>(sequence);
  // Can meet the shape reads built by both steps above, for instance one whose operand has a fully
  // known shape.
  register_step<shape_of_constant_folding_step>(sequence);
}

}  // namespace inferium::transformations
