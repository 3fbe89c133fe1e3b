/*
 * Changes the element type of one tensor, in the graph and on the host. Validation copies the
 * input's shape to the output and gives it the destination type. Host evaluation converts all
 * elements; the two bound computations share one helper that calls it and then repairs elements
 * holding the input type's largest value. Setting the destination, directly or through an
 * attribute visitor, only stores it, so the output type follows at the next validation. A separate
 * table of type codes decides what the node reports as evaluable.
 */
#include "inferium/ops/conversion/conversion_op.hpp"

#include <cstring>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/text_value_adapter.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/framework/element_conversion.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

constexpr const char* class_name = "convert";
constexpr const char* class_version = graph::graph_class_version;

// Real, or an integer wider than 16 bits: the types whose largest value stands for "unbounded".
bool carries_largest_value(core::element_type type) {
  return core::element_type_is_real(type) || core::element_type_bit_width(type) > 16;
}

// Any ordered pair of these codes is declared, a code with itself included. The test works on raw
// code numbers, so renumbering the element types would silently change what has_evaluate reports.
bool declared_group(std::int32_t c) { return c >= 2 && c <= 23 && c != 13 && c != 14 && c != 16 && c != 21; }

// The order is input code, then output code, and the relation is not symmetric: 21 to 4 is
// declared, 4 to 21 is not. Codes 25 and 26 each pair with themselves and with 3, 4 and 5 in both
// directions, but not with each other.
bool declared_pair(std::int32_t a, std::int32_t b) {
  if (declared_group(a) && declared_group(b)) return true;
  const bool wide_float_b = b == 3 || b == 4 || b == 5;
  if ((a == 3 || a == 4 || a == 5) && (wide_float_b || b == 25 || b == 26)) return true;
  if (a == 25 && (wide_float_b || b == 25)) return true;
  if (a == 21 && (b == 4 || b == 5 || b == 21)) return true;
  if (a == 26 && (wide_float_b || b == 26)) return true;
  return false;
}

}  // namespace

element_type_conversion_op::element_type_conversion_op(const graph::output_port& input,
                                                       core::element_type destination)
    : op_base(graph::output_port_list{input}), destination_element_type_(destination) {
  run_validation();
}

const core::type_info_record& element_type_conversion_op::type_info() {
  // A function-local static is built once, even with several threads calling, and each caller gets
  // the same object. The hash is requested while the record is still local to the initialiser,
  // before another thread can see it.
  static const core::type_info_record record = [] {
    core::type_info_record r(class_name, class_version, &graph::common_op_type_info());
    r.get_hash();
    return r;
  }();
  core::type_info_record_hash(record);
  return record;
}

void element_type_conversion_op::validate_node() {
  set_output_type(0, destination_element_type_, input_partial_shape(0));
}

// The clone takes the stored destination, so a type set after the last validation carries over and
// takes effect in the clone, which validates itself.
graph::node_ptr element_type_conversion_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_element_type_conversion_op(inputs[0], destination_element_type_);
}

// The type travels as its name: the visitor gets an adapter over a local string and may read or
// replace it. The qualified name has to be taken while the scope is open.
bool element_type_conversion_op::visit_attributes(core::attribute_visitor& visitor) {
  const std::string before = core::element_type_name(destination_element_type_);
  std::string text = before;
  visitor.begin_scope(destination_element_type_attribute_name);
  const std::string name = visitor.qualified_name();
  core::text_value_adapter adapter(text);
  visitor.on_enum_adapter(name, adapter);
  visitor.end_scope();
  // The name is parsed only when it changed, so a visitor that merely reads leaves the field
  // alone.
  if (text != before) destination_element_type_ = core::element_type(core::element_type_from_name(text));
  return true;
}

bool element_type_conversion_op::evaluate_on_host(graph::tensor_list& outputs,
                                                  const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "a conversion writes exactly one output tensor");
  INFERIUM_CHECK(inputs.size() == 1, "a conversion reads exactly one input tensor");
  const core::tensor_handle& output = outputs[0];
  if (core::handle_is_null(output)) return false;
  const core::tensor_handle& input = inputs[0];
  const core::static_shape& shape = core::tensor_handle_shape(input);
  // Starting from 1 gives a rank-0 tensor its single element; [2, 3] gives 6, and any zero length
  // gives 0.
  std::uint64_t count = 1;
  for (std::uint64_t length : shape) count *= length;
  core::tensor_handle_set_shape(output, shape);
  // The target type is that of the output tensor, not the stored destination, which is why
  // evaluate_bound compares the two before it patches elements.
  return convert_elements(core::tensor_handle_element_type(input), input, output, count);
}

