/*
 * Builds pattern nodes that select operations by class record. Most makers name one or more record
 * getters; make_pattern runs them through records_of and hands the type list, the predicate and
 * the input patterns to make_op_kind_pattern_node. The binary elementwise and gather family makers
 * fill their type list with the append functions near the end, which callers can also combine into
 * lists of their own. Makers that take no predicate supply one meant to accept every output.
 */
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"

#include <utility>

#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"

namespace inferium::transformations {

namespace {

using record_getter = const core::type_info_record &(*)();

// The getters are called here, when a pattern is made, and not during static initialization, so no
// record is needed before its getter can run. The list keeps the order in which the getters were
// written.
type_list records_of(std::initializer_list<record_getter> getters) {
  type_list types;
  types.reserve(getters.size());
  for (record_getter getter : getters) types.push_back(getter());
  return types;
}

// Takes the predicate by value and moves it on, so a maker that moves its own parameter in passes
// the callable along without copying it.
pattern_ptr make_pattern(std::initializer_list<record_getter> getters, value_predicate predicate,
                         const graph::output_port_list &inputs) {
  return make_op_kind_pattern_node(records_of(getters), std::move(predicate), inputs);
}

// Forwards to the static record of the node class, which gives that class a plain function to put
// in a getter list beside the catalogue functions. The conversion wrapper does the same.
const core::type_info_record &graph_input_record() { return graph::graph_input_node::type_info(); }
const core::type_info_record &conversion_record() { return ops::element_type_conversion_op::type_info(); }

}  // namespace

// Turns a callable that takes a port by value into the predicate type the makers expect.
value_predicate wrap_output_predicate(std::function<bool(graph::output_port)> predicate) {
  return predicate_adapter(std::move(predicate));
}

// The port is copied for the call because the function takes it by value. An empty std::function
// throws std::bad_function_call.
bool invoke_node_function(const std::function<bool(graph::output_port)> &function,
                          const graph::output_port &port) {
  return function(port);
}

// Names the v3 broadcast record alone, like its predicate-taking sibling; make_broadcast_pattern
// is the one that also lists v1.
pattern_ptr make_broadcast_op_pattern_default(const graph::output_port_list &inputs) {
  return make_pattern({&ops::broadcast_to_shape_op_v3_type_info}, always_true_output_predicate, inputs);
}
pattern_ptr make_broadcast_op_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::broadcast_to_shape_op_v3_type_info}, std::move(predicate), inputs);
}
pattern_ptr make_matrix_multiply_pattern_default(const graph::output_port_list &inputs) {
  return make_pattern({&ops::matrix_multiply_op_type_info}, always_true_output_predicate, inputs);
}
pattern_ptr make_matrix_multiply_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::matrix_multiply_op_type_info}, std::move(predicate), inputs);
}
pattern_ptr make_reshape_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::shape_reinterpret_op_type_info}, std::move(predicate), inputs);
}
pattern_ptr make_graph_input_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&graph_input_record}, std::move(predicate), inputs);
}
// Passes an empty input list, so the caller states no input patterns and the predicate carries any
// further condition.
pattern_ptr make_graph_input_pattern_no_inputs(value_predicate predicate) {
  return make_graph_input_pattern({}, std::move(predicate));
}
pattern_ptr make_region_proposal_pattern_default(const graph::output_port_list &inputs) {
  return make_pattern({&ops::candidate_box_op_type_info}, always_true_output_predicate, inputs);
}
// Lists the v2 record, while the default maker above lists the unversioned one; neither names
// both.
pattern_ptr make_region_proposal_variant_pattern(const graph::output_port_list &inputs,
                                                 value_predicate predicate) {
  return make_pattern({&ops::candidate_box_op_v2_type_info}, std::move(predicate), inputs);
}

// Lists both shape-of classes, so a step needs one pattern whether or not the model's shape-of
// carries an output element type.
pattern_ptr make_shape_of_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::shape_of_op_type_info, &ops::shape_of_typed_op_type_info}, std::move(predicate),
                      inputs);
}

