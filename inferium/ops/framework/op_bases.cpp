#include "inferium/ops/framework/op_bases.hpp"

#include <cstring>
#include <vector>

#include "inferium/core/tensor_implementations.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/corner_bounds.hpp"
#include "inferium/ops/framework/element_conversion.hpp"

namespace inferium::ops {

namespace {

constexpr const char* unary_type_message =
    "A one-input element-wise operation does not take elements of type ";
constexpr const char* arithmetic_type_message = "Arithmetic does not take elements of type ";
constexpr const char* logical_type_prefix = "Logical operations take boolean inputs, not ";
constexpr const char* logical_type_suffix = " inputs";
constexpr const char* output_count_message = "Exactly one output tensor is expected";
constexpr const char* input_count_message = "Exactly two input tensors are expected, not ";

bool is_boolean_or_string(core::element_type t) {
  return t == core::element_type_boolean || t == core::element_type_string;
}

// Tensors of the given ones' element types and shapes (unset where they are unset): the place for
// the bound that a bound evaluation was not asked for.
graph::tensor_list scratch_like(const graph::tensor_list& tensors) {
  graph::tensor_list scratch;
  for (const core::tensor_handle& t : tensors) {
    if (!core::handle_is_set(t)) {
      scratch.emplace_back();
      continue;
    }
    scratch.push_back(core::tensor_handle_allocate(
        core::tensor_handle_element_type(t), core::tensor_handle_shape(t), core::make_default_allocator()));
  }
  return scratch;
}

// Values that input 0 is replaced by to see whether the operation leaves it unchanged.
constexpr std::int32_t identity_probes[] = {3, -7, 1000};

}  // namespace

// ---- one input ----

unary_op_base::unary_op_base(const graph::output_port& input) : op_base(graph::output_port_list{input}) {}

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

bool arithmetic_binary_op_base::compute_lower_values(graph::tensor_list& outputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  graph::tensor_list upper = scratch_like(outputs);
  return evaluate_bounds_by_corners(*this, outputs, upper);
}

bool arithmetic_binary_op_base::compute_upper_values(graph::tensor_list& outputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  graph::tensor_list lower = scratch_like(outputs);
  return evaluate_bounds_by_corners(*this, lower, outputs);
}

bool arithmetic_binary_op_base::compute_value_symbols(graph::symbol_lists& symbols) const {
  // Arithmetic makes new values, so numbers standing for symbols cannot be pushed through it: a
  // product or sum of two such numbers may equal a third and name a symbol that the element does
  // not have. What can be known is where the operation leaves input 0 as it is (adding 0,
  // multiplying by 1): there the element keeps input 0's symbol. That needs input 1 known exactly in
  // the operation's own element type and input 0 of the output's static shape; the operation is
  // evaluated with input 0 replaced by a few probe values, and an element keeps its symbol when
  // every probe comes out unchanged.
  if (output_count() != 1 || input_count() != 2) return false;
  const graph::tensor_descriptor& first = input_descriptor(0);
  const graph::tensor_descriptor& second = input_descriptor(1);
  const core::element_type type = input_element_type(0);
  if (type.code() <= 1 || core::element_type_bit_width(type) % 8 != 0) return false;
  if (!second.bounds_share_data() || !(core::tensor_handle_element_type(second.lower_value()) == type))
    return false;
  const core::partial_shape& shape = input_partial_shape(0);
  if (!core::partial_shape_is_static(shape) || output_partial_shape(0) != shape) return false;
  const std::vector<core::symbol_ref>& held = first.value_symbols();
  bool any_symbol = false;
  for (const core::symbol_ref& s : held) any_symbol |= s != nullptr;
  if (!any_symbol) return false;

  const core::static_shape lengths = core::partial_shape_to_lengths(shape);
  const std::uint64_t n = core::shape_element_count_checked(lengths);
  const std::uint64_t width = core::element_type_bit_width(type) / 8;
  std::vector<bool> unchanged(n, true);
  for (std::int32_t value : identity_probes) {
    const core::allocator_handle allocator = core::make_default_allocator();
    core::tensor_handle probe = core::tensor_handle_allocate(type, lengths, allocator);
    const std::vector<std::int32_t> values(n, value);
    if (!convert_element_run(core::element_type_i32, values.data(), type, core::tensor_handle_data(probe), n))
      return false;
    graph::tensor_list outputs{core::tensor_handle_allocate(type, lengths, allocator)};
    if (!evaluate_on_host(outputs, {probe, second.lower_value()})) return false;
    if (!(core::tensor_handle_element_type(outputs[0]) == type) ||
        core::tensor_handle_shape(outputs[0]) != lengths)
      return false;
    const auto* in = static_cast<const unsigned char*>(core::tensor_handle_data(probe));
    const auto* out = static_cast<const unsigned char*>(core::tensor_handle_data(outputs[0]));
    for (std::uint64_t e = 0; e < n; ++e) {
      if (std::memcmp(in + e * width, out + e * width, width) != 0) unchanged[e] = false;
    }
  }
  symbols.assign(1, std::vector<core::symbol_ref>(n));
  for (std::uint64_t e = 0; e < n && e < held.size(); ++e) {
    if (unchanged[e] && held[e]) symbols[0][e] = core::dimension_symbol_root(held[e]);
  }
  return true;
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
  const bool boolean_or_dynamic =
      !core::element_type_is_static(out.element_type) || out.element_type == core::element_type_boolean;
  INFERIUM_NODE_CHECK(node, boolean_or_dynamic, logical_type_prefix, out.element_type, logical_type_suffix);
  node.set_output_type(0, core::element_type_boolean, out.shape);
}

// ---- evaluation ----

bool prepare_binary_evaluation(const broadcasting_node& node, graph::tensor_list& outputs,
                               const graph::tensor_list& inputs) {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  INFERIUM_CHECK(inputs.size() == 2, input_count_message, inputs.size());
  if (!broadcast_kind_is_known(node.get_broadcast_spec())) return false;
  core::tensor_handle_set_shape(outputs[0], infer_broadcast_binary_output(node, inputs));
  return true;
}

}  // namespace inferium::ops
