#include "inferium/ops/logical/logical_and_op.hpp"

#include "inferium/ops/op_registration.hpp"
#include "inferium/ops/reference/broadcast_binary_kernels.hpp"
#include "inferium/ops/reference/broadcast_boolean_kernels.hpp"

namespace inferium::ops {

namespace {

std::uint32_t logical_and_wide(std::uint32_t a, std::uint32_t b) { return logical_and_function(a, b); }

}  // namespace

std::uint8_t logical_and_function(std::uint32_t a, std::uint32_t b) {
  return (static_cast<std::uint8_t>(a) != 0 && static_cast<std::uint8_t>(b) != 0) ? 1 : 0;
}

logical_and_op::logical_and_op(const graph::output_port& first, const graph::output_port& second,
                               const core::broadcast_spec& spec)
    : logical_binary_op_base(first, second, spec) {
  run_validation();
}

graph::node_ptr logical_and_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_logical_and_op(inputs.at(0), inputs.at(1), get_broadcast_spec());
}

bool logical_and_op::has_evaluate() const { return input_element_type(0) == core::element_type_boolean; }

bool logical_and_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  if (!prepare_binary_evaluation(*this, outputs, inputs)) return false;
  if (core::tensor_handle_element_type(inputs[0]) != core::element_type_boolean) return false;
  evaluate_logical_bytes(get_broadcast_spec(), inputs, outputs[0], logical_and_function, logical_and_wide);
  return true;
}

std::shared_ptr<logical_and_op> make_logical_and_op(const graph::output_port& first,
                                                    const graph::output_port& second,
                                                    const core::broadcast_spec& spec) {
  return std::make_shared<logical_and_op>(first, second, spec);
}

void evaluate_logical_bytes(const core::broadcast_spec& spec, const graph::tensor_list& inputs,
                            const core::tensor_handle& output, u32_predicate f, u32_binary_function wide) {
  if (core::tensor_handle_element_count(output) == 0) return;
  const auto* a =
      static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[0], core::element_type_boolean));
  const auto* b =
      static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[1], core::element_type_boolean));
  auto* out = static_cast<std::uint8_t*>(core::tensor_handle_data(output, core::element_type_boolean));
  const core::static_shape& shape_a = core::tensor_handle_shape(inputs[0]);
  const core::static_shape& shape_b = core::tensor_handle_shape(inputs[1]);
  switch (spec.kind) {
    case core::broadcast_kind::none: {
      const std::uint64_t count = shape_element_count(shape_a);
      for (std::uint64_t i = 0; i < count; ++i) out[i] = f(a[i], b[i]);
      break;
    }
    case core::broadcast_kind::right_aligned:
      numpy_broadcast_boolean_kernel(a, b, out, shape_a, shape_b, f);
      break;
    case core::broadcast_kind::axis_aligned:
      axis_broadcast_binary_kernel(a, b, out, shape_a, shape_b, spec.axis, wide);
      break;
  }
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(logical_and_op, inferium::ops::logical_and_op)
