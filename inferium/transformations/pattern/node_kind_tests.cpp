/*
 * Answers whether a node belongs to an operation class, in three forms that differ in what they do
 * with the handle. The bool tests ask the node's type record; the as_ functions ask the same
 * record but return the untyped handle or an empty one; the cast_to functions use the C++ dynamic
 * cast and return a typed pointer.
 */
#include "inferium/transformations/pattern/node_kind_tests.hpp"

#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::transformations {

namespace {

// Reads through the handle without a null test, which is why the bool tests need a node.
bool of_class(const graph::node_ptr& node, const core::type_info_record& record) {
  return node->node_type_info().is_castable(record);
}

graph::node_ptr copy_if(const graph::node_ptr& node, const core::type_info_record& record) {
  // The null test must come first, since of_class dereferences the node; an empty handle thus
  // yields an empty result.
  return node && of_class(node, record) ? node : nullptr;
}

}  // namespace

bool node_is_kind(graph::node_ptr node) { return of_class(node, ops::shape_reinterpret_op_type_info()); }
bool node_is_matrix_multiply_op(graph::node_ptr node) {
  return of_class(node, ops::matrix_multiply_op_type_info());
}
bool node_is_transpose_op(graph::node_ptr node) { return of_class(node, ops::transpose_op_type_info()); }
bool node_is_slice_op(graph::node_ptr node) { return of_class(node, ops::slice_op_type_info()); }
bool node_is_squeeze_op(graph::node_ptr node) {
  return of_class(node, ops::length_one_axis_removal_op_v1_type_info());
}
bool node_is_unsqueeze_op(graph::node_ptr node) {
  return of_class(node, ops::insert_unit_axes_op_type_info());
}
bool is_strided_slice(graph::node_ptr node) { return of_class(node, ops::strided_slice_op_type_info()); }

graph::node_ptr as_matrix_multiply_op(const graph::node_ptr& node) {
  return copy_if(node, ops::matrix_multiply_op_type_info());
}
graph::node_ptr as_broadcast_op(const graph::node_ptr& node) {
  return copy_if(node, ops::broadcast_to_shape_op_v3_type_info());
}
graph::node_ptr as_reshape_op(const graph::node_ptr& node) {
  return copy_if(node, ops::shape_reinterpret_op_type_info());
}
graph::node_ptr as_slice_op(const graph::node_ptr& node) { return copy_if(node, ops::slice_op_type_info()); }
graph::node_ptr as_strided_slice(const graph::node_ptr& node) {
  return copy_if(node, ops::strided_slice_op_type_info());
}

std::shared_ptr<ops::element_type_conversion_op> cast_to_element_type_conversion_op(graph::node_ptr& node) {
  auto cast = std::dynamic_pointer_cast<ops::element_type_conversion_op>(node);
  // The cast has already taken its own share of the node, so dropping the caller's share cannot
  // destroy it. Resetting only on success lets a caller try another class with the same handle
  // after a failure.
  if (cast) node.reset();
  return cast;
}

std::shared_ptr<ops::four_gate_sequence_op> cast_to_recurrent_sequence_a(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<ops::four_gate_sequence_op>(node);
}

std::shared_ptr<ops::three_gate_sequence_op> cast_to_recurrent_sequence_b(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<ops::three_gate_sequence_op>(node);
}

std::shared_ptr<ops::single_gate_sequence_op> cast_to_recurrent_sequence_c(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<ops::single_gate_sequence_op>(node);
}

std::shared_ptr<graph::constant_node> cast_to_node_class_a(const graph::node_ptr& node) {
  return std::dynamic_pointer_cast<graph::constant_node>(node);
}

}  // namespace inferium::transformations
