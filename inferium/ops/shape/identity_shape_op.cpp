#include "inferium/ops/shape/identity_shape_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

identity_shape_op::identity_shape_op(const graph::output_port& data)
    : op_base(graph::output_port_list{data}) {
  run_validation();
}

void identity_shape_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 1, "The node takes exactly one input, not ", input_count());
  if (output_count() != 1) set_output_count(1);
  set_output_type(0, input_element_type(0), input_partial_shape(0));
}

graph::node_ptr identity_shape_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  INFERIUM_CHECK(!inputs.empty(), "The node is copied onto one input, not none");
  return std::make_shared<identity_shape_op>(inputs[0]);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(identity_shape_op, inferium::ops::identity_shape_op)
