/*
 * Gives data a new shape without changing its elements. Validation and evaluation both call
 * shape_reinterpret_shape_infer for the output shape, the first with no tensors at hand and the
 * second with an accessor over the real inputs, so they follow one set of rules. Evaluation then
 * copies the elements whole, while folding puts a constant input under the shape that validation
 * has already stored on output 0. The zero_copies_input_dim_ flag must be set before validation,
 * since it changes the inferred shape.
 */
#include "inferium/ops/shape/shape_reinterpret_op.hpp"

#include <cstring>
#include <string>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

shape_reinterpret_op::shape_reinterpret_op(const graph::output_port& data, const graph::output_port& target,
                                           bool zero_copies_input_dim)
    : op_base({data, target}), zero_copies_input_dim_(zero_copies_input_dim) {
  graph::add_input_marker_attribute(input_port(1));
  run_validation();
}

void shape_reinterpret_op::validate_node() {
  // Inference reads the elements of input 1 as lengths, so a non-integer target type is rejected
  // first.
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(1)),
                      "the target shape must be of an integral number type, not ", input_element_type(1));
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  set_output_type(
      0, input_element_type(0),
      shape_reinterpret_shape_infer(*this, zero_copies_input_dim_, shapes, empty_tensor_accessor())[0]);
}

bool shape_reinterpret_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr shape_reinterpret_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_shape_reinterpret_op(inputs.at(0), inputs.at(1), zero_copies_input_dim_);
}

bool shape_reinterpret_op::has_evaluate() const {
  // Only the target's type matters, because the data is copied as bytes or as strings. Integers
  // narrower than 8 bits are refused as targets, though packed data can be copied.
  const core::element_type t = input_element_type(1);
  return core::element_type_is_integral_number(t) && core::element_type_bit_width(t) >= 8 &&
         t != core::element_type_string && core::element_type_is_static(t);
}

bool shape_reinterpret_op::evaluate_on_host(graph::tensor_list& outputs,
                                            const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(inputs.size() == 2, "shape reinterpretation reads exactly two input tensors, not ",
                 inputs.size());
  const std::vector<core::partial_shape> shapes = {
      core::partial_shape_from_static_shape(core::tensor_handle_shape(inputs[0])),
      core::partial_shape_from_static_shape(core::tensor_handle_shape(inputs[1]))};
  const vector_tensor_accessor accessor(inputs);
  // Data of shape [2, 6] under the target {3, -1} gives 12 / 3 = 4 for the inferred place, so
  // lengths is [3, 4].
  const core::static_shape lengths = core::partial_shape_to_lengths(
      shape_reinterpret_shape_infer(*this, zero_copies_input_dim_, shapes, accessor)[0]);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (outputs.empty()) {
    outputs.push_back(core::tensor_handle_allocate(type, lengths, core::make_default_allocator()));
  } else {
    INFERIUM_CHECK(outputs.size() == 1, "shape reinterpretation writes exactly one output tensor, not ",
                   outputs.size());
    core::tensor_handle_set_shape(outputs[0], lengths);
  }
  INFERIUM_CHECK(core::tensor_handle_element_type(outputs[0]) == type,
                 "the output tensor's element type differs from the data's");
  // Each std::string owns its storage, so the elements are assigned; a bytewise copy would leave
  // two objects owning one buffer.
  if (type == core::element_type_string) {
    const std::uint64_t n = core::tensor_handle_element_count(inputs[0]);
    INFERIUM_CHECK(core::tensor_handle_element_count(outputs[0]) == n,
                   "the output does not hold the data's strings");
    const auto* from = static_cast<const std::string*>(core::tensor_handle_data(inputs[0]));
    auto* to = static_cast<std::string*>(core::tensor_handle_data(outputs[0]));
    for (std::uint64_t i = 0; i < n; ++i) to[i] = from[i];
    return true;
  }
  // The byte size of the tensor, so that packed types (several elements per byte) are copied whole
  // and nothing past the data is read.
  const std::uint64_t bytes = core::tensor_handle_byte_size(inputs[0]);
  // Equal sizes keep the copy inside the output: f32 data of shape [2, 3] holds 24 bytes, and so
  // must the output.
  INFERIUM_CHECK(core::tensor_handle_byte_size(outputs[0]) == bytes,
                 "the output does not hold the data's bytes");
  // memcpy must not be given a null pointer even for zero bytes, and an empty tensor may have one.
  if (bytes != 0)
    std::memcpy(core::tensor_handle_data(outputs[0]), core::tensor_handle_data(inputs[0]), bytes);
  return true;
}

bool shape_reinterpret_op::fold_constants(graph::output_port_list& outputs,
                                          const graph::output_port_list& inputs) {
  if (!can_fold_constants(inputs)) return false;
  if (inputs.empty()) return false;
  std::shared_ptr<graph::constant_node> data = graph::cast_to_constant(inputs[0].node_shared());
  if (!data) return false;
  // The target values are not read here: validation has already turned them into the output shape,
  // so this step needs only input 0 as a constant node.
  auto folded = std::make_shared<graph::constant_node>(*data, output_static_shape(0));
  if (outputs.empty()) outputs.resize(1);
  outputs[0] = folded->default_output_port();
  return true;
}

bool shape_reinterpret_op::compute_value_symbols(graph::symbol_lists& symbols) const {
  // When the test on input 1 fails, the call is skipped and symbols stays as it was passed in.
  return input_descriptor(1).bounds_share_data() && graph::propagate_value_symbols(*this, {0}, symbols);
}

std::shared_ptr<shape_reinterpret_op> make_shape_reinterpret_op(const graph::output_port& data,
                                                                const graph::output_port& target,
                                                                bool zero_copies_input_dim) {
  return std::make_shared<shape_reinterpret_op>(data, target, zero_copies_input_dim);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(shape_reinterpret_op, inferium::ops::shape_reinterpret_op)
