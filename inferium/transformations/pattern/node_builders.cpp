/*
 * Turns ports and node handles into single operation nodes by forwarding to the ops factories.
 * Arguments that arrive as nodes go through default_output first, and overloads of one builder
 * converge on a single factory call, so the way an operation is built changes in one place. The
 * range overload that takes a list also appends to it; the other builders just return what they
 * made.
 */
#include "inferium/transformations/pattern/node_builders.hpp"

#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"

namespace inferium::transformations {

namespace {

// Dereferences the handle, so the node arguments of the builders below must not be null.
graph::output_port default_output(const graph::node_ptr& node) { return node->default_output_port(); }

}  // namespace

std::shared_ptr<ops::concatenation_op> make_concatenate_node_from_nodes(const graph::node_list& nodes,
                                                                        std::int32_t axis) {
  graph::output_port_list ports;
  for (const graph::node_ptr& node : nodes) {
    // Lets a caller leave optional entries empty. For a node a with two outputs, a null and a node
    // b with one output, the ports are a0, a1, b0.
    if (node == nullptr) continue;
    for (std::uint64_t i = 0; i < node->output_count(); ++i) ports.push_back(node->output_port(i));
  }
  return make_concatenate_node(ports, axis);
}

std::shared_ptr<ops::concatenation_op> make_concatenate_node(const graph::output_port_list& ports,
                                                             std::int32_t axis) {
  // The widening cast keeps the sign, so an axis of -1 reaches the factory as -1.
  return ops::make_concatenation_op(ports, static_cast<std::int64_t>(axis));
}

std::shared_ptr<ops::broadcast_to_shape_op_v3> make_numpy_broadcast_node(
    const graph::node_ptr& data, const graph::node_ptr& target_shape) {
  return ops::make_broadcast_to_shape_op_v3(default_output(data), default_output(target_shape),
                                            {ops::broadcast_mode_trailing, 0});
}

// Taking a port lets the data come from any output of a node; the overload for a data node picks
// the default output and lands here.
std::shared_ptr<ops::gather_op_3> make_gather_b_node(const graph::output_port& data,
                                                     const graph::node_ptr& indices,
                                                     const graph::node_ptr& axis) {
  return ops::make_gather_op_3(data, default_output(indices), default_output(axis), 0);
}

std::shared_ptr<ops::gather_op_3> make_gather_b_node(const graph::node_ptr& data,
                                                     const graph::node_ptr& indices,
                                                     const graph::node_ptr& axis) {
  return make_gather_b_node(default_output(data), indices, axis);
}

// The element type is fixed here, so a shape read through this builder agrees with index constants
// made with the same constant.
std::shared_ptr<ops::shape_of_typed_op> make_shape_of_typed_node(const graph::output_port& port) {
  return ops::make_shape_of_typed_op(port, built_shape_element_type);
}

// The return type is the plain node handle because folding can replace the shape-of with another
// class of node; callers must not assume they got a shape-of.
graph::node_ptr make_folded_shape_of(const graph::node_ptr& node) {
  return try_fold_single_output(make_shape_of_typed_node(default_output(node)));
}

std::shared_ptr<ops::arithmetic_sequence_typed_op> make_range_node(const graph::node_ptr& start,
                                                                   const graph::node_ptr& stop,
                                                                   const graph::node_ptr& step,
                                                                   core::element_type type) {
  return ops::make_arithmetic_sequence_typed_op(default_output(start), default_output(stop),
                                                default_output(step), type);
}

std::shared_ptr<ops::arithmetic_sequence_typed_op> make_range_node(graph::node_list& nodes,
                                                                   const graph::node_ptr& start,
                                                                   const graph::node_ptr& stop,
                                                                   const graph::node_ptr& step,
                                                                   core::element_type type) {
  // The node is built before the list is touched, so a factory that throws leaves `nodes`
  // unchanged. Earlier entries are kept, and the list and the caller share the new node.
  auto range = make_range_node(start, stop, step, type);
  nodes.push_back(range);
  return range;
}

std::shared_ptr<ops::insert_unit_axes_op> make_unsqueeze_node(const graph::output_port& data,
                                                              const graph::node_ptr& axes) {
  return ops::make_insert_unit_axes_op(data, default_output(axes));
}

std::shared_ptr<ops::strided_slice_op> make_strided_slice_node(
    const graph::output_port& data, const graph::node_ptr& begin, const graph::node_ptr& end,
    const graph::node_ptr& strides, const std::vector<std::int64_t>& begin_mask,
    const std::vector<std::int64_t>& end_mask, const std::vector<std::int64_t>& new_axis_mask,
    const std::vector<std::int64_t>& shrink_axis_mask, const std::vector<std::int64_t>& ellipsis_mask) {
  // The five masks have the same type, so two swapped ones would still compile. The order here has
  // to follow the members of the masks struct, and callers must keep to the parameter order.
  ops::strided_slice_masks masks{begin_mask, end_mask, new_axis_mask, shrink_axis_mask, ellipsis_mask};
  return ops::make_strided_slice_op(data, default_output(begin), default_output(end), default_output(strides),
                                    masks);
}

std::shared_ptr<ops::strided_slice_op> make_strided_slice_with_masks_node(
    const graph::output_port& data, const graph::node_ptr& begin, const graph::node_ptr& end,
    const graph::node_ptr& strides, const std::vector<std::int64_t>& begin_mask,
    const std::vector<std::int64_t>& end_mask) {
  // The three empty lists stand for the new-axis, shrink-axis and ellipsis masks, in that order.
  return make_strided_slice_node(data, begin, end, strides, begin_mask, end_mask, {}, {}, {});
}

}  // namespace inferium::transformations
