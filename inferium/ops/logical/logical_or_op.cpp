/*
 * Computes the logical or of two boolean tensors and builds, clones and registers its node.
 * Evaluation prepares the output, then hands the broadcast loop the same byte rule in two forms.
 */
#include "inferium/ops/logical/logical_or_op.hpp"

#include "inferium/ops/logical/logical_and_op.hpp"
#include "inferium/ops/op_registration.hpp"

namespace inferium::ops {

namespace {

// Same result as the byte form, but returned as 32 bits, the second signature handed to the
// evaluation loop.
std::uint32_t logical_or_wide(std::uint32_t a, std::uint32_t b) { return logical_or_function(a, b); }

}  // namespace

std::uint8_t logical_or_function(std::uint32_t a, std::uint32_t b) {
  // The casts drop the upper bits, so 256 counts as false while 257 counts as true.
  return (static_cast<std::uint8_t>(a) != 0 || static_cast<std::uint8_t>(b) != 0) ? 1 : 0;
}

logical_or_op::logical_or_op(const graph::output_port& first, const graph::output_port& second,
                             const core::broadcast_spec& spec)
    : logical_binary_op_base(first, second, spec) {
  run_validation();
}

graph::node_ptr logical_or_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_logical_or_op(inputs.at(0), inputs.at(1), get_broadcast_spec());
}

bool logical_or_op::has_evaluate() const { return input_element_type(0) == core::element_type_boolean; }

bool logical_or_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  // Preparation comes first; the element type is tested afterwards on the tensor itself, not on
  // the node's input.
  if (!prepare_binary_evaluation(*this, outputs, inputs)) return false;
  if (core::tensor_handle_element_type(inputs[0]) != core::element_type_boolean) return false;
  evaluate_logical_bytes(get_broadcast_spec(), inputs, outputs[0], logical_or_function, logical_or_wide);
  return true;
}

std::shared_ptr<logical_or_op> make_logical_or_op(const graph::output_port& first,
                                                  const graph::output_port& second,
                                                  const core::broadcast_spec& spec) {
  return std::make_shared<logical_or_op>(first, second, spec);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(logical_or_op, inferium::ops::logical_or_op)
