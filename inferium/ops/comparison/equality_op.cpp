#include "inferium/ops/comparison/equality_op.hpp"

#include "inferium/ops/comparison/less_op.hpp"
#include "inferium/ops/logical/logical_and_op.hpp"
#include "inferium/ops/op_registration.hpp"
#include "inferium/ops/promoted_evaluation.hpp"
#include "inferium/ops/reference/broadcast_binary_kernels.hpp"
#include "inferium/ops/reference/broadcast_boolean_kernels.hpp"

namespace inferium::ops {

namespace {

std::uint8_t equal_8bit(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint8_t>(a) == static_cast<std::uint8_t>(b) ? 1 : 0;
}
std::uint32_t equal_8bit_wide(std::uint32_t a, std::uint32_t b) { return equal_8bit(a, b); }
std::uint8_t equal_16bit(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint16_t>(a) == static_cast<std::uint16_t>(b) ? 1 : 0;
}
std::uint8_t equal_32bit(std::uint32_t a, std::uint32_t b) { return a == b ? 1 : 0; }
std::uint8_t equal_64bit(std::uint64_t a, std::uint64_t b) { return a == b ? 1 : 0; }

struct operands {
  const void* a;
  const void* b;
  std::uint8_t* out;
  const core::static_shape& shape_a;
  const core::static_shape& shape_b;
};

template <typename T>
void flat_equal(const operands& o) {
  const auto* a = static_cast<const T*>(o.a);
  const auto* b = static_cast<const T*>(o.b);
  const std::uint64_t count = shape_element_count(o.shape_a);
  for (std::uint64_t i = 0; i < count; ++i) o.out[i] = a[i] == b[i] ? 1 : 0;
}

// Two-, four- and eight-byte integers through the boolean kernels with a passed function.
template <typename T, typename P>
void equal_with_function(const operands& o, const core::broadcast_spec& spec, P f) {
  const auto* a = static_cast<const T*>(o.a);
  const auto* b = static_cast<const T*>(o.b);
  switch (spec.kind) {
    case core::broadcast_kind::none:
      flat_equal<T>(o);
      break;
    case core::broadcast_kind::right_aligned:
      numpy_broadcast_boolean_kernel(a, b, o.out, o.shape_a, o.shape_b, f);
      break;
    case core::broadcast_kind::axis_aligned:
      axis_broadcast_boolean_kernel(a, b, o.out, o.shape_a, o.shape_b, spec.axis, f);
      break;
  }
}

// 32- and 64-bit floats through the kernels with IEEE equality built in.
template <typename T>
void equal_floats(const operands& o, const core::broadcast_spec& spec) {
  const auto* a = static_cast<const T*>(o.a);
  const auto* b = static_cast<const T*>(o.b);
  switch (spec.kind) {
    case core::broadcast_kind::none:
      if constexpr (sizeof(T) == 4) {
        equal_f32_flat_kernel(a, b, o.out, shape_element_count(o.shape_a));
      } else {
        flat_equal<T>(o);
      }
      break;
    case core::broadcast_kind::right_aligned:
      numpy_broadcast_boolean_kernel(a, b, o.out, o.shape_a, o.shape_b);
      break;
    case core::broadcast_kind::axis_aligned:
      axis_broadcast_boolean_kernel(a, b, o.out, o.shape_a, o.shape_b, spec.axis);
      break;
  }
}

constexpr const char* output_count_message = "Exactly one output tensor is expected";

core::tensor_handle evaluate_boolean(const graph::node_base& op, const core::tensor_handle& x,
                                     const core::tensor_handle& y) {
  graph::tensor_list out{
      core::tensor_handle_allocate(core::element_type_boolean, {}, core::make_default_allocator())};
  if (!op.evaluate_on_host(out, {x, y})) return core::tensor_handle();
  return out[0];
}

bool all_set(std::initializer_list<const core::tensor_handle*> tensors) {
  for (const core::tensor_handle* t : tensors) {
    if (!core::handle_is_set(*t)) return false;
  }
  return true;
}

}  // namespace

core::tensor_handle logical_and_of_boolean_tensors(const core::tensor_handle& x,
                                                   const core::tensor_handle& y) {
  if (!core::handle_is_set(x) || !core::handle_is_set(y)) return core::tensor_handle();
  const logical_and_op op;
  return evaluate_boolean(op, x, y);
}

core::tensor_handle less_equal_of_tensors(const core::tensor_handle& x, const core::tensor_handle& y) {
  const less_op op;
  core::tensor_handle result = evaluate_boolean(op, y, x);
  if (!core::handle_is_set(result)) return result;
  auto* bytes = static_cast<std::uint8_t*>(core::tensor_handle_data(result, core::element_type_boolean));
  const std::uint64_t count = core::tensor_handle_element_count(result);
  for (std::uint64_t i = 0; i < count; ++i) bytes[i] = bytes[i] != 0 ? 0 : 1;
  return result;
}

void equality_evaluate_bytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                             const core::static_shape& shape_a, const core::static_shape& shape_b,
                             const core::broadcast_spec& spec) {
  switch (spec.kind) {
    case core::broadcast_kind::none:
      flat_equal<std::uint8_t>(operands{a, b, out, shape_a, shape_b});
      break;
    case core::broadcast_kind::right_aligned:
      numpy_broadcast_binary_kernel(a, b, out, shape_a, shape_b, equal_8bit_wide);
      break;
    case core::broadcast_kind::axis_aligned:
      axis_broadcast_binary_kernel(a, b, out, shape_a, shape_b, spec.axis, equal_8bit_wide);
      break;
  }
}

