#pragma once
// Steps that change the values of a tensor but not its axis order: the input and output
// element-type conversions, and the subtraction of mean values and division by scale values (one
// value for all channels or one per channel).

#include <vector>

#include "inferium/transformations/preprocess/preprocess_step_list.hpp"

namespace inferium::transformations {

// Converts every input port whose type differs from the target (the stored type, or the
// context's target type when the stored type is 0).
struct convert_element_type_action {
  core::element_type type{0};
  preprocess_action_result operator()(graph::output_port_list& nodes, std::shared_ptr<graph::model>& model,
                                      preprocess_context& context) const;
};

struct output_convert_element_type_action {
  core::element_type type{0};
  postprocess_action_result operator()(const graph::output_port& port, postprocess_context& context) const;
};

struct mean_action {
  std::vector<float> values;
  preprocess_action_result operator()(graph::output_port_list& nodes, std::shared_ptr<graph::model>& model,
                                      preprocess_context& context) const;
};

struct scale_action {
  std::vector<float> values;
  preprocess_action_result operator()(graph::output_port_list& nodes, std::shared_ptr<graph::model>& model,
                                      preprocess_context& context) const;
};

// The shape of a constant of `count` per-channel values for data on `port` in `layout`: ones,
// with `count` at the channel axis. A static channel length other than `count` is a check failure.
core::static_shape per_channel_constant_shape(const graph::output_port& port, std::uint64_t count,
                                              const core::layout& layout);

}  // namespace inferium::transformations
