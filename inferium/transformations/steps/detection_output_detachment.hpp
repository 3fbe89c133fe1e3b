#pragma once
// Removes the detection post-processing from the end of a model: a model output that reads a
// detection-output node (through at most one element-type conversion) is replaced by one new
// output per input of that node, each with the old output's runtime attributes.

#include <memory>

#include "inferium/graph/model.hpp"

namespace inferium::transformations {

// Type name under which the detection-output classes register. Those classes are not built yet:
// until one registers under this name, no node matches and nothing is detached.
inline constexpr const char* detection_output_type_name = "detection_output";

// True when the model's output list changed.
bool detach_detection_outputs(const std::shared_ptr<graph::model>& model);

}  // namespace inferium::transformations
