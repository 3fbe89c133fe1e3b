/*
 * Evaluates first < second on the host by choosing a storage type and a comparison function for
 * the element type, then running them through one template that handles the broadcast kinds.
 * Signed and unsigned integers of one width share the storage type, and the comparison function
 * alone supplies the signedness. Types without a case of their own go to promoted evaluation.
 */
#include "inferium/ops/comparison/less_op.hpp"

#include "inferium/ops/op_registration.hpp"
#include "inferium/ops/promoted_evaluation.hpp"
#include "inferium/ops/reference/broadcast_binary_kernels.hpp"
#include "inferium/ops/reference/broadcast_boolean_kernels.hpp"

namespace inferium::ops {

namespace {

// Only the low byte counts, read as signed: 200 becomes -56 and is less than 1. For the usual
// boolean bytes 0 and 1 this orders false before true.
std::uint8_t less_i8(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int8_t>(a) < static_cast<std::int8_t>(b) ? 1 : 0;
}
// The same comparison with a 32-bit result, the form passed to the axis-aligned binary kernel
// below.
std::uint32_t less_i8_wide(std::uint32_t a, std::uint32_t b) { return less_i8(a, b); }
// Operands arrive as unsigned bit patterns and are reinterpreted: 0xFFFFFFFF is -1 here and less
// than 0, whereas in less_u32 it is the largest value.
std::uint8_t less_i32(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b) ? 1 : 0;
}
std::uint8_t less_u32(std::uint32_t a, std::uint32_t b) { return a < b ? 1 : 0; }
std::uint8_t less_f32(float a, float b) { return a < b ? 1 : 0; }
std::uint8_t less_i64(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::int64_t>(a) < static_cast<std::int64_t>(b) ? 1 : 0;
}
std::uint8_t less_u64(std::uint64_t a, std::uint64_t b) { return a < b ? 1 : 0; }

// T is the storage type and f decides the order, so T must match the element width but not its
// signedness. The output must already have its shape, as nothing here sets it.
template <typename T, typename P>
void less_typed(const graph::tensor_list& inputs, const core::tensor_handle& output, core::element_type type,
                const core::broadcast_spec& spec, P f) {
  const auto* a = static_cast<const T*>(core::tensor_handle_data(inputs[0], type));
  const auto* b = static_cast<const T*>(core::tensor_handle_data(inputs[1], type));
  auto* out = static_cast<std::uint8_t*>(core::tensor_handle_data(output, core::element_type_boolean));
  const core::static_shape& shape_a = core::tensor_handle_shape(inputs[0]);
  const core::static_shape& shape_b = core::tensor_handle_shape(inputs[1]);
  switch (spec.kind) {
    // Both inputs are walked with one index up to the first one's count, so their shapes must
    // agree.
    case core::broadcast_kind::none: {
      const std::uint64_t count = shape_element_count(shape_a);
      for (std::uint64_t i = 0; i < count; ++i) out[i] = f(a[i], b[i]);
      break;
    }
    case core::broadcast_kind::right_aligned:
      numpy_broadcast_boolean_kernel(a, b, out, shape_a, shape_b, f);
      break;
    case core::broadcast_kind::axis_aligned:
      // This path does not use f. The one-byte instantiation in this file is the boolean one,
      // which passes less_i8, the same comparison; another one-byte comparison would need its own
      // wide form here.
      if constexpr (sizeof(T) == 1) {
        axis_broadcast_binary_kernel(a, b, out, shape_a, shape_b, spec.axis, less_i8_wide);
      } else {
        axis_broadcast_boolean_kernel(a, b, out, shape_a, shape_b, spec.axis, f);
      }
      break;
  }
}

}  // namespace

less_op::less_op(const graph::output_port& first, const graph::output_port& second,
                 const core::broadcast_spec& spec)
    : comparison_binary_op_base(first, second, spec) {
  run_validation();
}

// The count is checked before the ports are read, and the broadcast specification is carried over
// so that the copy combines shapes as this node does.
graph::node_ptr less_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_less_op(inputs.at(0), inputs.at(1), get_broadcast_spec());
}

// Judged by the first input's element type. f16 is listed although it has no case in
// evaluate_on_host, because the default branch there takes it through promoted evaluation.
bool less_op::has_evaluate() const {
  switch (input_element_type(0).id()) {
    case core::element_code::boolean:
    case core::element_code::f16:
    case core::element_code::f32:
    case core::element_code::i32:
    case core::element_code::i64:
    case core::element_code::u32:
    case core::element_code::u64:
      return true;
    default:
      return false;
  }
}

bool less_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  if (!prepare_binary_evaluation(*this, outputs, inputs)) return false;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  const core::broadcast_spec& spec = get_broadcast_spec();
  // Read after the preparation step, which receives the outputs first. With no elements, the typed
  // cases below succeed without asking for data pointers.
  const bool empty = core::tensor_handle_element_count(outputs[0]) == 0;
  switch (type.id()) {
    case core::element_code::boolean:
      if (!empty) less_typed<std::uint8_t>(inputs, outputs[0], type, spec, less_i8);
      return true;
    case core::element_code::f32:
      if (!empty) less_typed<float>(inputs, outputs[0], type, spec, less_f32);
      return true;
    case core::element_code::i32:
      if (!empty) less_typed<std::uint32_t>(inputs, outputs[0], type, spec, less_i32);
      return true;
    case core::element_code::i64:
      if (!empty) less_typed<std::uint64_t>(inputs, outputs[0], type, spec, less_i64);
      return true;
    case core::element_code::u32:
      if (!empty) less_typed<std::uint32_t>(inputs, outputs[0], type, spec, less_u32);
      return true;
    case core::element_code::u64:
      if (!empty) less_typed<std::uint64_t>(inputs, outputs[0], type, spec, less_u64);
      return true;
    default:
      return evaluate_with_promoted_types(*this, outputs, inputs);
  }
}

std::shared_ptr<less_op> make_less_op(const graph::output_port& first, const graph::output_port& second,
                                      const core::broadcast_spec& spec) {
  return std::make_shared<less_op>(first, second, spec);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(less_op, inferium::ops::less_op)
