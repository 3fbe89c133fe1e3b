/*
 * Builds, validates and copies a one-input node that carries a float scale. Validation limits a
 * static rank and passes the input's type and shape on to output 0; a copy keeps the scale and is
 * validated again through the constructor.
 */
#include "inferium/ops/activation/rank_limited_unary_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v2.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

rank_limited_unary_op::rank_limited_unary_op(const graph::output_port& x, float scale_value)
    : unary_op_base(x), scale_value_(scale_value) {
  run_validation();
}

void rank_limited_unary_op::validate_node() {
  const core::partial_shape& s = input_partial_shape(0);
  if (core::partial_shape_rank_is_static(s)) {
    const std::int64_t r = core::dimension_length(core::partial_shape_rank(s));
    // Ranks 2, 3 and 4 pass, 1 and 5 fail. Only the rank has to be known, so single dimensions may
    // still be dynamic; with a dynamic rank this check is skipped.
    INFERIUM_NODE_CHECK(*this, r >= 2 && r <= 4, "The input must have rank 2 to 4, its shape is ", s);
  }
  set_output_type(0, input_element_type(0), s);
}

bool rank_limited_unary_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr rank_limited_unary_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  // The count must be settled before inputs[0] is read.
  gaussian_error_linear_check_copy_inputs(inputs);
  return make_rank_limited_unary_op(inputs[0], scale_value_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(rank_limited_unary_op, inferium::ops::rank_limited_unary_op)
