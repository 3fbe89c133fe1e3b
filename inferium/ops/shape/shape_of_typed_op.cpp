/*
 * Builds, validates and clones the node that yields its input's shape as i32 or i64 values;
 * evaluation, bounds and folding come from the base class.
 */
#include "inferium/ops/shape/shape_of_typed_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

shape_of_typed_op::shape_of_typed_op(const graph::output_port& data, core::element_type output_element_type)
    : shape_of_op_base(data), output_element_type_(output_element_type) {
  // Validation reads output_element_type_, so it runs after the initializer list has stored it.
  run_validation();
}

void shape_of_typed_op::validate_node() {
  // A default-built node still holds element_type_undefined and fails here until its attribute is
  // set. The check comes before set_shape_output, so no other type is passed on to the output.
  INFERIUM_NODE_CHECK(
      *this, output_element_type_ == core::element_type_i32 || output_element_type_ == core::element_type_i64,
      "the output element type of a shape must be i32 or i64, not ", output_element_type_);
  set_shape_output(output_element_type_);
}

bool shape_of_typed_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr shape_of_typed_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_shape_of_typed_op(inputs.at(0), output_element_type_);
}

std::shared_ptr<shape_of_typed_op> make_shape_of_typed_op(const graph::output_port& data,
                                                          core::element_type output_element_type) {
  return std::make_shared<shape_of_typed_op>(data, output_element_type);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(shape_of_typed_op, inferium::ops::shape_of_typed_op)
