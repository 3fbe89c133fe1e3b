/*
 * Evaluates equality on raw bytes or by element type, and derives bounds of the boolean result
 * from the value intervals of the two inputs. The bound methods chain small tensor helpers, each
 * of which returns an empty handle when it cannot run. The emptiness passes through the chain, so
 * one check at its end is enough, and the caller's output is replaced only after that check.
 */
#include "inferium/ops/comparison/equality_op.hpp"

#include "inferium/ops/comparison/less_op.hpp"
#include "inferium/ops/logical/logical_and_op.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/broadcast_binary_kernels.hpp"

namespace inferium::ops {

namespace {

// The kernel hands over operands widened to 32 bits; cutting them back to the low byte makes the
// way they were extended irrelevant. 0xFFFFFFFF and 0x000000FF both become 255 and compare equal.
std::uint32_t equal_8bit_wide(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint8_t>(a) == static_cast<std::uint8_t>(b) ? 1 : 0;
}

constexpr const char* output_count_message = "Exactly one output tensor is expected";

// Runs an operation into a newly allocated boolean tensor, so the operands stay untouched and the
// caller may change the result in place. A refused evaluation becomes an empty handle.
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

// Accepts empty handles so that calls can be nested without a check between them. The operation is
// built without inputs, since only its host evaluation is used.
core::tensor_handle logical_and_of_boolean_tensors(const core::tensor_handle& x,
                                                   const core::tensor_handle& y) {
  if (!core::handle_is_set(x) || !core::handle_is_set(y)) return core::tensor_handle();
  const logical_and_op op;
  return evaluate_boolean(op, x, y);
}

// The operands are swapped to get y < x, then each byte is inverted. For x = 3, y = 3 the
// comparison gives 0 and the result is 1; for x = 4, y = 3 it gives 1 and the result is 0.
core::tensor_handle less_equal_of_tensors(const core::tensor_handle& x, const core::tensor_handle& y) {
  const less_op op;
  core::tensor_handle result = evaluate_boolean(op, y, x);
  if (!core::handle_is_set(result)) return result;
  auto* bytes = static_cast<std::uint8_t*>(core::tensor_handle_data(result, core::element_type_boolean));
  const std::uint64_t count = core::tensor_handle_element_count(result);
  for (std::uint64_t i = 0; i < count; ++i) bytes[i] = bytes[i] != 0 ? 0 : 1;
  return result;
}

// Without broadcasting, the count comes from the first shape alone, so both operands must hold
// that many elements. Right-aligned, {1, 2, 3, 4, 5, 6} of shape [2, 3] against {1, 5, 3} of shape
// [3] gives {1, 0, 1, 0, 1, 0}.
void equality_evaluate_bytes(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                             const core::static_shape& shape_a, const core::static_shape& shape_b,
                             const core::broadcast_spec& spec) {
  switch (spec.kind) {
    case core::broadcast_kind::none: {
      const std::uint64_t count = shape_element_count(shape_a);
      for (std::uint64_t i = 0; i < count; ++i) out[i] = a[i] == b[i] ? 1 : 0;
      break;
    }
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
  equality_evaluate_bytes(a, b, out, shape_a, shape_b, spec);
}

// Booleans are turned away here and have their own byte routine above. A type that differs from
// the first tensor's is refused too, before anything is written.
bool equality_evaluate_by_type(core::element_type type, const core::tensor_handle& first,
                               const core::tensor_handle& second, const core::tensor_handle& output,
                               const core::broadcast_spec& spec) {
  if (type == core::element_type_boolean || core::tensor_handle_element_type(first) != type) return false;
  return evaluate_element_wise<equal_function>({first, second}, output, spec);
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
  // Bounds that share data mean exact values on both sides, so one ordinary evaluation gives the
  // answer.
  if (first.bounds_share_data() && second.bounds_share_data()) return evaluate_on_host(outputs, {u0, u1});
  // (l0 == u0) and (l0 == l1) and (l0 == u1): input 0 known exactly and equal to every value of
  // input 1's interval.
  const equality_op equal;
  // With input 0 fixed at 5, the interval [5, 5] passes all three tests and gives 1, while [5, 7]
  // fails 5 == 7 and gives 0. A 0 means not certain, rather than unequal.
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
  // Two intervals overlap when each starts no later than the other ends. [2, 5] and [4, 9] give 2
  // <= 9 and 4 <= 5, so 1; [2, 3] and [4, 9] fail 4 <= 3, so 0, and equality is ruled out.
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
