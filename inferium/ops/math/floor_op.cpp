/*
 * Evaluates floor on host tensors in two stages: a block copy is tried first, and what it does not
 * take goes to the shared element-wise evaluation.
 */
#include "inferium/ops/math/floor_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/integer_copy_kernel.hpp"

namespace inferium::ops {

bool floor_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, unary_kit_detail::output_count_message);
  INFERIUM_CHECK(inputs.size() == 1, unary_kit_detail::input_count_message);
  core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  // The output already has its shape here, before elements are written. False leads on to the base
  // class evaluation.
  if (integer_copy_kernel(type, inputs[0], outputs[0], core::tensor_handle_element_count(inputs[0])))
    return true;
  return element_wise_unary_op::evaluate_on_host(outputs, inputs);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(floor_op, inferium::ops::floor_op)
