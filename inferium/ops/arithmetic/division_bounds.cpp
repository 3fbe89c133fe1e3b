// Value bounds of the quotient. The pairing of dividend and divisor bounds follows the sign of the
// divisor's upper bound; where the divisor's interval crosses zero or an input bound is unknown
// (the type's largest value), the result falls back to the widest interval of the output's type.
// All host work runs through temporary operations and the division's own evaluation.

#include <cstring>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/corner_bounds.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/graph/value_bounds.hpp"

namespace inferium::ops {

namespace {

constexpr const char* inconsistent_shapes_message = "The division's argument shapes are inconsistent";

// A scalar 1 of the type; empty for a type without numbers.
core::tensor_handle one_scalar(core::element_type type) {
  core::tensor_handle t = core::tensor_handle_allocate(type, {}, core::make_default_allocator());
  void* data = core::tensor_handle_data(t);
  switch (type.id()) {
    case core::element_code::bf16:
      *static_cast<std::uint16_t*>(data) = 0x3F80;
      return t;
    case core::element_code::f16:
      *static_cast<std::uint16_t*>(data) = 0x3C00;
      return t;
    case core::element_code::f32:
      *static_cast<float*>(data) = 1.0f;
      return t;
    case core::element_code::f64:
      *static_cast<double*>(data) = 1.0;
      return t;
    case core::element_code::i8:
    case core::element_code::u8:
      *static_cast<std::uint8_t*>(data) = 1;
      return t;
    case core::element_code::i16:
    case core::element_code::u16:
      *static_cast<std::uint16_t*>(data) = 1;
      return t;
    case core::element_code::i32:
    case core::element_code::u32:
      *static_cast<std::uint32_t*>(data) = 1;
      return t;
    case core::element_code::i64:
    case core::element_code::u64:
      *static_cast<std::uint64_t*>(data) = 1;
      return t;
    default:
      return {};
  }
}

bool set(const core::tensor_handle& t) { return core::handle_is_set(t); }

// The same elements under another shape of the same element count (a fresh tensor).
core::tensor_handle reshaped(const core::tensor_handle& t, const core::static_shape& shape) {
  if (!set(t)) return {};
  core::tensor_handle out = core::tensor_handle_allocate(core::tensor_handle_element_type(t), shape,
                                                         core::make_default_allocator());
  if (core::tensor_handle_byte_size(out) != core::tensor_handle_byte_size(t)) return {};
  const std::uint64_t bytes = core::tensor_handle_byte_size(t);
  if (bytes != 0) std::memcpy(core::tensor_handle_data(out), core::tensor_handle_data(t), bytes);
  return out;
}

// The divisor's shape written in the dividend's rank so that right-aligned joins of the two line
// up as the node's own broadcast rule lines them up. Only the axis-aligned rule needs it: the
// divisor starts at `axis` of the dividend (its trailing 1s dropped) and gets leading and trailing
// 1s. The other rules already line up from the right.
core::static_shape divisor_joining_shape(const core::broadcast_spec& spec, const core::static_shape& dividend,
                                         const core::static_shape& divisor) {
  if (spec.kind != core::broadcast_kind::axis_aligned) return divisor;
  const auto g = static_cast<std::int64_t>(dividend.size());
  const auto full = static_cast<std::int64_t>(divisor.size());
  std::int64_t l = full;
  while (l > 0 && divisor[static_cast<std::size_t>(l - 1)] == 1) --l;
  const std::int64_t a = spec.axis == -1 ? g - full : spec.axis;
  if (a < 0 || a > g - l) return divisor;  // the shape merge above has refused these
  core::static_shape out(static_cast<std::size_t>(g), 1);
  for (std::int64_t i = 0; i < l; ++i)
    out[static_cast<std::size_t>(a + i)] = divisor[static_cast<std::size_t>(i)];
  return out;
}

}  // namespace

bool division_bounds_evaluate(const division_op& node, graph::tensor_list& outputs, bool is_upper) {
  core::partial_shape merged = node.input_partial_shape(0);
  INFERIUM_CHECK(
      core::partial_shape_broadcast_merge(merged, node.input_partial_shape(1), node.get_broadcast_spec()),
      inconsistent_shapes_message);
  const core::tensor_handle lo0 = output_lower_bound_copy(node.input_source(0));
  const core::tensor_handle up0 = output_upper_bound_copy(node.input_source(0));
  const core::tensor_handle lo1_given = output_lower_bound_copy(node.input_source(1));
  const core::tensor_handle up1_given = output_upper_bound_copy(node.input_source(1));
  if (!set(lo0) || !set(up0) || !set(lo1_given) || !set(up1_given)) return false;
  if (outputs.size() != 1 || !set(outputs[0])) return false;
  // The masks and choices below join dividend-shaped and divisor-shaped tensors from the right; the
  // divisor bounds take a shape that lines up so under the node's rule, and the divisor chosen for
  // the division gets its own shape back.
  const core::static_shape divisor_shape = core::tensor_handle_shape(lo1_given);
  const core::static_shape joining_shape =
      divisor_joining_shape(node.get_broadcast_spec(), core::tensor_handle_shape(lo0), divisor_shape);
  const core::tensor_handle lo1 = reshaped(lo1_given, joining_shape);
  const core::tensor_handle up1 = reshaped(up1_given, joining_shape);
  if (!set(lo1) || !set(up1)) return false;

  const core::element_type divisor_type = core::tensor_handle_element_type(lo1);
  const core::tensor_handle zero = element_type_zero_scalar(divisor_type);
  const core::tensor_handle max = graph::element_type_max_value_tensor(divisor_type);
  if (!set(zero) || !set(max)) return false;
  const core::tensor_handle unknown =
      logical_or_of_boolean_tensors(host_equal_mask(up0, max), host_equal_mask(up1, max));
  const core::tensor_handle positive = host_less_mask(zero, up1);
  const core::tensor_handle negative = host_less_mask(lo1, zero);
  if (!set(unknown) || !set(positive) || !set(negative)) return false;
  const core::tensor_handle crossing = host_logical_and(negative, positive);
  if (!set(crossing)) return false;

  const core::element_type output_type = core::tensor_handle_element_type(outputs[0]);
  const core::tensor_handle output_zero = element_type_zero_scalar(output_type);
  if (!set(output_zero)) return false;
  const bool integral = !core::element_type_is_real(divisor_type);
  if (!is_upper) {
    const core::tensor_handle value1 = host_select(positive, lo0, up0);
    const core::tensor_handle value2 = reshaped(host_select(positive, up1, lo1), divisor_shape);
    if (!set(value1) || !set(value2)) return false;
    // A chosen integer divisor of 0 (both divisor bounds 0 there) leaves the bound unknown instead
    // of raising out of a bound query.
    if (integral && tensor_has_zero_value(value2)) return false;
    if (!node.evaluate_on_host(outputs, {value1, value2})) return false;
    const core::tensor_handle low = graph::element_type_min_value_tensor(output_type);
    if (!set(low)) return false;
    const core::tensor_handle widened = host_select(crossing, low, outputs[0]);
    const core::tensor_handle result = host_select(unknown, output_zero, widened);
    if (!set(result)) return false;
    core::tensor_handle_copy_into(result, outputs[0]);
    return true;
  }
  const core::tensor_handle value1 = host_select(positive, up0, lo0);
  const core::tensor_handle chosen = host_select(positive, lo1, up1);
  if (!set(value1) || !set(chosen)) return false;
  const core::tensor_handle zero_divisor = host_equal_mask(chosen, zero);
  const core::tensor_handle value2 =
      reshaped(host_select(zero_divisor, one_scalar(divisor_type), chosen), divisor_shape);
  if (!set(value2)) return false;
  if (!node.evaluate_on_host(outputs, {value1, value2})) return false;
  const core::tensor_handle high = graph::element_type_max_value_tensor(output_type);
  if (!set(high)) return false;
  const core::tensor_handle result =
      host_select(unknown, high, host_select(crossing, high, host_select(zero_divisor, high, outputs[0])));
  if (!set(result)) return false;
  core::tensor_handle_copy_into(result, outputs[0]);
  return true;
}

}  // namespace inferium::ops
