#pragma once
// Removes the detection post-processing from the end of a model: a model output that reads a
// detection-output node (through at most one element-type conversion) is replaced by one new
// output per input of that node, each with the old output's runtime attributes.

#include <memory>

#include "inferium/graph/model.hpp"

namespace inferium::transformations {

// Type name under which the two detection-output classes (prior_box_detection_op_v1 and _v8)
// register; a node matches when its class is, or derives from, a class some operation set holds
// under this name.
inline constexpr const char* detection_output_type_name = "detection_output";

// True when the model's output list changed.
bool detach_detection_outputs(const std::shared_ptr<graph::model>& model);

}  // namespace inferium::transformations
