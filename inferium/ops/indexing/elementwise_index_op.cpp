#include "inferium/ops/indexing/elementwise_index_op.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {
const char* const input_roles[] = {"data", "boundaries"};
}  // namespace

elementwise_index_op::elementwise_index_op(const graph::output_port& data,
                                           const graph::output_port& boundaries,
                                           core::element_type output_type, bool flag)
    : op_base({data, boundaries}), output_type_(output_type), flag_(flag) {
  run_validation();
}

std::vector<core::partial_shape> elementwise_index_output_shapes(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, "the operation takes 2 inputs, not ", shapes.size());
  INFERIUM_NODE_CHECK(
      node, core::dimension_compatible(core::partial_shape_rank(shapes[1]), core::dimension_from_length(1)),
      "the boundaries must be 1-D, not ", shapes[1]);
  return {shapes[0]};
}

void elementwise_index_op::validate_node() {
  for (std::uint64_t i = 0; i < 2 && i < input_count(); ++i) {
    const core::element_type t = input_element_type(i);
    INFERIUM_NODE_CHECK(*this, core::element_type_is_real(t) || core::element_type_is_integral_number(t),
                        "the ", input_roles[i], " input must have a numeric type, not ", t);
  }
  INFERIUM_NODE_CHECK(*this, output_type_ == core::element_type_i32 || output_type_ == core::element_type_i64,
                      "the output type must be i32 or i64, not ", output_type_);
  const std::vector<core::partial_shape> out =
      elementwise_index_output_shapes(*this, graph::node_input_partial_shapes(*this));
  if (!core::partial_shape_is_static(input_partial_shape(0))) set_input_flag_a(0, true);
  set_output_type(0, output_type_, out[0]);
}

bool elementwise_index_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_element_type_attribute(visitor, "output_type", output_type_);
  visit_bool_attribute(visitor, "with_right_bound", flag_);
  return true;
}

graph::node_ptr elementwise_index_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_elementwise_index_op(inputs.at(0), inputs.at(1), output_type_, flag_);
}

std::shared_ptr<elementwise_index_op> make_elementwise_index_op(const graph::output_port& data,
                                                                const graph::output_port& boundaries,
                                                                core::element_type output_type, bool flag) {
  return std::make_shared<elementwise_index_op>(data, boundaries, output_type, flag);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(elementwise_index_op, inferium::ops::elementwise_index_op)
