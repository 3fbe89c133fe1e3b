/*
 * Reorders the axes of one tensor by inserting a transpose node, once for input steps and once for
 * output steps. Each step picks its target layout, asks the core layout functions for an axis
 * order, and writes the resulting layout into the shared context. Steps that run later read that
 * context, so the order of steps decides which layout each one starts from.
 */
#include "inferium/transformations/preprocess/layout_steps.hpp"

#include <numeric>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* no_input_message = "The layout conversion step received no input";
constexpr const char* several_inputs_message = "The layout conversion step takes exactly one input";

bool layout_is_empty(const core::layout& l) { return core::layout_is_default(l); }

}  // namespace

preprocess_action_result convert_layout_action::operator()(graph::output_port_list& nodes,
                                                           std::shared_ptr<graph::model>&,
                                                           preprocess_context& context) const {
  // Data still split into several planes is refused here, so an earlier step must have merged it
  // into one tensor.
  INFERIUM_CHECK(!nodes.empty(), no_input_message);
  INFERIUM_CHECK(nodes.size() == 1, several_inputs_message);
  const core::layout target = layout_is_empty(layout) ? context.target_layout : layout;
  graph::output_port port = nodes[0];
  const core::layout_unsqueezed added =
      core::layout_unsqueeze_to(context.current_layout, port.partial_shape(), target);
  if (added.inserted > 0) {
    // Two inserted axes give {0, 1}, which puts the unit axes in front and moves the old axis 0 to
    // position 2.
    std::vector<std::int64_t> axes(static_cast<std::size_t>(added.inserted));
    std::iota(axes.begin(), axes.end(), 0);
    port =
        ops::make_insert_unit_axes_op(port, make_index_constant(axes)->output_port(0))->default_output_port();
  }
  // The order is computed from the layout and shape that include the inserted axes, because the
  // transpose reads the extended tensor and needs one entry for each of its axes.
  const std::vector<std::int64_t> order =
      core::layout_conversion_order(added.result_layout, added.shape, target);
  if (order.empty()) {
    if (!layout_is_empty(layout)) context.current_layout = layout;
    return {{port}, false};
  }
  auto transpose = ops::make_transpose_op(port, make_index_constant(order)->output_port(0));
  context.current_layout = target;
  return {{transpose->default_output_port()}, false};
}

postprocess_action_result output_convert_layout_action::operator()(const graph::output_port& port,
                                                                   postprocess_context& context) const {
  const core::layout target = layout_is_empty(layout) ? context.target_layout : layout;
  // No axes are added on the output side, so the port's own shape is used. Going from NCHW to NHWC
  // takes the order {0, 2, 3, 1}.
  const std::vector<std::int64_t> order =
      core::layout_conversion_order(context.current_layout, port.partial_shape(), target);
  if (order.empty()) {
    if (!layout_is_empty(layout)) context.current_layout = layout;
    return {port, false};
  }
  auto transpose = ops::make_transpose_op(port, make_index_constant(order)->output_port(0));
  // The output build compares this layout with the target after the described steps, so recording
  // it here prevents a second, implicit transpose.
  context.current_layout = target;
  return {transpose->default_output_port(), true};
}

}  // namespace inferium::transformations
