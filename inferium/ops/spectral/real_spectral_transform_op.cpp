/*
 * Builds, validates and copies the node of a transform from real data to a half spectrum of pairs.
 * The shape work is left to half_spectrum_shape_infer; this code checks the element types, passes
 * on the input shapes and stores the result as output 0. Construction ends with that validation,
 * and copies are built through the make functions, so they are validated against their new inputs.
 */
#include "inferium/ops/spectral/real_spectral_transform_op.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/spectral/half_spectrum_shape_infer.hpp"

namespace inferium::ops {

real_spectral_transform_op::real_spectral_transform_op(const graph::output_port& data,
                                                       const graph::output_port& axes)
    : axis_transform_op_base(data, axes) {
  run_validation();
}

real_spectral_transform_op::real_spectral_transform_op(const graph::output_port& data,
                                                       const graph::output_port& axes,
                                                       const graph::output_port& signal_sizes)
    : axis_transform_op_base(data, axes, signal_sizes) {
  run_validation();
}

void real_spectral_transform_op::validate_node() {
  // Checks the input count as well as the types, before anything is derived from the inputs.
  axis_transform_element_type_checks(*this);
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  // The rule returns exactly one shape, hence the [0]. For f32 data of shape [2, 8] and axes [1]
  // the output is f32 of shape [2, 5, 2].
  set_output_type(0, input_element_type(0),
                  half_spectrum_shape_infer(*this, shapes, empty_tensor_accessor())[0]);
}

graph::node_ptr real_spectral_transform_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() == 2) return make_real_spectral_transform_op(inputs[0], inputs[1]);
  // Stops a list of any other length before inputs[2] is read.
  INFERIUM_NODE_CHECK(*this, inputs.size() == 3,
                      "The real-input transform copies onto two or three inputs, not ", inputs.size());
  return make_real_spectral_transform_op(inputs[0], inputs[1], inputs[2]);
}

std::shared_ptr<real_spectral_transform_op> make_real_spectral_transform_op(const graph::output_port& data,
                                                                            const graph::output_port& axes) {
  return std::make_shared<real_spectral_transform_op>(data, axes);
}

std::shared_ptr<real_spectral_transform_op> make_real_spectral_transform_op(
    const graph::output_port& data, const graph::output_port& axes, const graph::output_port& signal_sizes) {
  return std::make_shared<real_spectral_transform_op>(data, axes, signal_sizes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(real_spectral_transform_op, inferium::ops::real_spectral_transform_op)
