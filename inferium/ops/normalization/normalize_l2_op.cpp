/*
 * Validates an L2 normalisation node, reads its axes when they are constant, and passes the data's
 * type and shape through to output 0. Validation calls normalize_l2_axes, which reads input 1 and
 * adjusts the values against the data rank when that is known. Attribute visits translate the
 * epsilon mode by way of a name table, and copies are built through the factory function, which
 * validates them again.
 */
#include "inferium/ops/normalization/normalize_l2_op.hpp"

#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

const core::enum_text_table& epsilon_mode_names() {
  static const core::enum_text_table table("l2_epsilon_mode", {{"add", 0}, {"max", 1}});
  return table;
}

// Fixes the name table for the mode, which leaves the same visitor, name and field parameters as
// the visit functions for plain numbers.
void normalize_l2_op::visit_mode(core::attribute_visitor& visitor, const std::string& name,
                                 epsilon_mode& field) {
  visit_enum_text_attribute(visitor, name, field, epsilon_mode_names());
}

normalize_l2_op::normalize_l2_op(const graph::output_port& data, const graph::output_port& axes,
                                 float epsilon, epsilon_mode mode)
    : op_base({data, axes}), epsilon_(epsilon), mode_(mode) {
  run_validation();
}

std::set<std::int64_t> normalize_l2_axes(const graph::node_base& node) {
  const optional_value_list<std::int64_t> values = input_constant_values(node, 1, empty_tensor_accessor());
  // An empty set therefore stands for unknown axes as well as for an empty list.
  if (!values.found) return {};
  std::vector<std::int64_t> axes = values.values;
  const core::dimension rank = core::partial_shape_rank(node.input_partial_shape(0));
  // Without a known rank the values are returned as they were read, so negative ones may remain.
  // The set is built only after this step, so duplicates are judged on the adjusted values.
  if (core::dimension_is_static(rank)) graph::normalize_axes_checked(axes, rank, &node);
  return {axes.begin(), axes.end()};
}

void normalize_l2_op::validate_node() {
  const core::dimension data_rank = core::partial_shape_rank(input_partial_shape(0));
  const core::dimension axes_rank = core::partial_shape_rank(input_partial_shape(1));
  // The data type and shape are set on the output whether or not the axes can be checked; an
  // unknown axes rank merely skips this block.
  if (core::dimension_is_static(axes_rank)) {
    INFERIUM_NODE_CHECK(*this, core::dimension_length(axes_rank) <= 1,
                        "The axes of an L2 normalisation must be a scalar or 1-D, their rank is ", axes_rank);
    if (core::dimension_is_static(data_rank)) {
      // The loop body does not run when the axes are not constant. On rank-4 data the bound lets
      // axis 3 pass and stops axis 4.
      for (std::int64_t axis : normalize_l2_axes(*this)) {
        INFERIUM_NODE_CHECK(*this, axis < core::dimension_length(data_rank), "The L2 normalisation axis ",
                            axis, " lies outside the data ", input_partial_shape(0));
      }
    }
  }
  set_output_type(0, input_element_type(0), input_partial_shape(0));
}

bool normalize_l2_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr normalize_l2_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  // The count is checked before the list is indexed, since operator[] on a standard container does
  // no bounds check of its own.
  INFERIUM_CHECK(inputs.size() == 2, "An L2 normalisation copy takes two inputs, not ", inputs.size());
  return make_normalize_l2_op(inputs[0], inputs[1], epsilon_, mode_);
}

std::shared_ptr<normalize_l2_op> make_normalize_l2_op(const graph::output_port& data,
                                                      const graph::output_port& axes, float epsilon,
                                                      epsilon_mode mode) {
  return std::make_shared<normalize_l2_op>(data, axes, epsilon, mode);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(normalize_l2_op, inferium::ops::normalize_l2_op)