namespace {

// The default predicates of the squeeze and strided-slice makers: they accept
// every output, since the steps that use them check what their rewrites rely
// on.
bool squeeze_pattern_default_predicate(const graph::output_port &) { return true; }

bool strided_slice_pattern_default_predicate(const graph::output_port &) { return true; }

}  // namespace

pattern_ptr make_squeeze_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::length_one_axis_removal_op_v1_type_info}, std::move(predicate), inputs);
}
// Goes through the maker with a predicate, so the squeeze record is named in one place and both
// forms select the same class.
pattern_ptr make_squeeze_pattern_default(const graph::output_port_list &inputs) {
  return make_squeeze_pattern(inputs, squeeze_pattern_default_predicate);
}
pattern_ptr make_strided_slice_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::strided_slice_op_type_info}, std::move(predicate), inputs);
}
pattern_ptr make_strided_slice_pattern_default(const graph::output_port_list &inputs) {
  return make_strided_slice_pattern(inputs, strided_slice_pattern_default_predicate);
}

// Names the add, subtract, multiply and divide records one by one, unlike the next maker, which
// works from base classes. Another arithmetic kind has to be added to this list to be named by the
// pattern.
pattern_ptr make_arithmetic_op_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::element_wise_add_type_info, &ops::subtraction_op_type_info,
                       &ops::multiply_op_type_info, &ops::division_op_type_info},
                      std::move(predicate), inputs);
}
// The type list holds three base records, for arithmetic, comparison and logical operations,
// instead of one record per concrete operation. Changing append_binary_elementwise_types changes
// this pattern as well.
pattern_ptr make_binary_elementwise_op_pattern(const graph::output_port_list &inputs,
                                               value_predicate predicate) {
  type_list types;
  append_binary_elementwise_types(types);
  return make_op_kind_pattern_node(types, std::move(predicate), inputs);
}
pattern_ptr make_broadcast_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::broadcast_to_shape_op_v1_type_info, &ops::broadcast_to_shape_op_v3_type_info},
                      std::move(predicate), inputs);
}
// Extends the list of make_broadcast_pattern by the axis replication record. The two lists are
// written out separately, so a further broadcast version has to be added to both.
pattern_ptr make_broadcast_or_tile_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::broadcast_to_shape_op_v1_type_info, &ops::broadcast_to_shape_op_v3_type_info,
                       &ops::axis_replication_op_type_info},
                      std::move(predicate), inputs);
}
pattern_ptr make_concatenate_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::concatenation_op_type_info}, std::move(predicate), inputs);
}
pattern_ptr make_concatenate_pattern(const graph::output_port_list &inputs) {
  return make_concatenate_pattern(inputs, always_true_output_predicate);
}
// Takes no input patterns and passes an empty list; what is fed into the conversion can be tested
// through the predicate.
pattern_ptr make_conversion_pattern_with_predicate(value_predicate predicate) {
  return make_pattern({&conversion_record}, std::move(predicate), {});
}
// Shares its list with append_gather_family_types: gather versions 1, 2 and 3. Gather along an
// axis is not in that list and has its own maker below.
pattern_ptr make_gather_family_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  type_list types;
  append_gather_family_types(types);
  return make_op_kind_pattern_node(types, std::move(predicate), inputs);
}
pattern_ptr make_gather_elements_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::gather_along_axis_op_type_info}, std::move(predicate), inputs);
}
pattern_ptr make_non_zero_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::non_zero_op_type_info}, std::move(predicate), inputs);
}
pattern_ptr make_non_zero_pattern(const graph::output_port_list &inputs) {
  return make_non_zero_pattern(inputs, always_true_output_predicate);
}
// Names the base record of padding and not one version, so the pattern is not tied to a particular
// padding class.
pattern_ptr make_pad_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::padding_op_base_type_info}, std::move(predicate), inputs);
}
pattern_ptr make_pad_pattern(const graph::output_port_list &inputs) {
  return make_pad_pattern(inputs, always_true_output_predicate);
}
// Also built on a base record, with no way to pass a predicate; a step that needs one kind of
// reduction has to test the matched node itself.
pattern_ptr make_reduction_pattern(const graph::output_port_list &inputs) {
  return make_pattern({&ops::reduction_op_base_type_info}, always_true_output_predicate, inputs);
}
// Combines reshape, squeeze v1, strided slice and the gather base. Unsqueeze is not listed;
// make_reshape_or_unsqueeze_pattern is the maker that names it.
pattern_ptr make_reshape_like_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::shape_reinterpret_op_type_info, &ops::length_one_axis_removal_op_v1_type_info,
                       &ops::strided_slice_op_type_info, &ops::gather_op_base_type_info},
                      std::move(predicate), inputs);
}
pattern_ptr make_reshape_or_unsqueeze_pattern(const graph::output_port_list &inputs,
                                              value_predicate predicate) {
  return make_pattern({&ops::shape_reinterpret_op_type_info, &ops::insert_unit_axes_op_type_info},
                      std::move(predicate), inputs);
}
pattern_ptr make_slice_pattern(const graph::output_port_list &inputs) {
  return make_pattern({&ops::slice_op_type_info}, always_true_output_predicate, inputs);
}
// Names the equal split record alone, so a split into parts of chosen sizes is not listed here.
pattern_ptr make_split_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::equal_split_op_type_info}, std::move(predicate), inputs);
}
pattern_ptr make_split_pattern(const graph::output_port_list &inputs) {
  return make_split_pattern(inputs, always_true_output_predicate);
}
pattern_ptr make_transpose_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::transpose_op_type_info}, std::move(predicate), inputs);
}
pattern_ptr make_transpose_pattern(const graph::output_port_list &inputs) {
  return make_transpose_pattern(inputs, always_true_output_predicate);
}
pattern_ptr make_unsqueeze_pattern(const graph::output_port_list &inputs, value_predicate predicate) {
  return make_pattern({&ops::insert_unit_axes_op_type_info}, std::move(predicate), inputs);
}
pattern_ptr make_unsqueeze_pattern(const graph::output_port_list &inputs) {
  return make_unsqueeze_pattern(inputs, always_true_output_predicate);
}

