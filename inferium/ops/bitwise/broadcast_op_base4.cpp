/*
 * Output inference for two-input operations on integer and boolean elements. Each validate_node
 * hands the node to a free function, which gets the merged type and broadcast shape from
 * infer_two_input_output, checks the type and only then sets output 0.
 */
#include "inferium/ops/bitwise/broadcast_op_base4.hpp"

#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"

namespace inferium::ops {

const char* const non_real_type_message = "Integer and boolean operations do not take elements of type ";

namespace {
constexpr const char* shift_type_message = "Shift operations take integer elements, not ";
}  // namespace

void broadcast_op_base4::validate_node() { boolean_or_integer_binary_infer(*this); }

bool broadcast_op_base4::visit_attributes(core::attribute_visitor& visitor) {
  visit_broadcast_spec_attribute(visitor, spec_);
  return true;
}

void integer_shift_op_base::validate_node() { integer_shift_infer(*this); }

void boolean_or_integer_binary_infer(broadcasting_node& node) {
  const inferred_output out = infer_two_input_output(&node);
  // A type that is not yet static passes, so nodes with unknown input types still validate;
  // boolean passes because it is not real.
  INFERIUM_NODE_CHECK(
      node, !core::element_type_is_static(out.element_type) || !core::element_type_is_real(out.element_type),
      non_real_type_message, out.element_type);
  node.set_output_type(0, out.element_type, out.shape);
}

void integer_shift_infer(broadcasting_node& node) {
  const inferred_output out = infer_two_input_output(&node);
  // Asks for an integral number instead of merely ruling out real types, so boolean fails here.
  INFERIUM_NODE_CHECK(node,
                      !core::element_type_is_static(out.element_type) ||
                          core::element_type_is_integral_number(out.element_type),
                      shift_type_message, out.element_type);
  node.set_output_type(0, out.element_type, out.shape);
}

}  // namespace inferium::ops
