#pragma once
// Input checks that the shape rules of the region-pooling operations share. Each returns or
// raises a check failure naming the node; none changes anything.

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// The feature map's rank must be compatible with 4.
INFERIUM_API void region_pooling_check_feature_input(const graph::node_base& node,
                                                     const core::partial_shape& feature);
// A box list of static rank must be 2-D with rows of 5 values.
INFERIUM_API void region_pooling_check_box_input(const graph::node_base& node,
                                                 const core::partial_shape& boxes);
// The coordinate scale must be a positive normal float.
INFERIUM_API void region_pooling_check_scale(const graph::node_base& node, float scale);

}  // namespace inferium::ops
