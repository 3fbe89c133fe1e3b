/*
 * Implements the attribute-free Gaussian error linear operation, along with the validation and
 * copy check that the version with a mode also calls. Construction and copying both end in the
 * shared validation, so a change to it affects both versions.
 */
#include "inferium/ops/activation/gaussian_error_linear_op_v2.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {
constexpr const char* real_input_message = "The Gaussian error linear activation takes real elements, not ";
constexpr const char* input_count_message =
    "The Gaussian error linear activation is copied onto exactly one input, not ";
}  // namespace

void gaussian_error_linear_validate(graph::node_base& node) {
  const core::element_type t = node.input_element_type(0);
  // A type not yet known passes and is forwarded as it is; only a known type that is not real,
  // such as i32, fails.
  INFERIUM_NODE_CHECK(node, !core::element_type_is_static(t) || core::element_type_is_real(t),
                      real_input_message, t);
  node.set_output_type(0, t, node.input_partial_shape(0));
}

void gaussian_error_linear_check_copy_inputs(const graph::output_port_list& inputs) {
  // Callers run this before they read inputs[0], which would be out of range for an empty list.
  if (inputs.size() != 1) INFERIUM_THROW(input_count_message, inputs.size());
}

gaussian_error_linear_op_v2::gaussian_error_linear_op_v2(const graph::output_port& input)
    : unary_op_base(input) {
  run_validation();
}

void gaussian_error_linear_op_v2::validate_node() { gaussian_error_linear_validate(*this); }

// Returning true with nothing visited reports success for an operation that has no attributes.
bool gaussian_error_linear_op_v2::visit_attributes(core::attribute_visitor&) { return true; }

graph::node_ptr gaussian_error_linear_op_v2::clone_on_inputs(const graph::output_port_list& inputs) const {
  gaussian_error_linear_check_copy_inputs(inputs);
  return make_gaussian_error_linear_op_v2(inputs[0]);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(gaussian_error_linear_op_v2, inferium::ops::gaussian_error_linear_op_v2)
