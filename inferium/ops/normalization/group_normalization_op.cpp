/*
 * Checks the shapes of a group normalisation node and passes the data's type and shape through to
 * output 0. The rules sit in a free shape function that takes the node for its group count and for
 * error reports, while the input shapes come in as a separate list. Validation feeds that function
 * the node's own input shapes, and both construction and copying end in validation.
 */
#include "inferium/ops/normalization/group_normalization_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

group_normalization_op::group_normalization_op(const graph::output_port& data,
                                               const graph::output_port& scale,
                                               const graph::output_port& bias, std::int64_t group_count,
                                               double epsilon)
    : op_base({data, scale, bias}), group_count_(group_count), normalization_epsilon_(epsilon) {
  // Runs once the members are initialised, because validation reads group_count_.
  run_validation();
}

// Unknown ranks and dimensions count as compatible, so a check fails only on what is known to
// conflict. The result has exactly one entry, which validate_node reads as out[0].
std::vector<core::partial_shape> group_normalization_shape_infer(
    const group_normalization_op& node, const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 3, "Group normalisation takes three input shapes, not ",
                      shapes.size());
  const std::int64_t groups = node.group_count();
  // Besides rejecting a meaningless count, this keeps the modulo further down from dividing by
  // zero.
  INFERIUM_NODE_CHECK(node, groups >= 1, "Group normalisation needs at least one group, not ", groups);
  const core::partial_shape& data = shapes[0];
  const core::partial_shape& scale = shapes[1];
  const core::partial_shape& bias = shapes[2];
  const core::dimension one = core::dimension_from_length(1);
  // A known rank must be exactly 1, which is what makes index 0 valid when the scale is compared
  // with the channels.
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(core::partial_shape_rank(scale), one),
                      "The group normalisation scale must be 1-D, its shape is ", scale);
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(core::partial_shape_rank(bias), one),
                      "The group normalisation bias must be 1-D, its shape is ", bias);
  if (core::partial_shape_rank_is_static(data)) {
    // Axis 1 holds the channels, so it may be read only after the rank is known to be at least 2.
    INFERIUM_NODE_CHECK(node, core::dimension_length(core::partial_shape_rank(data)) >= 2,
                        "Group normalisation data needs at least 2 axes, its shape is ", data);
    const core::dimension channels = core::partial_shape_at(data, 1);
    if (core::partial_shape_rank_is_static(scale)) {
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(channels, core::partial_shape_at(scale, 0)),
                          "The group normalisation scale ", scale, " does not match the channels of ", data);
    }
    if (core::partial_shape_rank_is_static(bias)) {
      INFERIUM_NODE_CHECK(node, core::dimension_compatible(channels, core::partial_shape_at(bias, 0)),
                          "The group normalisation bias ", bias, " does not match the channels of ", data);
    }
    if (core::dimension_is_static(channels)) {
      const std::int64_t c = core::dimension_length(channels);
      // With 8 groups, 4 channels fail here. Zero channels fail here too, although 0 % 8 is 0 and
      // would satisfy the divisibility check.
      INFERIUM_NODE_CHECK(node, c >= groups, "Group normalisation has fewer channels (", c, ") than groups (",
                          groups, ")");
      // With 4 groups, 32 channels pass, while 10 channels fail because 10 % 4 is 2.
      INFERIUM_NODE_CHECK(node, c % groups == 0, "Group normalisation channels (", c,
                          ") are not divisible by the groups (", groups, ")");
    }
  }
  // Still needed after the channel comparisons: when the channel dimension or the data rank is
  // unknown, a scale of length 8 and a bias of length 16 each get past them and conflict only with
  // each other.
  INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(scale, bias), "The group normalisation scale ",
                      scale, " and bias ", bias, " do not match");
  return {data};
}

void group_normalization_op::validate_node() {
  const std::vector<core::partial_shape> out =
      group_normalization_shape_infer(*this, graph::node_input_partial_shapes(*this));
  set_output_type(0, input_element_type(0), out[0]);
}

// A default-constructed node has 0 groups and would fail validation, so the group count must be
// filled in, for example through this visit, before validate_node runs.
bool group_normalization_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr group_normalization_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_group_normalization_op(inputs.at(0), inputs.at(1), inputs.at(2), group_count_,
                                     normalization_epsilon_);
}

std::shared_ptr<group_normalization_op> make_group_normalization_op(const graph::output_port& data,
                                                                    const graph::output_port& scale,
                                                                    const graph::output_port& bias,
                                                                    std::int64_t group_count,
                                                                    double epsilon) {
  return std::make_shared<group_normalization_op>(data, scale, bias, group_count, epsilon);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(group_normalization_op, inferium::ops::group_normalization_op)
