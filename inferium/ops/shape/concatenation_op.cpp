/*
 * Infers the joined shape and element type of a concatenation and copies the input tensors into
 * one output. Validation first merges the element types, then calls infer_concatenation_shape;
 * host evaluation calls the same function on the real tensor shapes and sizes the output from the
 * result before copying. The axis is stored as given, possibly negative, and is resolved against a
 * rank each time it is used. The bound methods hand the node itself to the graph helpers.
 */
#include "inferium/ops/shape/concatenation_op.hpp"

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/block_copy.hpp"

namespace inferium::ops {

concatenation_op::concatenation_op(const graph::output_port_list& inputs, std::int64_t axis)
    : op_base(inputs), concat_axis_(axis) {
  run_validation();
}

concatenation_op::concatenation_op(const graph::node_list& inputs, std::int64_t axis)
    : concatenation_op(graph::outputs_of_each_node(inputs), axis) {}

std::vector<core::partial_shape> infer_concatenation_shape(
    const concatenation_op& node, const std::vector<core::partial_shape>& input_shapes) {
  INFERIUM_NODE_CHECK(node, !input_shapes.empty(), "");
  core::dimension sum = core::dimension_from_length(0);
  core::partial_shape result = core::partial_shape_make_dynamic();
  // Still the raw axis here; it is resolved only when an input of static rank is met, and the
  // write after the loop happens only in that case.
  std::int64_t axis = node.concat_axis();
  for (const core::partial_shape& shape : input_shapes) {
    if (core::partial_shape_rank_is_static(shape)) {
      INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(shape) > 0,
                          "a scalar input has no axis to concatenate along");
      axis = graph::normalize_axis_checked(node.concat_axis(), core::partial_shape_rank(shape), &node);
      // The axis length goes into the sum and is then made unknown in a copy, so that the merge
      // compares only the other axes. For [2, 3] and [2, 5] on axis -1, the axis resolves to 1,
      // the merge leaves [2, unknown], the sum is 8 and the result is [2, 8].
      core::partial_shape copy = shape;
      sum = core::dimension_add(sum, core::partial_shape_at(copy, axis));
      core::partial_shape_at_mutable(copy, axis) = core::dimension{};
      if (!core::partial_shape_merge_into(result, copy)) {
        graph::check_failure_with_input(
            __FILE__, __LINE__, "partial_shape_merge_into(result, copy)", node, input_shapes,
            core::message_parts("inputs do not agree off the concatenation axis ", axis,
                                " (all shapes must match except on that axis)"));
      }
    } else {
      // An input of unknown rank adds an unknown length, so the sum can no longer be exact even if
      // all other inputs are known.
      sum = core::dimension_add(sum, core::dimension{});
    }
  }
  // With no input of static rank there is no axis to write to, and the result stays fully dynamic.
  if (core::partial_shape_rank_is_static(result)) core::partial_shape_at_mutable(result, axis) = sum;
  return {result};
}

void concatenation_op::validate_node() {
  core::element_type type = core::element_type_dynamic;
  for (std::uint64_t i = 0; i < input_count(); ++i) {
    // A separate variable keeps the type merged so far intact for the failure message. Starting
    // from dynamic lets the first input decide the type.
    core::element_type merged;
    INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, type, input_element_type(i)),
                        "concatenated inputs have different element types (", type, " and input ", i, " of ",
                        input_element_type(i), ")");
    type = merged;
  }
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  set_output_type(0, type, infer_concatenation_shape(*this, shapes)[0]);
}

bool concatenation_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr concatenation_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  // The axis is passed on unresolved, so a negative one counts from the end of the new inputs'
  // rank.
  return make_concatenation_op(inputs, concat_axis_);
}

bool concatenation_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "");
  std::vector<core::static_shape> shapes;
  std::vector<core::partial_shape> partial;
  std::vector<const void*> data;
  for (const core::tensor_handle& t : inputs) {
    // The three lists stay in input order, since the copy pairs data pointers and shapes by
    // position.
    shapes.push_back(core::tensor_handle_shape(t));
    partial.push_back(core::partial_shape_from_static_shape(shapes.back()));
    data.push_back(core::tensor_handle_data(t));
  }
  const core::static_shape out_shape =
      core::partial_shape_to_lengths(infer_concatenation_shape(*this, partial)[0]);
  core::tensor_handle_set_shape(outputs[0], out_shape);
  const core::element_type type = core::tensor_handle_element_type(outputs[0]);
  const std::uint64_t element_size = core::element_type_byte_size(type);
  // The copy needs a non-negative axis: -1 on an output of rank 3 becomes 2. The shape inference
  // above has already range-checked it.
  const auto axis = static_cast<std::uint64_t>(
      graph::normalize_axis_value(concat_axis_, static_cast<std::int64_t>(out_shape.size())));
  concatenation_copy(data, core::tensor_handle_data(outputs[0]), shapes, out_shape, axis, element_size, type);
  return true;
}

bool concatenation_op::compute_lower_values(graph::tensor_list& outputs) const {
  // Concatenation moves values without changing them, so evaluating it on the inputs' lower bounds
  // gives the output's lower bounds; the same holds for the upper ones.
  return graph::evaluate_node_on_lower_bounds(*this, outputs);
}

bool concatenation_op::compute_upper_values(graph::tensor_list& outputs) const {
  return graph::evaluate_node_on_upper_bounds(*this, outputs);
}

bool concatenation_op::compute_value_symbols(graph::symbol_lists& symbols) const {
  return graph::propagate_value_symbols(*this, {}, symbols);
}

std::shared_ptr<concatenation_op> make_concatenation_op(const graph::output_port_list& inputs,
                                                        std::int64_t axis) {
  return std::make_shared<concatenation_op>(inputs, axis);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(concatenation_op, inferium::ops::concatenation_op)
