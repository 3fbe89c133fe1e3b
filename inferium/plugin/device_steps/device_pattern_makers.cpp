/*
 * Builds the pattern nodes that the device steps assemble into the graph shapes they look for.
 * Most makers pair a list of accepted operation types with a predicate on the matched value and
 * pass both, with the input patterns, to make_op_kind_pattern_node. The short overloads forward to
 * the full ones with a predicate that accepts everything.
 */
#include "inferium/plugin/device_steps/device_pattern_makers.hpp"

#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"

namespace inferium::transformations {

namespace {

// A one-entry list holding a copy of the record, its hash computed first.
type_list hashed_list(const core::type_info_record& record) {
  // The call's result is dropped; what counts is that it runs on the record before the copy into
  // the list is made.
  core::type_info_record_hash(record);
  return type_list{record};
}

// Lets callers pass an empty predicate to mean no condition, so an empty function object never
// reaches the pattern node.
value_predicate or_always_true(value_predicate predicate) {
  return predicate ? std::move(predicate) : always_true_predicate();
}

}  // namespace

device_pattern_ptr make_add_op_pattern(const graph::output_port_list& inputs) {
  return make_op_kind_pattern_node(hashed_list(ops::element_wise_add_op::type_info()),
                                   always_true_predicate(), inputs);
}

device_pattern_ptr make_convolution_op_pattern(const graph::output_port_list& inputs,
                                               value_predicate predicate) {
  return make_op_kind_pattern_node(hashed_list(ops::convolution_op::type_info()),
                                   or_always_true(std::move(predicate)), inputs);
}

device_pattern_ptr make_convolution_op_pattern(const graph::output_port_list& inputs) {
  return make_convolution_op_pattern(inputs, always_true_predicate());
}

device_pattern_ptr make_divide_op_pattern(const graph::output_port_list& inputs) {
  return make_op_kind_pattern_node(hashed_list(ops::division_op::type_info()), always_true_predicate(),
                                   inputs);
}

// Unlike the single-type makers, this accepts any type that append_gather_family_types puts in the
// list, so a step that depends on one particular gather form has to check the matched node itself.
device_pattern_ptr make_gather_op_pattern(const graph::output_port_list& inputs, value_predicate predicate) {
  type_list types;
  append_gather_family_types(types);
  // Iterating by reference makes the hash call act on the list's own records; on copies it would
  // do nothing for the list that is passed on.
  for (const auto& record : types) core::type_info_record_hash(record);
  return make_op_kind_pattern_node(types, or_always_true(std::move(predicate)), inputs);
}

device_pattern_ptr make_gather_op_pattern(const graph::output_port_list& inputs) {
  return make_gather_op_pattern(inputs, always_true_predicate());
}

// Goes through the dedicated graph-input maker instead of a type list. The table gather steps call
// it with no inputs, as the leaf of their index pattern.
device_pattern_ptr make_graph_input_op_pattern(const graph::output_port_list& inputs) {
  return make_graph_input_pattern(inputs, always_true_predicate());
}

device_pattern_ptr make_result_node_pattern(const graph::output_port_list& inputs,
                                            value_predicate predicate) {
  return make_op_kind_pattern_node(hashed_list(graph::result_node::type_info()),
                                   or_always_true(std::move(predicate)), inputs);
}

device_pattern_ptr make_result_node_pattern(const graph::output_port_list& inputs) {
  return make_result_node_pattern(inputs, always_true_predicate());
}

device_pattern_ptr make_tanh_op_pattern(const graph::output_port_list& inputs, value_predicate predicate) {
  return make_op_kind_pattern_node(hashed_list(ops::hyperbolic_tangent_op::type_info()),
                                   or_always_true(std::move(predicate)), inputs);
}

// Matches the input with or without a conversion after it, so a step need not bind two patterns.
// When the conversion is absent only the input pattern has a matched node, so a callback should be
// ready to take its value from either one.
std::shared_ptr<optional_op_pattern> make_optional_conversion_pattern(const graph::output_port& input) {
  return make_optional_op_pattern(make_type_list<ops::element_type_conversion_op>(), always_true_predicate(),
                                  {input});
}

}  // namespace inferium::transformations
