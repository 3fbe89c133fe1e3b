/*
 * Builds, validates and copies a one-input node without attributes, leaving the type rule and the
 * input count check to helpers shared with the Gaussian error linear operation.
 */
#include "inferium/ops/activation/real_input_unary_op.hpp"

#include "inferium/ops/activation/gaussian_error_linear_op_v2.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

real_input_unary_op::real_input_unary_op(const graph::output_port& x) : unary_op_base(x) { run_validation(); }

void real_input_unary_op::validate_node() { gaussian_error_linear_validate(*this); }

graph::node_ptr real_input_unary_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  // Comes first because the next line indexes the list.
  gaussian_error_linear_check_copy_inputs(inputs);
  return make_real_input_unary_op(inputs[0]);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(real_input_unary_op, inferium::ops::real_input_unary_op)
