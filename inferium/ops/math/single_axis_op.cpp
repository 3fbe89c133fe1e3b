/*
 * Implements a graph operation that works along one axis and hands its input's element type and
 * shape through to the output. The constructor stores the axis and then runs validation, which
 * compares it with the input's rank.
 */
#include "inferium/ops/math/single_axis_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

single_axis_op::single_axis_op(const graph::output_port& x, std::int64_t axis) : op_base({x}), axis_(axis) {
  run_validation();
}

// With a dynamic rank the range check is skipped. For rank 3 the axis may be -3 to 2; rank 0
// leaves no valid axis.
void single_axis_op::validate_node() {
  const core::partial_shape& s = input_partial_shape(0);
  if (core::partial_shape_rank_is_static(s)) {
    const std::int64_t r = core::dimension_length(core::partial_shape_rank(s));
    INFERIUM_NODE_CHECK(*this, axis_ >= -r && axis_ < r, "The axis ", axis_, " lies outside the input ", s,
                        " (allowed: -rank to rank - 1)");
  }
  set_output_type(0, input_element_type(0), s);
}

bool single_axis_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

// A negative axis is passed on unnormalised, so the copy holds the same attribute.
graph::node_ptr single_axis_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_single_axis_op(inputs.at(0), axis_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(single_axis_op, inferium::ops::single_axis_op)
