// Value bounds of the quotient: the least and greatest of the four quotients of the dividend's and
// the divisor's bounds where the divisor's range keeps one sign. Where that range crosses zero or an
// input bound is unknown (the type's largest value), the result falls back to the widest interval of
// the output's type; so does an upper bound, and a real lower bound, over a divisor range that
// touches zero. All host work runs through temporary operations and the division's own evaluation.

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

// A scalar of an integer type holding `value`; empty for other types.
core::tensor_handle integer_scalar(core::element_type type, std::int64_t value) {
  core::tensor_handle t = core::tensor_handle_allocate(type, {}, core::make_default_allocator());
  void* data = core::tensor_handle_data(t);
  switch (type.id()) {
    case core::element_code::i8:
      *static_cast<std::int8_t*>(data) = static_cast<std::int8_t>(value);
      return t;
    case core::element_code::u8:
      *static_cast<std::uint8_t*>(data) = static_cast<std::uint8_t>(value);
      return t;
    case core::element_code::i16:
      *static_cast<std::int16_t*>(data) = static_cast<std::int16_t>(value);
      return t;
    case core::element_code::u16:
      *static_cast<std::uint16_t*>(data) = static_cast<std::uint16_t>(value);
      return t;
    case core::element_code::i32:
      *static_cast<std::int32_t*>(data) = static_cast<std::int32_t>(value);
      return t;
    case core::element_code::u32:
      *static_cast<std::uint32_t*>(data) = static_cast<std::uint32_t>(value);
      return t;
    case core::element_code::i64:
      *static_cast<std::int64_t*>(data) = value;
      return t;
    case core::element_code::u64:
      *static_cast<std::uint64_t*>(data) = static_cast<std::uint64_t>(value);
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
  // divisor bounds take a shape that lines up so under the node's rule, and the divisors handed to
  // the division get their own shape back.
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
  const core::tensor_handle crossing = host_logical_and(host_less_mask(lo1, zero), host_less_mask(zero, up1));
  const core::tensor_handle lo_zero = host_equal_mask(lo1, zero);
  const core::tensor_handle up_zero = host_equal_mask(up1, zero);
  const core::tensor_handle touching = logical_or_of_boolean_tensors(lo_zero, up_zero);
  if (!set(unknown) || !set(crossing) || !set(lo_zero) || !set(up_zero) || !set(touching)) return false;

  // An integer division by 0 is an error, so an integer divisor bound of 0 stands for the nearest
  // value of the range that is not 0: 1 above it, -1 below it. A divisor known to be 0 leaves the
  // lower bound unknown instead of raising out of a bound query.
  const bool integral = !core::element_type_is_real(divisor_type);
  core::tensor_handle divisor_lo = lo1;
  core::tensor_handle divisor_up = up1;
  if (integral) {
    const core::tensor_handle one = integer_scalar(divisor_type, 1);
    const core::tensor_handle below =
        integer_scalar(divisor_type, core::element_type_is_signed(divisor_type) ? -1 : 1);
    if (!set(one) || !set(below)) return false;
    // up1 where lo1 is 0, else 1: a 0 there is a divisor known to be 0.
    const core::tensor_handle known_zero = host_select(lo_zero, up1, one);
    if (!set(known_zero)) return false;
    if (!is_upper && tensor_has_zero_value(known_zero)) return false;
    divisor_lo = host_select(lo_zero, one, lo1);
    divisor_up = host_select(up_zero, below, up1);
  }

  // Where the divisor keeps one sign, the quotient is monotonic in each operand (truncated and
  // floored integer quotients too), so its least and greatest values are among the four corner
  // quotients.
  const core::element_type output_type = core::tensor_handle_element_type(outputs[0]);
  core::tensor_handle extreme;
  for (const core::tensor_handle& dividend : {lo0, up0}) {
    for (const core::tensor_handle& divisor : {divisor_lo, divisor_up}) {
      const core::tensor_handle d = reshaped(divisor, divisor_shape);
      if (!set(d)) return false;
      graph::tensor_list quotient = {core::tensor_handle_allocate(
          output_type, core::tensor_handle_shape(outputs[0]), core::make_default_allocator())};
      if (!node.evaluate_on_host(quotient, {dividend, d})) return false;
      extreme = set(extreme) ? host_extreme(extreme, quotient[0], is_upper) : quotient[0];
      if (!set(extreme)) return false;
    }
  }
  // A divisor range that holds 0 and an unknown input leave the widest interval of the type; only a
  // lower bound over an integer divisor that merely touches 0 keeps its corners.
  const core::tensor_handle widest = is_upper ? graph::element_type_max_value_tensor(output_type)
                                              : graph::element_type_min_value_tensor(output_type);
  if (!set(widest)) return false;
  core::tensor_handle wide = logical_or_of_boolean_tensors(crossing, unknown);
  if (is_upper || !integral) wide = logical_or_of_boolean_tensors(wide, touching);
  const core::tensor_handle result = host_select(wide, widest, extreme);
  if (!set(result)) return false;
  core::tensor_handle_copy_into(result, outputs[0]);
  return true;
}

}  // namespace inferium::ops
