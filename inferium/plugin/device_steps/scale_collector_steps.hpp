#pragma once
// Pattern steps that find the arithmetic unpacking compressed constant weights (a low-bit weight
// constant converted, optionally shifted by a zero point, then scaled by a multiplier constant) and
// append the multiplier constant of every such chain to the caller's vector. They never change the
// graph and answer true for every match they accept or ignore.

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// multiply(subtract(convert(W), convert(Z)), S): W u4, Z u4 or f32, S f16 or f32.
class collect_scales_with_converted_zero_point_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("collect_scales_with_converted_zero_point_step")
  explicit collect_scales_with_converted_zero_point_step(graph::node_list* collected);
};

// multiply(subtract(convert(W), Z), S): W u4, Z f32, S f16 or f32.
class collect_scales_with_direct_zero_point_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("collect_scales_with_direct_zero_point_step")
  explicit collect_scales_with_direct_zero_point_step(graph::node_list* collected);
};

// multiply(convert(W), S): W i4, S f16 or f32.
class collect_scales_without_zero_point_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("collect_scales_without_zero_point_step")
  explicit collect_scales_without_zero_point_step(graph::node_list* collected);
};

}  // namespace inferium::transformations
