/*
 * Validates, copies and evaluates the clamp operation. The bounds stay doubles in the node and are
 * converted to the element type only during evaluation, so validation checks their order as
 * doubles and evaluation checks again that the converted range is not empty. Element types outside
 * clamp_types are handed to the promoted evaluation, and the rest run the typed kernel directly.
 */
#include "inferium/ops/activation/clamp_op.hpp"

#include <cmath>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/message_writers.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/clamp_kernel.hpp"

INFERIUM_OP_DEFAULT_FACTORY(clamp_op, inferium::ops::clamp_op)

namespace inferium::ops {

namespace {

constexpr const char* type_text = "clamp needs real or integral data, not ";
constexpr const char* nan_text = "clamp bounds must be numbers: min ";
constexpr const char* range_text = "clamp max must not be below min: min ";
constexpr const char* range_middle = ", max ";
constexpr const char* empty_range_text = "no value of the element type lies in the clamp range: min ";
constexpr const char* empty_range_type = ", type ";
constexpr const char* output_count_text = "clamp evaluates into exactly 1 output tensor, not ";
constexpr const char* input_count_text = "clamp evaluates exactly 1 input tensor, not ";

}  // namespace

clamp_op::clamp_op(const graph::output_port& input, double min, double max)
    : unary_op_base(input), min_(min), max_(max) {
  // Runs after the initialisers because validate_node reads min_ and max_.
  run_validation();
}

void clamp_op::validate_node() {
  const core::element_type t = input_element_type(0);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(t) || core::element_type_is_real(t),
                      type_text, core::element_type_name(t));
  // Must come before the order test: any comparison with NaN is false, so a NaN bound would slip
  // past max_ < min_.
  INFERIUM_NODE_CHECK(*this, !std::isnan(min_) && !std::isnan(max_), nan_text, min_, range_middle, max_);
  // Equal bounds pass, and every element then becomes that one value. The message is built only on
  // this failing path, where the check inside cannot succeed.
  if (max_ < min_) {
    std::ostringstream out;
    stream_text_double_text_double(out, range_text, min_, range_middle, max_);
    INFERIUM_NODE_CHECK(*this, max_ >= min_, out.str());
  }
  set_output_type(0, t, input_partial_shape(0));
}

bool clamp_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr clamp_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // Copying goes through the validating constructor, so the new input's element type is checked
  // again.
  return make_clamp_op(inputs.at(0), min_, max_);
}

bool clamp_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_text, outputs.size());
  INFERIUM_CHECK(inputs.size() == 1, input_count_text, inputs.size());
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // Leaves before the output is touched, so shaping the output is up to the promoted path, and its
  // result is returned as it stands.
  if (!clamp_types::contains(type)) return evaluate_with_promoted_types(*this, outputs, inputs);
  // The output is shaped before its data pointer is fetched below, since the kernel writes n
  // elements there.
  core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
  const std::uint64_t n = core::tensor_handle_element_count(inputs[0]);
  core::dispatch_element_type<clamp_types>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    // Ordered doubles can still leave nothing for an integer type: 0.2 to 0.8 passes validation,
    // yet no i32 value lies between them, so the converted hi falls below lo and the check fails
    // before any element is written.
    const clamp_bounds<T> bounds = clamp_bounds_of<T>(min_, max_);
    INFERIUM_CHECK(!(bounds.hi < bounds.lo), empty_range_text, min_, range_middle, max_, empty_range_type,
                   core::element_type_name(type));
    clamp_kernel<T>(static_cast<const T*>(core::tensor_handle_data(inputs[0], type)),
                    static_cast<T*>(core::tensor_handle_data(outputs[0], type)), n, bounds.lo, bounds.hi);
  });
  return true;
}

std::shared_ptr<clamp_op> make_clamp_op(const graph::output_port& input, double min, double max) {
  return std::make_shared<clamp_op>(input, min, max);
}

}  // namespace inferium::ops
