/*
 * Holds the shape rule, axis checks and cloning of an operation on a data tensor and a rank-1
 * vector of lengths. Construction stores both axes as given, possibly negative, and validates;
 * validation takes the output shape from axis_vector_shape_infer and stores the second axis in
 * normalized form. The vector axis is not stored that way: the shape rule and
 * normalized_vector_axis each work it out from the data rank.
 */
#include "inferium/ops/shape/axis_vector_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

axis_vector_op::axis_vector_op(const graph::output_port& data, const graph::output_port& vector,
                               std::int64_t vector_axis, std::int64_t second_axis)
    : op_base({data, vector}), vector_axis_(vector_axis), second_axis_(second_axis) {
  run_validation();
}

std::vector<core::partial_shape> axis_vector_shape_infer(const axis_vector_op& node,
                                                         const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, "");
  const core::partial_shape& data = shapes[0];
  const core::partial_shape& vector = shapes[1];
  INFERIUM_NODE_CHECK(node,
                      !core::partial_shape_rank_is_static(data) || core::partial_shape_static_rank(data) >= 2,
                      "The data must have a rank of at least 2, not shape ", data);
  INFERIUM_NODE_CHECK(
      node, core::dimension_compatible(core::partial_shape_rank(vector), core::dimension_from_length(1)),
      "The length vector must have rank 1, not shape ", vector);
  // Unless both ranks are known, the data shape is returned unchanged and vector_axis is not
  // examined.
  core::partial_shape result = data;
  if (core::partial_shape_rank_is_static(data) && core::partial_shape_rank_is_static(vector)) {
    // A negative axis counts from the end: -1 on data of rank 3 becomes 2.
    const std::int64_t axis =
        graph::normalize_axis_checked(node.vector_axis(), core::partial_shape_rank(data), &node);
    core::dimension& d = core::partial_shape_at_mutable(result, axis);
    // The merge keeps what both sides allow: a data dimension of 2 to 8 and a vector of length 4
    // give 4, while a data dimension of 8 and a length of 4 fail.
    INFERIUM_NODE_CHECK(
        node, core::dimension_merge(d, core::partial_shape_at(data, axis), core::partial_shape_at(vector, 0)),
        "The length vector's length ", core::partial_shape_at(vector, 0),
        " does not match the data dimension ", core::partial_shape_at(data, axis), " (data ", data,
        ", vector ", vector, ")");
  }
  return {result};
}

void axis_vector_op::validate_node() {
  const core::element_type vector_type = input_element_type(1);
  // Floating types are accepted for the lengths as well as integers.
  INFERIUM_NODE_CHECK(
      *this, core::element_type_is_real(vector_type) || core::element_type_is_integral_number(vector_type),
      "The length vector must be of a numeric element type, not ", vector_type);
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  const std::vector<core::partial_shape> out = axis_vector_shape_infer(*this, shapes);
  set_output_type(0, input_element_type(0), out[0]);
  if (core::partial_shape_rank_is_static(shapes[0])) {
    // Stored for second_axis_normalized(), which does no check of its own.
    second_axis_normalized_ =
        graph::normalize_axis_checked(second_axis_, core::partial_shape_rank(shapes[0]), this);
  } else {
    // Without a rank a negative axis cannot be resolved. A non-negative one is accepted, but its
    // upper limit stays untested and second_axis_normalized_ keeps its earlier value until a
    // validation with a known rank.
    INFERIUM_NODE_CHECK(*this, second_axis_ >= 0, "A negative axis ", second_axis_,
                        " needs a data rank that is known");
  }
}

// Computed on each call from the present input shape, so it fails while the data rank is unknown,
// even on a node that validated.
std::int64_t axis_vector_op::normalized_vector_axis() const {
  const core::partial_shape& data = input_partial_shape(0);
  INFERIUM_NODE_CHECK(*this, core::partial_shape_rank_is_static(data), "The data rank is not known");
  return graph::normalize_axis_checked(vector_axis_, core::partial_shape_rank(data), this);
}

// The names and members come from attribute_fields(), so a field added there is visited without a
// change here; clone_on_inputs has to pass it on separately.
bool axis_vector_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

// Passes the axes as given and not as normalized, so a negative axis is resolved anew against the
// rank of the new data.
graph::node_ptr axis_vector_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_axis_vector_op(inputs.at(0), inputs.at(1), vector_axis_, second_axis_);
}

std::shared_ptr<axis_vector_op> make_axis_vector_op(const graph::output_port& data,
                                                    const graph::output_port& vector,
                                                    std::int64_t vector_axis, std::int64_t second_axis) {
  return std::make_shared<axis_vector_op>(data, vector, vector_axis, second_axis);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(axis_vector_op, inferium::ops::axis_vector_op)
