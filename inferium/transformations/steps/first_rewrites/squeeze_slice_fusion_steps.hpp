#pragma once
// Two twin pattern steps that merge a squeeze with constant axes and a neighbouring strided slice
// (constant begin, end and strides of 1, no new-axis, shrink-axis or ellipsis entries) into one
// strided slice that removes the squeezed axes through its shrink-axis mask.

#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// A strided slice over a single-reader squeeze: the squeezed axes become one-element shrinking
// entries of a new slice over the squeeze's input, which replaces the old slice (name and runtime
// attributes carried over). A squeeze input of dynamic rank is left alone.
class squeeze_then_strided_slice_fusion_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("squeeze_then_strided_slice_fusion_step")
  squeeze_then_strided_slice_fusion_step();
};

// A squeeze over a single-reader strided slice: the squeezed axes of the slice's output become
// shrinking entries of a new slice, whose output the squeeze's readers read.
class strided_slice_then_squeeze_fusion_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("strided_slice_then_squeeze_fusion_step")
  strided_slice_then_squeeze_fusion_step();
};

}  // namespace inferium::transformations
