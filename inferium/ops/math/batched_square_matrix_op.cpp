/*
 * Builds and checks the graph node for stacks of square matrices. The constructor stores the input
 * and the flag, then runs validation, which sends the input shapes through the free shape function
 * and gives output 0 the same element type and shape. Cloning goes through the make function, so a
 * copy is validated again on its new input and keeps the flag.
 */
#include "inferium/ops/math/batched_square_matrix_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

batched_square_matrix_op::batched_square_matrix_op(const graph::output_port& x, bool flag)
    : op_base({x}), flag_(flag) {
  run_validation();
}

core::partial_shape square_matrix_output_shape(const graph::node_base& node,
                                               const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 1, "A square-matrix operation takes one input shape, not ",
                      shapes.size());
  const core::partial_shape& s = shapes[0];
  // With an unknown rank there are no axes to compare, so the shape passes as it is.
  if (core::partial_shape_rank_is_static(s)) {
    const std::int64_t r = core::dimension_length(core::partial_shape_rank(s));
    // Must come before the axis reads below: at rank 1, r - 2 would be -1.
    INFERIUM_NODE_CHECK(node, r >= 2, "The matrices need at least 2 axes, the input is ", s);
    const core::dimension rows = core::partial_shape_at(s, r - 2);
    const core::dimension cols = core::partial_shape_at(s, r - 1);
    // Two lengths are compared only when both are known: [2, 3, 3] passes, [2, 3, 4] fails, and
    // [2, ?, 4] passes with its unknown length kept, not narrowed to 4.
    if (core::dimension_is_static(rows) && core::dimension_is_static(cols)) {
      INFERIUM_NODE_CHECK(node, core::dimension_length(rows) == core::dimension_length(cols),
                          "Input 0: the matrices must be square, the shape is ", s);
    }
  }
  return s;
}

void batched_square_matrix_op::validate_node() {
  const core::partial_shape out = square_matrix_output_shape(*this, graph::node_input_partial_shapes(*this));
  const core::element_type t = input_element_type(0);
  INFERIUM_NODE_CHECK(*this, t == core::element_type_dynamic || core::element_type_is_real(t),
                      "The matrices must have a floating-point element type, not ", t);
  set_output_type(0, t, out);
}

bool batched_square_matrix_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr batched_square_matrix_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_batched_square_matrix_op(inputs.at(0), flag_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(batched_square_matrix_op, inferium::ops::batched_square_matrix_op)
