/*
 * Implements the two-input resize node, whose constructor stores the attributes, marks the
 * target-shape input and validates. Validation checks the inputs and derives the output shape,
 * while cloning packs the members into a record and goes through the same constructor.
 */
#include "inferium/ops/resize/resize_op_1.hpp"

#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/resize/resize_shape_inference.hpp"

namespace inferium::ops {

resize_op_1::resize_op_1(const graph::output_port& data, const graph::output_port& target_shape,
                         const resize_op_1_attributes& attributes)
    : op_base({data, target_shape}),
      axes_(attributes.axes),
      mode_text_(attributes.mode_text),
      corner_aligned_(attributes.corner_aligned),
      antialias_(attributes.antialias),
      padding_begin_(attributes.padding_begin),
      padding_end_(attributes.padding_end) {
  // Only this constructor adds the marker; a clone receives it as well because it is built here,
  // on its own input port.
  graph::add_input_marker_attribute(input_port(1));
  run_validation();
}

resize_op_1_attributes resize_op_1::attributes() const {
  // The braces fill the record by position, so the order must follow its fields: swapping the two
  // booleans or the two padding lists would still compile.
  return {axes_, mode_text_, corner_aligned_, antialias_, padding_begin_, padding_end_};
}

void resize_op_1::validate_node() {
  // The count is settled first because the lines below read ports 0 and 1.
  INFERIUM_NODE_CHECK(*this, input_count() == 2, "The resize takes data and a target shape, not ",
                      input_count(), " inputs");
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(1)),
                      "The resize target shape must be of an integer type, not ", input_element_type(1));
  set_input_flag_a(1, true);
  std::vector<core::partial_shape> shapes{input_partial_shape(0), input_partial_shape(1)};
  // Of the attributes only the axes reach the inference, and the accessor passed along is empty,
  // so it supplies no tensor values.
  const std::vector<core::partial_shape> out =
      resize_op_1_shape_infer(*this, axes_, shapes, empty_tensor_accessor());
  set_output_type(0, input_element_type(0), out.at(0));
}

bool resize_op_1::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr resize_op_1::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_resize_op_1(inputs.at(0), inputs.at(1), attributes());
}

std::shared_ptr<resize_op_1> make_resize_op_1(const graph::output_port& data,
                                              const graph::output_port& target_shape,
                                              const resize_op_1_attributes& attributes) {
  return std::make_shared<resize_op_1>(data, target_shape, attributes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(resize_op_1, inferium::ops::resize_op_1)
