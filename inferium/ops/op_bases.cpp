/*
 * Supplies the default type and shape inference of one-input, arithmetic, comparison and logical
 * element-wise operations, and the set-up for host evaluation of two-input ones. Each
 * validate_node hands the node to a free function that sets output 0. The two-input functions
 * start from the element type and shape that infer_two_input_output returns, then differ in the
 * types they accept and in whether the output keeps that type or becomes boolean.
 */
#include "inferium/ops/op_bases.hpp"

#include "inferium/ops/attribute_visiting.hpp"

namespace inferium::ops {

namespace {

constexpr const char* unary_type_message =
    "A one-input element-wise operation does not take elements of type ";
constexpr const char* arithmetic_type_message = "Arithmetic does not take elements of type ";
constexpr const char* logical_type_prefix = "Logical operations take boolean inputs, not ";
constexpr const char* logical_type_suffix = " inputs";
constexpr const char* output_count_message = "Exactly one output tensor is expected";

// Unary and arithmetic inference both use this to refuse types. A dynamic type is neither of the
// two, so it passes and can be settled later.
bool is_boolean_or_string(core::element_type t) {
  return t == core::element_type_boolean || t == core::element_type_string;
}

}  // namespace

// ---- one input ----

unary_op_base::unary_op_base(const graph::output_port& input)
    : graph::node_base(graph::output_port_list{input}, 1) {}

void unary_op_base::validate_node() { unary_op_base_infer_outputs(*this); }

void unary_op_base_infer_outputs(graph::node_base& node) {
  const core::element_type t = node.input_element_type(0);
  INFERIUM_NODE_CHECK(node, !is_boolean_or_string(t), unary_type_message, t);
  node.set_output_type(0, t, node.input_partial_shape(0));
}

// ---- arithmetic ----

void arithmetic_binary_op_base::validate_node() { arithmetic_binary_infer_outputs(*this); }

bool arithmetic_binary_op_base::visit_attributes(core::attribute_visitor& visitor) {
  visit_broadcast_spec_attribute(visitor, spec_);
  return true;
}

// Reports that no lower bound is available: the outputs stay untouched and the result is false. A
// wrong number of outputs is a check failure, not a false result.
bool arithmetic_binary_op_base::compute_lower_values(graph::tensor_list& outputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  return false;
}

bool arithmetic_binary_op_base::compute_upper_values(graph::tensor_list& outputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  return false;
}

bool arithmetic_binary_op_base::compute_value_symbols(graph::symbol_lists& /*symbols*/) const {
  return false;
}

void arithmetic_binary_infer_outputs(arithmetic_binary_op_base& node) {
  inferred_output out = infer_two_input_output(&node);
  INFERIUM_NODE_CHECK(node, !is_boolean_or_string(out.element_type), arithmetic_type_message,
                      out.element_type);
  node.set_output_type(0, out.element_type, out.shape);
}

// ---- comparison ----

void comparison_binary_op_base::validate_node() { comparison_binary_infer_outputs(*this); }

bool comparison_binary_op_base::visit_attributes(core::attribute_visitor& visitor) {
  visit_broadcast_spec_attribute(visitor, spec_);
  return true;
}

// The inferred element type is not looked at, so boolean and string operands are not refused here
// as they are for arithmetic; just the shape is used.
void comparison_binary_infer_outputs(comparison_binary_op_base& node) {
  inferred_output out = infer_two_input_output(&node);
  node.set_output_type(0, core::element_type_boolean, out.shape);
}

// ---- logical ----

void logical_binary_op_base::validate_node() { logical_binary_infer_outputs(*this); }

bool logical_binary_op_base::visit_attributes(core::attribute_visitor& visitor) {
  visit_broadcast_spec_attribute(visitor, spec_);
  return true;
}

void logical_binary_infer_outputs(logical_binary_op_base& node) {
  inferred_output out = infer_two_input_output(&node);
  // A type that is still dynamic is let through, since it may turn out to be boolean. The output
  // is boolean either way.
  const bool boolean_or_dynamic =
      !core::element_type_is_static(out.element_type) || out.element_type == core::element_type_boolean;
  INFERIUM_NODE_CHECK(node, boolean_or_dynamic, logical_type_prefix, out.element_type, logical_type_suffix);
  node.set_output_type(0, core::element_type_boolean, out.shape);
}

// ---- evaluation ----

bool prepare_binary_evaluation(const broadcasting_node& node, graph::tensor_list& outputs,
                               const graph::tensor_list& inputs) {
  // Checked first because outputs[0] is used below.
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  // An unknown broadcast kind returns false before the output is touched, so its shape changes
  // only when true is returned.
  if (!broadcast_kind_is_known(node.get_broadcast_spec())) return false;
  core::tensor_handle_set_shape(outputs[0], infer_broadcast_binary_output(node, inputs));
  return true;
}

}  // namespace inferium::ops
