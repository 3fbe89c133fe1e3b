/*
 * Runs the shared shape rule and byte copy with one extra input, the flag stored in the node. The
 * flag is set at construction, shown to attribute visitors, handed to copies and passed to the
 * rule in both validation and evaluation. It matters while dimensions are still uncertain and has
 * no effect on the shapes of real tensors.
 */
#include "inferium/ops/shape/length_one_axis_removal_op_v2.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/shape/length_one_axis_removal_shape.hpp"

namespace inferium::ops {

length_one_axis_removal_op_v2::length_one_axis_removal_op_v2(const graph::output_port& data,
                                                             bool allow_axis_skip)
    : optional_axes_op_base(data), allow_axis_skip_(allow_axis_skip) {
  // The flag is initialized before this body runs, which validation needs because validate_node
  // reads it.
  run_validation();
}

length_one_axis_removal_op_v2::length_one_axis_removal_op_v2(const graph::output_port& data,
                                                             const graph::output_port& axes,
                                                             bool allow_axis_skip)
    : optional_axes_op_base(data, axes), allow_axis_skip_(allow_axis_skip) {
  run_validation();
}

void length_one_axis_removal_op_v2::validate_node() {
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  // Data {1..5,3} with a constant axes list [0] gets a dynamic rank when the flag is set and {3}
  // when it is not.
  set_output_type(
      0, input_element_type(0),
      infer_length_one_axis_removal_shape_v2(*this, shapes, empty_tensor_accessor(), allow_axis_skip_)[0]);
}

bool length_one_axis_removal_op_v2::visit_attributes(core::attribute_visitor& visitor) {
  // The visitor works from the attribute_fields tuple, so a new attribute has to be added there to
  // be visited.
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr length_one_axis_removal_op_v2::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The flag must be passed on explicitly: the factory's default is false, and a copy made without
  // it could infer another shape.
  if (inputs.size() == 1) return make_length_one_axis_removal_op_v2(inputs[0], allow_axis_skip_);
  if (inputs.size() == 2) return make_length_one_axis_removal_op_v2(inputs[0], inputs[1], allow_axis_skip_);
  INFERIUM_THROW("axis removal is copied onto one or two inputs, not ", inputs.size());
}

bool length_one_axis_removal_op_v2::evaluate_on_host(graph::tensor_list& outputs,
                                                     const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "axis removal writes one output tensor, not ", outputs.size());
  const vector_tensor_accessor accessor(inputs);
  // Tensor shapes have only single-valued dimensions, so the rule's uncertain-axis test cannot
  // fire here and either flag value gives the same result.
  const core::partial_shape shape = infer_length_one_axis_removal_shape_v2(
      *this, tensor_shapes_as_partial_shapes(inputs), accessor, allow_axis_skip_)[0];
  return write_length_one_axis_removal_output(outputs, inputs, shape);
}

std::shared_ptr<length_one_axis_removal_op_v2> make_length_one_axis_removal_op_v2(
    const graph::output_port& data, bool allow_axis_skip) {
  return std::make_shared<length_one_axis_removal_op_v2>(data, allow_axis_skip);
}

std::shared_ptr<length_one_axis_removal_op_v2> make_length_one_axis_removal_op_v2(
    const graph::output_port& data, const graph::output_port& axes, bool allow_axis_skip) {
  return std::make_shared<length_one_axis_removal_op_v2>(data, axes, allow_axis_skip);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(length_one_axis_removal_op_v2, inferium::ops::length_one_axis_removal_op_v2)
