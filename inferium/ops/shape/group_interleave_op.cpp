#include "inferium/ops/shape/group_interleave_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/reshuffle_copy.hpp"

namespace inferium::ops {

namespace {

constexpr const char* shape_count_message = "Group interleaving takes one input shape, not ";
constexpr const char* group_message = "The group count must be at least 1, not ";
constexpr const char* scalar_message = "Group interleaving needs an input of rank 1 or more";
constexpr const char* multiple_message = "The axis length is not a multiple of the group count: ";
constexpr const char* tensor_count_message =
    "Group interleaving evaluates one input tensor into one output tensor";
constexpr const char* output_type_message =
    "The group interleaving output must have the input's element type";

}  // namespace

group_interleave_op::group_interleave_op(const graph::output_port& data, std::int64_t axis,
                                         std::int64_t group)
    : op_base({data}), axis_(axis), group_(group) {
  run_validation();
}

std::vector<core::partial_shape> group_interleave_shape_infer(
    const group_interleave_op& node, const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 1, shape_count_message, shapes.size());
  INFERIUM_NODE_CHECK(node, node.group() >= 1, group_message, node.group());
  core::partial_shape result = shapes[0];
  if (!core::partial_shape_rank_is_static(result)) return {result};
  INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(result) >= 1, scalar_message);
  const std::int64_t axis =
      graph::normalize_axis_checked(node.axis(), core::partial_shape_rank(result), &node);
  const core::dimension d = core::partial_shape_at(result, axis);
  if (core::dimension_is_static(d)) {
    INFERIUM_NODE_CHECK(node, core::dimension_length(d) % node.group() == 0, multiple_message,
                        core::dimension_length(d), " and ", node.group());
  }
  // Same interval, no symbol: the positions are rearranged.
  core::partial_shape_at_mutable(result, axis) =
      core::dimension_from_bounds(core::dimension_min_length(d), core::dimension_max_length(d));
  return {result};
}

void group_interleave_op::validate_node() {
  const std::vector<core::partial_shape> shapes =
      group_interleave_shape_infer(*this, graph::node_input_partial_shapes(*this));
  set_output_type(0, input_element_type(0), shapes[0]);
}

bool group_interleave_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr group_interleave_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_group_interleave_op(inputs.at(0), axis_, group_);
}

bool group_interleave_op::evaluate_on_host(graph::tensor_list& outputs,
                                           const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(inputs.size() == 1, tensor_count_message);
  INFERIUM_CHECK(outputs.size() == 1, tensor_count_message);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (core::element_type_bit_width(type) % 8 != 0 || type == core::element_type_string) return false;
  const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
  INFERIUM_NODE_CHECK(*this, group_ >= 1, group_message, group_);
  INFERIUM_NODE_CHECK(*this, !shape.empty(), scalar_message);
  const std::int64_t axis = graph::normalize_axis_checked(
      axis_, core::dimension_from_length(static_cast<std::int64_t>(shape.size())), this);
  // A length that was dynamic at validation is checked here, so that every output element is written.
  INFERIUM_NODE_CHECK(*this, shape[axis] % static_cast<std::uint64_t>(group_) == 0, multiple_message,
                      shape[axis], " and ", group_);
  core::tensor_handle_set_shape(outputs[0], shape);
  INFERIUM_CHECK(core::tensor_handle_element_type(outputs[0]) == type, output_type_message);
  channel_shuffle_copy(core::tensor_handle_data(inputs[0]), core::tensor_handle_data(outputs[0]), shape,
                       core::element_type_byte_size(type), axis, static_cast<std::uint64_t>(group_));
  return true;
}

std::shared_ptr<group_interleave_op> make_group_interleave_op(const graph::output_port& data,
                                                              std::int64_t axis, std::int64_t group) {
  return std::make_shared<group_interleave_op>(data, axis, group);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(group_interleave_op, inferium::ops::group_interleave_op)
