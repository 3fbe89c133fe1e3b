#include "inferium/ops/arithmetic/division_op.hpp"

#include "inferium/ops/attribute_visiting.hpp"
#include "inferium/ops/element_wise_evaluation.hpp"
#include "inferium/ops/op_registration.hpp"
#include "inferium/ops/promoted_evaluation.hpp"

namespace inferium::ops {

namespace {
// Attribute name of the rounding flag (11 characters).
constexpr const char* floor_division_name = "floor_round";
}  // namespace

bool division_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_broadcast_spec_attribute(visitor, spec_);
  visit_bool_attribute(visitor, floor_division_name, floor_division_);
  return true;
}

namespace {

constexpr const char* division_by_zero_message = "Integer division by zero";

struct floor_functor {
  template <typename T>
  T operator()(T x, T y) const {
    return floor_quotient(x, y);
  }
};

struct truncating_functor {
  template <typename T>
  T operator()(T x, T y) const {
    return truncating_quotient(x, y);
  }
};

struct unsigned_functor {
  template <typename T>
  T operator()(T x, T y) const {
    if (y == 0) throw integer_division_by_zero();
    return x / y;
  }
};

struct float_functor {
  float operator()(float x, float y) const { return x / y; }
};

template <typename T>
void evaluate_signed(bool floor, const graph::tensor_list& inputs, const core::tensor_handle& output,
                     core::element_type type, const core::broadcast_spec& spec) {
  if (floor) {
    evaluate_binary_typed<T, T>(inputs, output, type, type, spec, floor_functor{});
  } else {
    evaluate_binary_typed<T, T>(inputs, output, type, type, spec, truncating_functor{});
  }
}

}  // namespace

integer_division_by_zero::integer_division_by_zero() : std::domain_error(division_by_zero_message) {}

division_op::division_op(const graph::output_port& dividend, const graph::output_port& divisor,
                         const core::broadcast_spec& spec)
    : division_op(dividend, divisor, true, spec) {}

division_op::division_op(const graph::output_port& dividend, const graph::output_port& divisor,
                         bool floor_division, const core::broadcast_spec& spec)
    : arithmetic_binary_op_base(dividend, divisor, spec), floor_division_(floor_division) {
  run_validation();
}

graph::node_ptr division_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_division_op(inputs.at(0), inputs.at(1), floor_division_, get_broadcast_spec());
}

bool division_op::has_evaluate() const {
  switch (input_element_type(0).id()) {
    case core::element_code::bf16:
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

bool division_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  if (!prepare_binary_evaluation(*this, outputs, inputs)) return false;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  const core::broadcast_spec& spec = get_broadcast_spec();
  switch (type.id()) {
    case core::element_code::f32:
      evaluate_binary_typed<float, float>(inputs, outputs[0], type, type, spec, float_functor{});
      return true;
    case core::element_code::i32:
      evaluate_signed<std::int32_t>(floor_division_, inputs, outputs[0], type, spec);
      return true;
    case core::element_code::i64:
      evaluate_signed<std::int64_t>(floor_division_, inputs, outputs[0], type, spec);
      return true;
    case core::element_code::u32:
      evaluate_binary_typed<std::uint32_t, std::uint32_t>(inputs, outputs[0], type, type, spec,
                                                          unsigned_functor{});
      return true;
    case core::element_code::u64:
      evaluate_binary_typed<std::uint64_t, std::uint64_t>(inputs, outputs[0], type, type, spec,
                                                          unsigned_functor{});
      return true;
    default:
      return evaluate_with_promoted_types(*this, outputs, inputs);
  }
}

bool division_op::compute_lower_values(graph::tensor_list& outputs) const {
  return division_bounds_evaluate(*this, outputs, false);
}

bool division_op::compute_upper_values(graph::tensor_list& outputs) const {
  return division_bounds_evaluate(*this, outputs, true);
}

std::shared_ptr<division_op> make_division_op(const graph::output_port& dividend,
                                              const graph::output_port& divisor, bool floor_division,
                                              const core::broadcast_spec& spec) {
  return std::make_shared<division_op>(dividend, divisor, floor_division, spec);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(division_op, inferium::ops::division_op)
