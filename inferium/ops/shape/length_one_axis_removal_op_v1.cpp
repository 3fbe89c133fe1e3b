/*
 * Connects the first version of the node to the shape rule and the copy routine it shares with the
 * second version. Validation and host evaluation ask the same rule for the output shape and differ
 * in where axes values can come from: validation passes an accessor without tensors, evaluation
 * one over its input tensors. The constructors that take ports validate at once.
 */
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/shape/length_one_axis_removal_shape.hpp"

namespace inferium::ops {

length_one_axis_removal_op_v1::length_one_axis_removal_op_v1(const graph::output_port& data)
    : optional_axes_op_base(data) {
  // Called here and not in the base constructor, because a virtual call made while the base is
  // being built would not reach this class's validate_node.
  run_validation();
}

length_one_axis_removal_op_v1::length_one_axis_removal_op_v1(const graph::output_port& data,
                                                             const graph::output_port& axes)
    : optional_axes_op_base(data, axes) {
  run_validation();
}

void length_one_axis_removal_op_v1::validate_node() {
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  set_output_type(0, input_element_type(0),
                  infer_length_one_axis_removal_shape_v1(*this, shapes, empty_tensor_accessor())[0]);
}

graph::node_ptr length_one_axis_removal_op_v1::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // Going through the factory validates the copy against its new inputs, so its output shape can
  // differ from this node's.
  if (inputs.size() == 1) return make_length_one_axis_removal_op_v1(inputs[0]);
  if (inputs.size() == 2) return make_length_one_axis_removal_op_v1(inputs[0], inputs[1]);
  INFERIUM_THROW("axis removal is copied onto one or two inputs, not ", inputs.size());
}

bool length_one_axis_removal_op_v1::evaluate_on_host(graph::tensor_list& outputs,
                                                     const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "axis removal writes one output tensor, not ", outputs.size());
  const vector_tensor_accessor accessor(inputs);
  // Data {1,3,1,2} with axes [0,-2] gives {3,2}: the axes normalize to 0 and 2, and both
  // dimensions are 1.
  const core::partial_shape shape =
      infer_length_one_axis_removal_shape_v1(*this, tensor_shapes_as_partial_shapes(inputs), accessor)[0];
  return write_length_one_axis_removal_output(outputs, inputs, shape);
}

std::shared_ptr<length_one_axis_removal_op_v1> make_length_one_axis_removal_op_v1(
    const graph::output_port& data) {
  return std::make_shared<length_one_axis_removal_op_v1>(data);
}

std::shared_ptr<length_one_axis_removal_op_v1> make_length_one_axis_removal_op_v1(
    const graph::output_port& data, const graph::output_port& axes) {
  return std::make_shared<length_one_axis_removal_op_v1>(data, axes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(length_one_axis_removal_op_v1, inferium::ops::length_one_axis_removal_op_v1)
