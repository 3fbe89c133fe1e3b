#pragma once
// Op-kind pattern makers for fixed lists of operation classes, the type-list
// appenders they are built from, and the predicate adapter that step
// constructors use for predicates taking the graph value by value. Every maker
// returns a new op-kind pattern over the given input patterns (an empty list
// places no condition on the matched node's inputs); a maker without a
// predicate argument accepts every output.

#include <functional>
#include <memory>

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

using pattern_ptr = std::shared_ptr<op_kind_pattern>;

// A pattern predicate that calls `predicate` with a copy of the offered output;
// an empty `predicate` is the standard bad-function-call error when called.
value_predicate wrap_output_predicate(std::function<bool(graph::output_port)> predicate);
// Calls the predicate with a copy of the port.
bool invoke_node_function(const std::function<bool(graph::output_port)> &function,
                          const graph::output_port &port);

// Broadcast to a shape (the class with a mode specification).
pattern_ptr make_broadcast_op_pattern_default(const graph::output_port_list &inputs);
pattern_ptr make_broadcast_op_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_matrix_multiply_pattern_default(const graph::output_port_list &inputs);
pattern_ptr make_matrix_multiply_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_reshape_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_graph_input_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_graph_input_pattern_no_inputs(value_predicate predicate);
pattern_ptr make_region_proposal_pattern_default(const graph::output_port_list &inputs);
pattern_ptr make_region_proposal_variant_pattern(const graph::output_port_list &inputs,
                                                 value_predicate predicate);
// Both shape-of classes, the untyped one first.
pattern_ptr make_shape_of_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_squeeze_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_squeeze_pattern_default(const graph::output_port_list &inputs);
pattern_ptr make_strided_slice_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_strided_slice_pattern_default(const graph::output_port_list &inputs);

// Addition, subtraction, multiplication, division.
pattern_ptr make_arithmetic_op_pattern(const graph::output_port_list &inputs, value_predicate predicate);
// The arithmetic, comparison and logical two-input bases.
pattern_ptr make_binary_elementwise_op_pattern(const graph::output_port_list &inputs,
                                               value_predicate predicate);
// Both broadcast classes (the one with its own specification first).
pattern_ptr make_broadcast_pattern(const graph::output_port_list &inputs, value_predicate predicate);
// Both broadcast classes and replication along axes.
pattern_ptr make_broadcast_or_tile_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_concatenate_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_concatenate_pattern(const graph::output_port_list &inputs);
// An element-type conversion, whatever its input.
pattern_ptr make_conversion_pattern_with_predicate(value_predicate predicate);
pattern_ptr make_gather_family_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_gather_elements_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_non_zero_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_non_zero_pattern(const graph::output_port_list &inputs);
pattern_ptr make_pad_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_pad_pattern(const graph::output_port_list &inputs);
pattern_ptr make_reduction_pattern(const graph::output_port_list &inputs);
// Shape reinterpretation, axis removal, strided slice and the gather family.
pattern_ptr make_reshape_like_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_reshape_or_unsqueeze_pattern(const graph::output_port_list &inputs,
                                              value_predicate predicate);
pattern_ptr make_slice_pattern(const graph::output_port_list &inputs);
pattern_ptr make_split_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_split_pattern(const graph::output_port_list &inputs);
pattern_ptr make_transpose_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_transpose_pattern(const graph::output_port_list &inputs);
pattern_ptr make_unsqueeze_pattern(const graph::output_port_list &inputs, value_predicate predicate);
pattern_ptr make_unsqueeze_pattern(const graph::output_port_list &inputs);

// Type-list appenders: each appends its records, in order, to the caller's
// list.
void append_matrix_multiply_type(type_list &types);
void append_binary_elementwise_types(type_list &types);
void append_concatenate_type(type_list &types);
void append_divide_type(type_list &types);
// The three gather versions.
void append_gather_family_types(type_list &types);
// Their shared base.
void append_gather_base_type(type_list &types);
// The two versions of the axis scatter and of the index-tuple scatter.
void append_scatter_family_types(type_list &types);
void append_slice_type(type_list &types);
void append_split_type(type_list &types);
void append_tile_type(type_list &types);

// Appends a copy of the node to the list and returns another copy.
graph::node_ptr append_new_node(graph::node_list &nodes, const graph::node_ptr &node);

}  // namespace inferium::transformations