void equality_evaluate_boolean(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                               const core::static_shape& shape_a, const core::static_shape& shape_b,
                               const core::broadcast_spec& spec) {
  switch (spec.kind) {
    case core::broadcast_kind::none:
      flat_equal<std::uint8_t>(operands{a, b, out, shape_a, shape_b});
      break;
    case core::broadcast_kind::right_aligned:
      numpy_broadcast_boolean_kernel(a, b, out, shape_a, shape_b, equal_8bit);
      break;
    case core::broadcast_kind::axis_aligned:
      axis_broadcast_binary_kernel(a, b, out, shape_a, shape_b, spec.axis, equal_8bit_wide);
      break;
  }
}

bool equality_evaluate_by_type(core::element_type type, const core::tensor_handle& first,
                               const core::tensor_handle& second, const core::tensor_handle& output,
                               const core::broadcast_spec& spec) {
  switch (type.id()) {
    case core::element_code::f32:
    case core::element_code::f64:
    case core::element_code::i8:
    case core::element_code::i16:
    case core::element_code::i32:
    case core::element_code::i64:
    case core::element_code::u8:
    case core::element_code::u16:
    case core::element_code::u32:
    case core::element_code::u64:
      break;
    default:
      return false;
  }
  const operands o{core::tensor_handle_data(first, type), core::tensor_handle_data(second, type),
                   static_cast<std::uint8_t*>(core::tensor_handle_data(output, core::element_type_boolean)),
                   core::tensor_handle_shape(first), core::tensor_handle_shape(second)};
  if (core::tensor_handle_element_count(output) == 0) return true;
  switch (type.id()) {
    case core::element_code::f32:
      equal_floats<float>(o, spec);
      break;
    case core::element_code::f64:
      equal_floats<double>(o, spec);
      break;
    case core::element_code::i8:
    case core::element_code::u8:
      equality_evaluate_bytes(static_cast<const std::uint8_t*>(o.a), static_cast<const std::uint8_t*>(o.b),
                              o.out, o.shape_a, o.shape_b, spec);
      break;
    case core::element_code::i16:
    case core::element_code::u16:
      equal_with_function<std::uint16_t>(o, spec, equal_16bit);
      break;
    case core::element_code::i32:
    case core::element_code::u32:
      equal_with_function<std::uint32_t>(o, spec, equal_32bit);
      break;
    default:
      equal_with_function<std::uint64_t>(o, spec, equal_64bit);
      break;
  }
  return true;
}

