#include "inferium/ops/indexing/last_axis_index_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_check_with_inputs.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

last_axis_index_op::last_axis_index_op(const graph::output_port& sorted, const graph::output_port& values,
                                       bool mode_flag, core::element_type output_element_type)
    : op_base({sorted, values}), mode_flag_(mode_flag), output_element_type_(output_element_type) {
  run_validation();
}

std::vector<core::partial_shape> last_axis_index_shape_infer(const graph::node_base& node,
                                                             const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() >= 2, "Sorted-row indexing takes two input shapes, not ",
                      shapes.size());
  const core::partial_shape& sorted = shapes[0];
  const core::partial_shape& values = shapes[1];
  if (!core::partial_shape_rank_is_static(sorted) || core::partial_shape_static_rank(sorted) == 1)
    return {values};
  const std::size_t r = core::partial_shape_static_rank(sorted);
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, r != 0, "The sorted input must not be a scalar");
  if (!core::partial_shape_rank_is_static(values)) {
    core::partial_shape result = sorted;
    core::partial_shape_at_mutable(result, static_cast<std::int64_t>(r - 1)) = core::dimension{};
    return {result};
  }
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, core::partial_shape_static_rank(values) == r,
                                  "The sorted input and the values must have the same rank, not ", r, " and ",
                                  core::partial_shape_static_rank(values));
  core::partial_shape result = values;
  for (std::size_t i = 0; i + 1 < r; ++i) {
    const auto k = static_cast<std::int64_t>(i);
    core::dimension& d = core::partial_shape_at_mutable(result, k);
    INFERIUM_NODE_CHECK_WITH_INPUTS(
        node, shapes,
        core::dimension_merge(d, core::partial_shape_at(values, k), core::partial_shape_at(sorted, k)),
        "Dimension ", i, " of the values does not agree with the sorted input's");
  }
  return {result};
}

void last_axis_index_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, core::element_type_compatible(input_element_type(0), input_element_type(1)),
                      "The sorted input (", input_element_type(0), ") and the values (",
                      input_element_type(1), ") must have one element type");
  using C = core::element_code;
  INFERIUM_NODE_CHECK(*this, output_element_type_.id() == C::i32 || output_element_type_.id() == C::i64,
                      "The index type must be i32 or i64, not ", output_element_type_);
  const std::vector<core::partial_shape> shapes =
      last_axis_index_shape_infer(*this, graph::node_input_partial_shapes(*this));
  set_output_type(0, output_element_type_, shapes[0]);
}

bool last_axis_index_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr last_axis_index_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_last_axis_index_op(inputs.at(0), inputs.at(1), mode_flag_, output_element_type_);
}

std::shared_ptr<last_axis_index_op> make_last_axis_index_op(const graph::output_port& sorted,
                                                            const graph::output_port& values, bool mode_flag,
                                                            core::element_type output_element_type) {
  return std::make_shared<last_axis_index_op>(sorted, values, mode_flag, output_element_type);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(last_axis_index_op, inferium::ops::last_axis_index_op)
