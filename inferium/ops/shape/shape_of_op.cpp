/*
 * Fixes the output element type of the shape-of node to i64 and leaves evaluation, bounds, symbols
 * and folding to the base class. Construction validates at once, and a copy is built through the
 * factory, so it is validated too.
 */
#include "inferium/ops/shape/shape_of_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

shape_of_op::shape_of_op(const graph::output_port& data) : shape_of_op_base(data) { run_validation(); }

void shape_of_op::validate_node() { set_shape_output(core::element_type_i64); }

graph::node_ptr shape_of_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  graph::node_ptr copy = make_shape_of_op(inputs.at(0));
  INFERIUM_CHECK(copy != nullptr, "copy of ", type_name(), " ", given_name(), " was not made");
  return copy;
}

std::shared_ptr<shape_of_op> make_shape_of_op(const graph::output_port& data) {
  return std::make_shared<shape_of_op>(data);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(shape_of_op, inferium::ops::shape_of_op)
