#pragma once
// The shape rule of the prior-box detection operations: inputs 0 locations [batch, location
// classes x priors x 4], 1 confidences [batch, priors x classes], 2 prior boxes [1 or batch, 1 or
// 2 rows, priors x (4 or 5)], and optionally 3 auxiliary confidences [batch, priors x 2] and 4
// auxiliary locations (the locations' shape). The output is [1, 1, detections, 7].

#include <cstdint>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/detection/input_list_op_base.hpp"

namespace inferium::ops {

// Fills whichever of the two counts is 0 from the input shapes (counts above 0 stay); a count
// the shapes leave open stays 0. Every failure is a check failure naming the node.
INFERIUM_API void prior_box_count_resolve(const graph::node_base& node,
                                          const detection_attribute_record& record,
                                          const std::vector<core::partial_shape>& input_shapes,
                                          std::int64_t& class_count, std::int64_t& prior_count);

// One shape of rank 4. A class count of -1 is derived from the shapes; any other value is taken
// as the class count.
INFERIUM_API std::vector<core::partial_shape> prior_box_detection_output_shapes(
    const graph::node_base& node, const detection_attribute_record& record,
    const std::vector<core::partial_shape>& input_shapes, std::int64_t class_count);

}  // namespace inferium::ops
