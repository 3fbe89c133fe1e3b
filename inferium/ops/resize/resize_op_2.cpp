/*
 * Implements the resize node whose second input holds either sizes or scales and whose third, the
 * axes, is optional. The base keeps the attributes, and this class adds validation and cloning,
 * both of which branch on the number of inputs.
 */
#include "inferium/ops/resize/resize_op_2.hpp"

#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/resize/resize_shape_inference.hpp"

namespace inferium::ops {

resize_op_2::resize_op_2(const graph::output_port& data, const graph::output_port& sizes_or_scales,
                         const resize_attributes& attributes)
    : resize_op_base(data, sizes_or_scales, attributes) {
  // This runs here and not in the base, because virtual calls made during a base constructor do
  // not reach this class's overrides.
  run_validation();
}

resize_op_2::resize_op_2(const graph::output_port& data, const graph::output_port& sizes_or_scales,
                         const graph::output_port& axes, const resize_attributes& attributes)
    : resize_op_base(data, sizes_or_scales, axes, attributes) {
  run_validation();
}

void resize_op_2::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 2 || input_count() == 3,
                      "The resize takes two or three inputs, not ", input_count());
  resize_check_data_element_type(*this);
  // The attribute, not the input itself, decides how input 1 is read, so it also picks the type
  // rule.
  if (attributes_.shape_calculation == resize_shape_calculation::scales) {
    resize_check_scales_element_type(*this, input_element_type(1));
  } else {
    resize_check_sizes_element_type(*this, input_element_type(1));
  }
  if (input_count() == 3) resize_check_axes_element_type(*this, input_element_type(2));
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < input_count(); ++i) shapes.push_back(input_partial_shape(i));
  // The inference takes these two lists as arguments; they are dropped on return, and only the
  // shape is kept.
  std::vector<std::int64_t> begin, end;
  const std::vector<core::partial_shape> out =
      resize_shape_infer_3(*this, shapes, begin, end, empty_tensor_accessor());
  set_output_type(0, input_element_type(0), out.at(0));
}

graph::node_ptr resize_op_2::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // A node without axes has no third input to read, so it needs the shorter constructor.
  if (inputs.size() == 2) return std::make_shared<resize_op_2>(inputs.at(0), inputs.at(1), attributes_);
  return std::make_shared<resize_op_2>(inputs.at(0), inputs.at(1), inputs.at(2), attributes_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(resize_op_2, inferium::ops::resize_op_2)
