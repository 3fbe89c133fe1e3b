/*
 * Gives the data input the element type of a second input, which serves only as a type sample.
 * Validation combines the sample's type with the data's shape. Folding builds a temporary
 * conversion node and lets it do the work, so the conversion code exists once.
 */
#include "inferium/ops/conversion/element_type_conversion_like_op.hpp"

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/folding_marker.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

element_type_conversion_like_op::element_type_conversion_like_op(const graph::output_port& data,
                                                                 const graph::output_port& type_sample)
    : op_base(graph::output_port_list{data, type_sample}) {
  run_validation();
}

void element_type_conversion_like_op::validate_node() {
  // A sample whose type is still dynamic makes the output type dynamic too.
  set_output_type(0, input_element_type(1), input_partial_shape(0));
}

graph::node_ptr element_type_conversion_like_op::clone_on_inputs(
    const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<element_type_conversion_like_op>(inputs[0], inputs[1]);
}

bool element_type_conversion_like_op::can_fold_constants(const graph::output_port_list&) const {
  return !graph::is_constant_folding_disabled(this);
}

bool element_type_conversion_like_op::fold_constants(graph::output_port_list& outputs,
                                                     const graph::output_port_list& inputs) {
  // The size test guards the indexing of both inputs below.
  if (!can_fold_constants(inputs) || inputs.size() != 2) return false;
  // Only the data has to be a constant; the sample may be computed at run time, since just its
  // element type is used.
  const auto constant = graph::cast_to_constant(inputs[0].node_shared());
  if (!constant) return false;
  // The target type comes from the inputs passed in, not from the node's own connections.
  const auto conversion = make_element_type_conversion_op(inputs[0], inputs[1].element_type());
  return conversion->fold_constants(outputs, {constant->default_output_port()});
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(element_type_conversion_like_op, inferium::ops::element_type_conversion_like_op)
