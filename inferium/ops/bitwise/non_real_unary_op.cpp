/*
 * A one-input node that passes its input's element type and partial shape on to its single output,
 * after refusing static real types.
 */
#include "inferium/ops/bitwise/non_real_unary_op.hpp"

#include "inferium/ops/bitwise/broadcast_op_base4.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

non_real_unary_op::non_real_unary_op(const graph::output_port& input)
    : op_base(graph::output_port_list{input}) {
  run_validation();
}

void non_real_unary_op::validate_node() {
  set_output_count(1);
  const core::element_type t = input_element_type(0);
  // A dynamic type passes and is handed on as dynamic.
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_static(t) || !core::element_type_is_real(t),
                      non_real_type_message, t);
  set_output_type(0, t, input_partial_shape(0));
}

// The copy goes through the validating constructor, so the type check runs again on the new input.
graph::node_ptr non_real_unary_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_non_real_unary_op(inputs.at(0));
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(non_real_unary_op, inferium::ops::non_real_unary_op)
