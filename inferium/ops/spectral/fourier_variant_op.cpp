/*
 * Builds and copies the graph node of a transform that adds nothing to the family's own validation
 * and shape rule. The constructors hand the inputs to the base and then validate, the make
 * functions wrap them in shared pointers, and clone_on_inputs goes back through the make
 * functions, so a copy is validated afresh on its new inputs.
 */
#include "inferium/ops/spectral/fourier_variant_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

fourier_variant_op::fourier_variant_op(const graph::output_port& data, const graph::output_port& axes)
    : axis_transform_op_base(data, axes) {
  // Validation has to start here: while the base constructor runs, a virtual call cannot reach
  // this class's validate_node.
  run_validation();
}

fourier_variant_op::fourier_variant_op(const graph::output_port& data, const graph::output_port& axes,
                                       const graph::output_port& sizes)
    : axis_transform_op_base(data, axes, sizes) {
  run_validation();
}

graph::node_ptr fourier_variant_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() == 2) return make_fourier_variant_op(inputs[0], inputs[1]);
  // Reached when the count is not two; it guards the read of inputs[2] below.
  INFERIUM_NODE_CHECK(*this, inputs.size() == 3, "A transform copies onto two or three inputs, not ",
                      inputs.size());
  return make_fourier_variant_op(inputs[0], inputs[1], inputs[2]);
}

std::shared_ptr<fourier_variant_op> make_fourier_variant_op(const graph::output_port& data,
                                                            const graph::output_port& axes) {
  return std::make_shared<fourier_variant_op>(data, axes);
}

std::shared_ptr<fourier_variant_op> make_fourier_variant_op(const graph::output_port& data,
                                                            const graph::output_port& axes,
                                                            const graph::output_port& sizes) {
  return std::make_shared<fourier_variant_op>(data, axes, sizes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(fourier_variant_op, inferium::ops::fourier_variant_op)
