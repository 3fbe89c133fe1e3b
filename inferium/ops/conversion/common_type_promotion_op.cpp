/*
 * Picks one element type for two inputs and sets it on two outputs, each keeping its own input's
 * shape. The rule is a free function over a node: a chain of early returns in which later tests
 * rely on what earlier ones ruled out, so their order is part of the rule. The operation stores
 * the two flags and the wide-integer type, hands them to the rule at validation and passes them on
 * to clones and attribute visitors. No element is converted here.
 */
#include "inferium/ops/conversion/common_type_promotion_op.hpp"

#include <algorithm>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

constexpr const char* unsupported_message = "An input element type takes no part in type promotion";
constexpr const char* real_integer_message = "A real type too narrow for the integer type it meets";
constexpr const char* scalar_message = "The rank-0 input's type does not fit the other input's type";
constexpr const char* signedness_message = "A signed and an unsigned type without a safe common type";
constexpr const char* same_width_message = "Two different types of one width without a common type";

using C = core::element_code;
using supported_types = core::element_code_list<C::dynamic, C::boolean, C::bf16, C::f16, C::f32, C::f64,
                                                C::i4, C::i8, C::i16, C::i32, C::i64, C::u1, C::u4, C::u8,
                                                C::u16, C::u32, C::u64, C::f8e4m3, C::f8e5m2>;

std::uint64_t bits(core::element_type t) { return core::element_type_bit_width(t); }
bool real(core::element_type t) { return core::element_type_is_real(t); }
// Every real type counts as signed.
bool is_signed(core::element_type t) { return real(t) || core::element_type_is_signed(t); }

// The default branch stands for 64 alone: the one caller passes 4, 8, 16, 32 or 64, because it has
// already returned for unsigned types wider than 32 bits.
core::element_type signed_of_width(std::uint64_t w) {
  switch (w) {
    case 4:
      return core::element_type_i4;
    case 8:
      return core::element_type_i8;
    case 16:
      return core::element_type_i16;
    case 32:
      return core::element_type_i32;
    default:
      return core::element_type_i64;
  }
}

}  // namespace

core::element_type common_element_type(const graph::node_base& node, bool unsafe, bool scalar_aware,
                                       core::element_type wide_integer_type) {
  const core::element_type t0 = node.input_element_type(0);
  const core::element_type t1 = node.input_element_type(1);
  INFERIUM_NODE_CHECK(node, supported_types::contains(t0) && supported_types::contains(t1),
                      unsupported_message);
  // Dynamic wins over every other type, boolean included, and has to leave before the tests on
  // width and sign, which need a known type.
  if (t0 == core::element_type_dynamic || t1 == core::element_type_dynamic) return core::element_type_dynamic;
  if (t0 == t1) return t0;
  if (t0 == core::element_type_boolean) return t1;
  if (t1 == core::element_type_boolean) return t0;
  // A real type beats an integer whatever the ranks, since this comes before the scalar rule.
  // Without the unsafe flag it must be at least twice as wide: i16 with f32 passes (32 >= 32), i32
  // with f32 fails (32 < 64), and a 64-bit integer fails with every supported real type.
  if (real(t0) != real(t1)) {
    const core::element_type f = real(t0) ? t0 : t1;
    const core::element_type i = real(t0) ? t1 : t0;
    if (unsafe) return f;
    INFERIUM_NODE_CHECK(node, bits(f) >= 2 * bits(i), real_integer_message);
    return f;
  }
  // From here both types are real or both are integers. An unknown rank leaves the answer dynamic,
  // because that input may turn out to have rank 0. Two rank-0 inputs, or none, fall through to
  // the general rules.
  if (scalar_aware) {
    const core::partial_shape& s0 = node.input_partial_shape(0);
    const core::partial_shape& s1 = node.input_partial_shape(1);
    if (!core::partial_shape_rank_is_static(s0) || !core::partial_shape_rank_is_static(s1))
      return core::element_type_dynamic;
    const bool scalar0 = core::partial_shape_static_rank(s0) == 0;
    const bool scalar1 = core::partial_shape_static_rank(s1) == 0;
    if (scalar0 != scalar1) {
      const core::element_type s = scalar0 ? t0 : t1;
      const core::element_type t = scalar0 ? t1 : t0;
      // Under the unsafe flag the rank-0 input yields even when its type is the wider one: an f64
      // scalar beside an f32 tensor gives f32.
      if (unsafe) return t;
      if (is_signed(s) == is_signed(t) && bits(t) >= bits(s)) return t;
      INFERIUM_NODE_CHECK(node, is_signed(t) && !is_signed(s) && bits(s) <= 2 * bits(t), scalar_message);
      return t;
    }
  }
  // Only integers can differ here, as real types count as signed and mixed kinds have returned.
  if (is_signed(t0) != is_signed(t1)) {
    const std::uint64_t u = is_signed(t0) ? bits(t1) : bits(t0);
    const std::uint64_t s = is_signed(t0) ? bits(t0) : bits(t1);
    // A 64-bit unsigned type would need a signed type of 128 bits, which the supported list lacks,
    // so the caller's wide type is the answer.
    if (u > 32) {
      INFERIUM_NODE_CHECK(node, unsafe, signedness_message);
      return wide_integer_type;
    }
    INFERIUM_NODE_CHECK(node, unsafe || 2 * u <= s, signedness_message);
    // Twice the unsigned width holds all its values in a signed type. u8 with i16 gives max(16,
    // 16), so i16, in either mode; u8 with i8 gives max(16, 8), so i16, but only under the unsafe
    // flag.
    return signed_of_width(std::max(2 * u, s));
  }
  // Past this line only real types remain: two integers of one width and one signedness are the
  // same type and returned at the equality test.
  if (bits(t0) != bits(t1)) return bits(t0) >= bits(t1) ? t0 : t1;
  const bool f8_pair = (t0 == core::element_type_f8e4m3 || t0 == core::element_type_f8e5m2) &&
                       (t1 == core::element_type_f8e4m3 || t1 == core::element_type_f8e5m2);
  const bool half_pair = (t0 == core::element_type_bf16 || t0 == core::element_type_f16) &&
                         (t1 == core::element_type_bf16 || t1 == core::element_type_f16);
  INFERIUM_NODE_CHECK(node, unsafe && (f8_pair || half_pair), same_width_message);
  // Neither type of a pair can hold all values of the other, so the result is the next wider
  // format, which holds both.
  return f8_pair ? core::element_type_f16 : core::element_type_f32;
}

common_type_promotion_op::common_type_promotion_op(const graph::output_port& first,
                                                   const graph::output_port& second, bool unsafe,
                                                   bool scalar_aware, core::element_type wide_integer_type)
    : op_base(graph::output_port_list{first, second}, 2),
      unsafe_(unsafe),
      scalar_aware_(scalar_aware),
      wide_type_(wide_integer_type) {
  // Runs after the initialisers because validation reads the flags and the wide type.
  run_validation();
}

void common_type_promotion_op::validate_node() {
  const core::element_type t = common_element_type(*this, unsafe_, scalar_aware_, wide_type_);
  set_output_type(0, t, input_partial_shape(0));
  set_output_type(1, t, input_partial_shape(1));
}

graph::node_ptr common_type_promotion_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<common_type_promotion_op>(inputs[0], inputs[1], unsafe_, scalar_aware_, wide_type_);
}

bool common_type_promotion_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(common_type_promotion_op, inferium::ops::common_type_promotion_op)
