#pragma once
// Steps that reorder the axes of a tensor from its current layout to a wanted one: the input
// step, which may also insert leading axes of length 1, and the output step. Both keep the
// context's current layout up to date.

#include "inferium/graph/constant_node.hpp"
#include "inferium/transformations/preprocess/preprocess_step_list.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"

namespace inferium::transformations {

// The stored layout, or the context's target layout when the stored one is empty.
struct convert_layout_action {
  core::layout layout;
  preprocess_action_result operator()(graph::output_port_list& nodes, std::shared_ptr<graph::model>& model,
                                      preprocess_context& context) const;
};

struct output_convert_layout_action {
  core::layout layout;
  postprocess_action_result operator()(const graph::output_port& port, postprocess_context& context) const;
};

}  // namespace inferium::transformations
