/*
 * Puts conversion, subtraction and division nodes behind the ports that a step receives. The type
 * conversions pass on a port that already has the target type; the mean and scale actions share
 * one routine that shapes their values into a constant and broadcasts it against the data. That
 * routine refuses integer data, so such an input needs a type conversion earlier in the list.
 * Per-channel values follow the layout in force when the step runs.
 */
#include "inferium/transformations/preprocess/value_steps.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/preprocessing_node_marker.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* no_input_message = "The element-type conversion step received no input";
constexpr const char* dynamic_type_message =
    "The element-type conversion step needs inputs of a static element type";
constexpr const char* output_target_message =
    "The output element-type conversion needs a static target element type";
constexpr const char* mean_no_input_message = "The mean step received no input";
constexpr const char* scale_no_input_message = "The scale step received no input";
constexpr const char* several_inputs_message = "The mean and scale steps take exactly one input";
constexpr const char* mean_type_message = "The mean step needs a floating-point input, not ";
constexpr const char* scale_type_message = "The scale step needs a floating-point input, not ";
constexpr const char* channel_count_open = "The channel axis has length ";
constexpr const char* channel_count_values = " but ";
constexpr const char* channel_count_shape = " values were given for the shape ";
constexpr const char* channel_count_layout = " in the layout ";

// Shapes are aligned at their last axes, so a bare {3} would meet the width of NCHW data and not
// its channels; per-channel constants therefore get the full rank.
const core::broadcast_spec numpy_broadcast{core::broadcast_kind::right_aligned, 0};

enum class value_step { mean, scale };

preprocess_action_result run_value_step(value_step kind, const std::vector<float>& values,
                                        const graph::output_port_list& nodes,
                                        const preprocess_context& context) {
  INFERIUM_CHECK(!nodes.empty(), kind == value_step::mean ? mean_no_input_message : scale_no_input_message);
  INFERIUM_CHECK(nodes.size() == 1, several_inputs_message);
  const graph::output_port& port = nodes[0];
  // A single value applies to every element: {1} broadcasts without a channel lookup, so a layout
  // without a channel axis or a shape of dynamic rank is accepted here.
  const core::static_shape shape =
      values.size() == 1 ? core::static_shape{1}
                         : per_channel_constant_shape(port, values.size(), context.current_layout);
  const core::element_type type = port.element_type();
  INFERIUM_CHECK(core::element_type_is_real(type),
                 kind == value_step::mean ? mean_type_message : scale_type_message,
                 core::element_type_name(type));
  // The constant takes the port's own element type so that both operands agree.
  auto constant = std::make_shared<graph::constant_node>(type, shape, values);
  std::shared_ptr<graph::node_base> node;
  if (kind == value_step::mean) {
    node = ops::make_subtraction_op(port, constant->output_port(0), numpy_broadcast);
  } else {
    node = ops::make_division_op(port, constant->output_port(0), true, numpy_broadcast);
  }
  ops::mark_preprocessing_node(*node);
  return {{node->default_output_port()}, false};
}

}  // namespace

preprocess_action_result convert_element_type_action::operator()(graph::output_port_list& nodes,
                                                                 std::shared_ptr<graph::model>&,
                                                                 preprocess_context& context) const {
  INFERIUM_CHECK(!nodes.empty(), no_input_message);
  // An undefined type on the step stands for the context's target type.
  const core::element_type target = type == core::element_type_undefined ? context.target_element_type : type;
  graph::output_port_list result;
  result.reserve(nodes.size());
  for (const graph::output_port& port : nodes) {
    // Tested before the comparison, so a dynamic port is refused even if the target is dynamic as
    // well.
    INFERIUM_CHECK(core::element_type_is_static(port.element_type()), dynamic_type_message);
    if (port.element_type() == target) {
      result.push_back(port);
    } else {
      result.push_back(ops::make_element_type_conversion_op(port, target)->default_output_port());
    }
  }
  return {std::move(result), false};
}

postprocess_action_result output_convert_element_type_action::operator()(const graph::output_port& port,
                                                                         postprocess_context& context) const {
  const core::element_type target = type == core::element_type_undefined ? context.target_element_type : type;
  // The flag reports whether a node was added; a port that already matches goes back before the
  // target is checked.
  if (port.element_type() == target) return {port, false};
  // The target is still undefined here only if neither the step nor the context named a type.
  INFERIUM_CHECK(core::element_type_is_static(target) && target != core::element_type_undefined,
                 output_target_message);
  return {ops::make_element_type_conversion_op(port, target)->default_output_port(), true};
}

preprocess_action_result mean_action::operator()(graph::output_port_list& nodes,
                                                 std::shared_ptr<graph::model>&,
                                                 preprocess_context& context) const {
  return run_value_step(value_step::mean, values, nodes, context);
}

// Mean and scale do not commute, so their order in the list matters: 124 with mean 120 and then
// scale 4 gives 1, whereas scaling first gives 31 - 120 = -89.
preprocess_action_result scale_action::operator()(graph::output_port_list& nodes,
                                                  std::shared_ptr<graph::model>&,
                                                  preprocess_context& context) const {
  return run_value_step(value_step::scale, values, nodes, context);
}

// Builds a shape of ones with the value count at the channel axis: three values give {1, 3, 1, 1}
// for NCHW data and {1, 1, 1, 3} for NHWC data.
core::static_shape per_channel_constant_shape(const graph::output_port& port, std::uint64_t count,
                                              const core::layout& layout) {
  const core::partial_shape& shape = port.partial_shape();
  // This lookup also fails on a dynamic rank, which the static rank read in the next statement
  // relies on.
  const std::int64_t c = channel_dimension_index(layout, shape);
  core::static_shape result(core::partial_shape_static_rank(shape), 1);
  result[static_cast<std::size_t>(c)] = count;
  const core::dimension& channels = core::partial_shape_at(shape, c);
  // A dynamic channel length cannot be compared, so the count is taken as given; with a static
  // length of 3, four values fail.
  if (core::dimension_is_static(channels)) {
    INFERIUM_CHECK(static_cast<std::uint64_t>(core::dimension_length(channels)) == count, channel_count_open,
                   core::dimension_length(channels), channel_count_values, count, channel_count_shape, shape,
                   channel_count_layout, core::layout_to_text(layout));
  }
  return result;
}

}  // namespace inferium::transformations