// Like the other append functions, adds at the end and neither clears the list nor looks for
// duplicates. A list of two types has five after append_gather_family_types, and calling that
// twice lists its records twice.
void append_matrix_multiply_type(type_list &types) { types.push_back(ops::matrix_multiply_op_type_info()); }
void append_binary_elementwise_types(type_list &types) {
  types.push_back(ops::arithmetic_binary_op_base_type_info());
  types.push_back(ops::comparison_binary_op_base_type_info());
  types.push_back(ops::logical_binary_op_base_type_info());
}
void append_concatenate_type(type_list &types) { types.push_back(ops::concatenation_op_type_info()); }
void append_divide_type(type_list &types) { types.push_back(ops::division_op_type_info()); }
// Lists the three versions separately, where append_gather_base_type adds the single base record.
// A new gather version has to be added here by hand.
void append_gather_family_types(type_list &types) {
  types.push_back(ops::gather_op_1_type_info());
  types.push_back(ops::gather_op_2_type_info());
  types.push_back(ops::gather_op_3_type_info());
}
void append_gather_base_type(type_list &types) { types.push_back(ops::gather_op_base_type_info()); }
// Covers both versions of the axis scatter and of the tuple scatter, four records in all.
void append_scatter_family_types(type_list &types) {
  types.push_back(ops::axis_scatter_op_v2_type_info());
  types.push_back(ops::tuple_scatter_op_type_info());
  types.push_back(ops::tuple_scatter_op_v2_type_info());
  types.push_back(ops::axis_scatter_op_type_info());
}
void append_slice_type(type_list &types) { types.push_back(ops::slice_op_type_info()); }
void append_split_type(type_list &types) { types.push_back(ops::equal_split_op_type_info()); }
void append_tile_type(type_list &types) { types.push_back(ops::axis_replication_op_type_info()); }

// Returns the handle it was given, so a node can be recorded and used in one expression. A null
// handle is appended like any other.
graph::node_ptr append_new_node(graph::node_list &nodes, const graph::node_ptr &node) {
  nodes.push_back(node);
  return node;
}

}  // namespace inferium::transformations
