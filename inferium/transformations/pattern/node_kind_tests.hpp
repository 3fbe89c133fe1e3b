#pragma once
// Kind tests and typed casts of node handles through the type-record chain (derived classes
// count), as rewrite callbacks use them on matched nodes.

#include <memory>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/recurrent/four_gate_ops.hpp"
#include "inferium/ops/recurrent/single_gate_ops.hpp"
#include "inferium/ops/recurrent/three_gate_ops.hpp"

namespace inferium::transformations {

// Kind tests take the handle by value; none accepts an empty handle (callers pass matched nodes).
bool node_is_kind(graph::node_ptr node);  // shape reinterpretation
bool node_is_matrix_multiply_op(graph::node_ptr node);
bool node_is_transpose_op(graph::node_ptr node);
bool node_is_slice_op(graph::node_ptr node);
bool node_is_squeeze_op(graph::node_ptr node);
bool node_is_unsqueeze_op(graph::node_ptr node);
bool is_strided_slice(graph::node_ptr node);

// A copy of the handle when the node is of the class, else empty; the argument is not consumed.
graph::node_ptr as_matrix_multiply_op(const graph::node_ptr& node);
graph::node_ptr as_broadcast_op(const graph::node_ptr& node);
graph::node_ptr as_reshape_op(const graph::node_ptr& node);
graph::node_ptr as_slice_op(const graph::node_ptr& node);
graph::node_ptr as_strided_slice(const graph::node_ptr& node);

// Run-time cast: on success the handle moves into the result and `node` is left empty; on failure
// the result is empty and `node` is untouched.
std::shared_ptr<ops::element_type_conversion_op> cast_to_element_type_conversion_op(graph::node_ptr& node);

// Run-time casts of a copied handle (derived classes count); empty on failure or for an empty
// handle. The three recurrent sequence classes, in the order the split-source search tries them:
// four gates, three gates, a single gate.
std::shared_ptr<ops::four_gate_sequence_op> cast_to_recurrent_sequence_a(const graph::node_ptr& node);
std::shared_ptr<ops::three_gate_sequence_op> cast_to_recurrent_sequence_b(const graph::node_ptr& node);
std::shared_ptr<ops::single_gate_sequence_op> cast_to_recurrent_sequence_c(const graph::node_ptr& node);
// The class that graph::node_class_test_a tests for: constants.
std::shared_ptr<graph::constant_node> cast_to_node_class_a(const graph::node_ptr& node);

}  // namespace inferium::transformations
