#include "inferium/ops/gather/gather_along_axis_op.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

gather_along_axis_op::gather_along_axis_op(const graph::output_port& data, const graph::output_port& indices,
                                           std::int64_t axis)
    : op_base({data, indices}), axis_(axis) {
  run_validation();
}

std::vector<core::partial_shape> gather_along_axis_infer_shape(
    const gather_along_axis_op& node, const std::vector<core::partial_shape>& input_shapes) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 2, "gather along an axis takes two input shapes, not ",
                      input_shapes.size());
  const core::partial_shape& data = input_shapes[0];
  const core::partial_shape& indices = input_shapes[1];
  const bool indices_ranked = core::partial_shape_rank_is_static(indices);
  if (indices_ranked) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(indices) >= 1,
                        "the indices of a gather along an axis must have rank 1 or more");
  }
  if (!core::partial_shape_rank_is_static(data)) return {indices};
  core::partial_shape out = data;
  const std::size_t rank = core::partial_shape_static_rank(data);
  INFERIUM_NODE_CHECK(node, rank >= 1, "the data of a gather along an axis must have rank 1 or more");
  const std::int64_t axis = graph::normalize_axis_checked(node.axis(), core::partial_shape_rank(data), &node);
  if (indices_ranked) {
    const std::size_t indices_rank = core::partial_shape_static_rank(indices);
    INFERIUM_NODE_CHECK(node, indices_rank == rank,
                        "the data and indices of a gather along an axis must have ", "equal ranks, not ",
                        rank, " and ", indices_rank);
    core::partial_shape_at_mutable(out, axis) = core::partial_shape_at(indices, axis);
    INFERIUM_NODE_CHECK(node, core::partial_shape_merge_into(out, indices), "data shape ",
                        core::partial_shape_to_text(data), " and indices shape ",
                        core::partial_shape_to_text(indices), " do not agree off axis ", node.axis());
  } else {
    core::partial_shape_at_mutable(out, axis) = core::dimension();
  }
  return {out};
}

void gather_along_axis_op::validate_node() {
  const core::element_type index_type = input_element_type(1);
  INFERIUM_NODE_CHECK(*this, index_type == core::element_type_i32 || index_type == core::element_type_i64,
                      "the indices of a gather along an axis must be i32 or i64, not ", index_type);
  const std::vector<core::partial_shape> shapes =
      gather_along_axis_infer_shape(*this, {input_partial_shape(0), input_partial_shape(1)});
  set_output_type(0, input_element_type(0), shapes[0]);
}

bool gather_along_axis_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr gather_along_axis_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_gather_along_axis_op(inputs.at(0), inputs.at(1), axis_);
}

std::shared_ptr<gather_along_axis_op> make_gather_along_axis_op(const graph::output_port& data,
                                                                const graph::output_port& indices,
                                                                std::int64_t axis) {
  return std::make_shared<gather_along_axis_op>(data, indices, axis);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(gather_along_axis_op, inferium::ops::gather_along_axis_op)