// Converts a bound, then maps "unbounded" in the input type to "unbounded" in the output type.
// False means no usable bound, though the outputs may already have been written by then.
bool element_type_conversion_op::evaluate_bound(graph::tensor_list& outputs,
                                                const core::tensor_handle& bound) const {
  if (core::handle_is_null(bound)) return false;
  const core::static_shape& shape = core::tensor_handle_shape(bound);
  // A bound of shape [0] counts as success with the outputs left untouched.
  if (shape.size() == 1 && shape[0] == 0) return true;
  const core::element_type a = core::tensor_handle_element_type(bound);
  const core::element_type b = output_element_type(0);
  if (!evaluate_on_host(outputs, graph::tensor_list{bound})) return false;
  // If either type is an integer of 16 bits or fewer, the plain conversion is final. This also
  // keeps integers smaller than a byte away from the byte-wise loop below.
  if (!carries_largest_value(a) || !carries_largest_value(b)) return true;
  const core::tensor_handle largest_a = graph::element_type_max_value_tensor(a);
  const core::tensor_handle largest_b = graph::element_type_max_value_tensor(b);
  if (core::handle_is_null(largest_a) || core::handle_is_null(largest_b)) return false;
  // Where the bound holds the input type's largest value, the output holds the output type's; the
  // other elements keep their converted values. Comparing the stored bytes is comparing values:
  // a largest value is finite and not zero.
  const core::tensor_handle& output = outputs[0];
  if (core::tensor_handle_element_type(output) != b) return false;
  // Each of these tensors is used as one element, so its byte size serves as the step through the
  // bound and the output.
  const std::uint64_t size_a = core::tensor_handle_byte_size(largest_a);
  const std::uint64_t size_b = core::tensor_handle_byte_size(largest_b);
  const auto* max_a = static_cast<const std::uint8_t*>(core::tensor_handle_data(largest_a));
  const auto* max_b = static_cast<const std::uint8_t*>(core::tensor_handle_data(largest_b));
  const std::uint64_t count = core::tensor_handle_element_count(bound);
  const auto* in = static_cast<const std::uint8_t*>(core::tensor_handle_data(bound));
  auto* out = static_cast<std::uint8_t*>(core::tensor_handle_data(output));
  // For an i64 bound [5, 9223372036854775807] and an i32 output, 5 stays as converted and the
  // second element becomes 2147483647, whatever the conversion had made of it.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (std::memcmp(in + i * size_a, max_a, size_a) == 0) std::memcpy(out + i * size_b, max_b, size_b);
  }
  return true;
}

// A lower bound gets the same largest-value mapping as an upper one.
bool element_type_conversion_op::compute_lower_values(graph::tensor_list& outputs) const {
  return evaluate_bound(outputs, input_descriptor(0).lower_value());
}

bool element_type_conversion_op::compute_upper_values(graph::tensor_list& outputs) const {
  return evaluate_bound(outputs, input_descriptor(0).upper_value());
}

bool element_type_conversion_op::compute_value_symbols(graph::symbol_lists& symbols) const {
  const std::vector<core::symbol_ref> copy = descriptor_shared_list_copy(input_descriptor(0));
  if (copy.empty() || symbols.empty()) return false;
  // Conversion keeps the number and order of elements, so the symbols carry over position by
  // position.
  symbols[0] = copy;
  return true;
}

bool element_type_conversion_op::has_evaluate() const {
  return declared_pair(input_element_type(0).code(), output_element_type(0).code());
}

std::shared_ptr<element_type_conversion_op> make_element_type_conversion_op(const graph::output_port& input,
                                                                            core::element_type destination) {
  return std::make_shared<element_type_conversion_op>(input, destination);
}

bool is_element_type_conversion_op(graph::node_ptr node) {
  const bool result =
      node != nullptr && node->node_type_info().is_castable(element_type_conversion_op::type_info());
  // Releases this function's reference before returning; a by-value parameter may otherwise live
  // until the end of the caller's full expression.
  node.reset();
  return result;
}

}  // namespace inferium::ops

INFERIUM_OP_BINDING(conversion, inferium::ops::element_type_conversion_op)