equality_op::equality_op(const graph::output_port& first, const graph::output_port& second,
                         const core::broadcast_spec& spec)
    : comparison_binary_op_base(first, second, spec) {
  run_validation();
}

graph::node_ptr equality_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_equality_op_with_spec(inputs.at(0), inputs.at(1), get_broadcast_spec());
}

bool equality_op::has_evaluate() const {
  switch (input_element_type(0).id()) {
    case core::element_code::boolean:
    case core::element_code::bf16:
    case core::element_code::f16:
    case core::element_code::f32:
    case core::element_code::f64:
    case core::element_code::i8:
    case core::element_code::i16:
    case core::element_code::i32:
    case core::element_code::i64:
    case core::element_code::u8:
    case core::element_code::u16:
    case core::element_code::u32:
    case core::element_code::u64:
      return true;
    default:
      return false;
  }
}

bool equality_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  if (!prepare_binary_evaluation(*this, outputs, inputs)) return false;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  const core::broadcast_spec& spec = get_broadcast_spec();
  if (type == core::element_type_boolean) {
    if (core::tensor_handle_element_count(outputs[0]) == 0) return true;
    equality_evaluate_boolean(
        static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[0], type)),
        static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[1], type)),
        static_cast<std::uint8_t*>(core::tensor_handle_data(outputs[0], core::element_type_boolean)),
        core::tensor_handle_shape(inputs[0]), core::tensor_handle_shape(inputs[1]), spec);
    return true;
  }
  if (equality_evaluate_by_type(type, inputs[0], inputs[1], outputs[0], spec)) return true;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

bool equality_op::compute_lower_values(graph::tensor_list& outputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  const graph::tensor_descriptor& first = input_descriptor(0);
  const graph::tensor_descriptor& second = input_descriptor(1);
  const core::tensor_handle& l0 = first.lower_value();
  const core::tensor_handle& u0 = first.upper_value();
  const core::tensor_handle& l1 = second.lower_value();
  const core::tensor_handle& u1 = second.upper_value();
  if (!all_set({&l0, &u0, &l1, &u1})) return false;
  if (first.bounds_share_data() && second.bounds_share_data()) return evaluate_on_host(outputs, {u0, u1});
  // (l0 == u0) and (l0 == l1) and (l0 == u1): input 0 known exactly and equal to every value of
  // input 1's interval.
  const equality_op equal;
  core::tensor_handle result = evaluate_boolean(equal, l0, u0);
  result = logical_and_of_boolean_tensors(result, evaluate_boolean(equal, l0, l1));
  result = logical_and_of_boolean_tensors(result, evaluate_boolean(equal, l0, u1));
  if (!core::handle_is_set(result)) return false;
  outputs[0] = result;
  return true;
}

bool equality_op::compute_upper_values(graph::tensor_list& outputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  const graph::tensor_descriptor& first = input_descriptor(0);
  const graph::tensor_descriptor& second = input_descriptor(1);
  if (!all_set({&first.lower_value(), &first.upper_value(), &second.lower_value(), &second.upper_value()})) {
    return false;
  }
  core::tensor_handle result =
      logical_and_of_boolean_tensors(less_equal_of_tensors(first.lower_value(), second.upper_value()),
                                     less_equal_of_tensors(second.lower_value(), first.upper_value()));
  if (!core::handle_is_set(result)) return false;
  outputs[0] = result;
  return true;
}

std::shared_ptr<equality_op> make_equality_op_with_spec(const graph::output_port& first,
                                                        const graph::output_port& second,
                                                        const core::broadcast_spec& spec) {
  return std::make_shared<equality_op>(first, second, spec);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(equality_op, inferium::ops::equality_op)
