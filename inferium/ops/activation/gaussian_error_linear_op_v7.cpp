#include "inferium/ops/activation/gaussian_error_linear_op_v7.hpp"

#include "inferium/ops/activation/gaussian_error_linear_op_v2.hpp"
#include "inferium/ops/op_registration.hpp"

namespace inferium::ops {

gaussian_error_linear_op_v7::gaussian_error_linear_op_v7(const graph::output_port& input,
                                                         gaussian_error_linear_mode mode)
    : unary_op_base(input), mode_(mode) {
  run_validation();
}

void gaussian_error_linear_op_v7::validate_node() { gaussian_error_linear_validate(*this); }

void gaussian_error_linear_op_v7::visit_mode(core::attribute_visitor& visitor, const std::string& name,
                                             gaussian_error_linear_mode& field) {
  visit_enum_text_attribute(visitor, name, field, gaussian_error_linear_mode_table());
}

bool gaussian_error_linear_op_v7::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr gaussian_error_linear_op_v7::clone_on_inputs(const graph::output_port_list& inputs) const {
  gaussian_error_linear_check_copy_inputs(inputs);
  return make_gaussian_error_linear_op_v7(inputs[0], mode_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(gaussian_error_linear_op_v7, inferium::ops::gaussian_error_linear_op_v7)
