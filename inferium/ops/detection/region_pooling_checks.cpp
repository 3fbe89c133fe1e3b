/*
 * Holds shape inference to what is already known: each shape check fails only when the known part
 * contradicts the rule, so shapes that are still dynamic pass. A failure is raised through the
 * node check, and a normal return means there was no contradiction.
 */
#include "inferium/ops/detection/region_pooling_checks.hpp"

#include <cmath>

namespace inferium::ops {

void region_pooling_check_feature_input(const graph::node_base& node, const core::partial_shape& feature) {
  INFERIUM_NODE_CHECK(
      node, core::dimension_compatible(core::partial_shape_rank(feature), core::dimension_from_length(4)),
      "the feature map must be 4-D, not ", feature);
}

void region_pooling_check_box_input(const graph::node_base& node, const core::partial_shape& boxes) {
  // An unknown rank has no dimension to read, so this return must precede the accesses below.
  if (!core::partial_shape_rank_is_static(boxes)) return;
  INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(boxes) == 2, "the boxes must be 2-D, not ",
                      boxes);
  INFERIUM_NODE_CHECK(
      node, core::dimension_compatible(core::partial_shape_at(boxes, 1), core::dimension_from_length(5)),
      "every box must hold 5 values, not ", core::partial_shape_at(boxes, 1));
}

void region_pooling_check_scale(const graph::node_base& node, float scale) {
  // isnormal rejects zero, subnormals, infinities and NaN, and signbit rejects negatives: 0.0625
  // passes, 0 and -1 fail.
  INFERIUM_NODE_CHECK(node, std::isnormal(scale) && !std::signbit(scale),
                      "the coordinate scale must be a positive normal number, not ", scale);
}

}  // namespace inferium::ops
