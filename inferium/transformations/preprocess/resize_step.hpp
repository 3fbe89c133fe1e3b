#pragma once
// The input step that resizes the data along its height and width axes with a resize node; sizes
// that are not given come from the model's input shape, so that images of any size can be fed to
// a model of a fixed spatial size.

#include "inferium/ops/resize/resize_attributes.hpp"
#include "inferium/transformations/preprocess/preprocess_step_list.hpp"

namespace inferium::transformations {

// Sizes below zero are not given. The first size belongs to the height axis, the second to the
// width axis.
struct resize_action {
  std::int32_t algorithm = 0;
  std::int32_t first_size = -1;
  std::int32_t second_size = -1;
  preprocess_action_result operator()(graph::output_port_list& nodes, std::shared_ptr<graph::model>& model,
                                      preprocess_context& context) const;
};

// The resize mode of an algorithm code (linear for an unknown code).
ops::resize_mode resize_mode_of_algorithm(std::int32_t algorithm);
// The attribute record that the step gives its resize node.
ops::resize_attributes resize_step_attributes(std::int32_t algorithm);

}  // namespace inferium::transformations
