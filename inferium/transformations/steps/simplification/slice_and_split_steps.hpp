#pragma once
// Pattern steps of the simplification sweep around slices and splits: strided slices and slices
// that keep their whole input, an element gather that reads through a prefix slice, and a
// concatenation that rejoins the pieces of a split.

#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* full_range_strided_slice_removal_name = "full_strided_slice_rm";
inline constexpr const char* shape_preserving_slice_removal_name = "shape_preserving_slice_erase";
inline constexpr const char* gather_elements_prefix_slice_bypass_name = "gather_elements_skips_prefix_slice";
inline constexpr const char* split_concat_removal_name = "split_concat_removal";

// A strided slice whose constant begins, ends and strides select every element.
class full_range_strided_slice_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("full_range_strided_slice_removal_step")
  full_range_strided_slice_removal_step();
};

// A strided slice or slice with unit strides whose static output shape is its static input shape.
class shape_preserving_slice_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("shape_preserving_slice_removal_step")
  shape_preserving_slice_removal_step();
};

// An element gather reads the data of the slice that feeds it when the slice starts at 0 with unit
// steps and the gather cannot tell the two apart.
class gather_elements_prefix_slice_bypass_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("gather_elements_prefix_slice_bypass_step")
  gather_elements_prefix_slice_bypass_step();
};

// A concatenation that puts the pieces of one split back together, in order, along the split axis.
class split_concat_removal_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("split_concat_removal_step")
  split_concat_removal_step();
};

}  // namespace inferium::transformations
