#pragma once
// Two pattern steps that repair the image-information input of a region-proposal operation fed
// by reshape(convert(graph input [n, 3 or 4]), [n * d]): a strided slice [0:d] in front of the
// input keeps the first image's d values.

#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// Both proposal classes (the variant derives from the first).
class proposal_image_info_slice_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("proposal_image_info_slice_step")
  proposal_image_info_slice_step();
};

// The variant class only.
class proposal_variant_image_info_slice_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("proposal_variant_image_info_slice_step")
  proposal_variant_image_info_slice_step();
};

// The output's rank is static and 2, and dimension 1 is static with length 3 or 4.
bool image_info_output_predicate(const graph::output_port& port);
// The output's rank is static and 1.
bool rank_one_output_predicate(const graph::output_port& port);

}  // namespace inferium::transformations
