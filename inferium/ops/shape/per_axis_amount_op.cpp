/*
 * Checks the inputs of a roll along listed axes and gives the output the type and shape of the
 * data. Validation tests the element types of amounts and axes, then calls the shape function,
 * which tests ranks, matching lengths and axis range. Each test applies only as far as the shapes
 * or values are known, so a node with dynamic inputs passes now and can still fail when validated
 * again with more detail.
 */
#include "inferium/ops/shape/per_axis_amount_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {

// An element type that is not yet known is accepted, so that validation does not reject a graph
// whose types are still being worked out.
bool index_type_or_dynamic(core::element_type t) {
  using C = core::element_code;
  return !core::element_type_is_static(t) || t.id() == C::i32 || t.id() == C::i64;
}

}  // namespace

per_axis_amount_op::per_axis_amount_op(const graph::output_port& data, const graph::output_port& amounts,
                                       const graph::output_port& axes)
    : op_base({data, amounts, axes}) {
  run_validation();
}

std::vector<core::partial_shape> per_axis_amount_shape_infer(const graph::node_base& node,
                                                             const std::vector<core::partial_shape>& shapes,
                                                             const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 3, "Rolling takes three input shapes, not ", shapes.size());
  const core::partial_shape& data = shapes[0];
  const core::partial_shape& amounts = shapes[1];
  const core::partial_shape& axes = shapes[2];
  if (core::partial_shape_rank_is_static(amounts)) {
    const std::size_t r = core::partial_shape_static_rank(amounts);
    INFERIUM_NODE_CHECK(node, r <= 1, "The roll amounts must be a scalar or a list, not of shape ", amounts);
    // A scalar amount skips this comparison since it serves any number of axes. A list must fit
    // the axes shape: amounts {2} pass with axes {2} or {?} and fail with axes {3}.
    if (r == 1) {
      INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(amounts, axes), "The roll amounts ", amounts,
                          " do not match the axes ", axes);
    }
  }
  if (core::partial_shape_rank_is_static(axes)) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(axes) <= 1,
                        "The roll axes must be a scalar or a list, not of shape ", axes);
  }
  if (core::partial_shape_rank_is_static(data)) {
    // The range of valid axes depends on the data rank: for rank 3 it is -3 to 2. Axes that are
    // not constant go unchecked here. The values are used for this check alone and do not
    // influence the result.
    const optional_value_list<std::int64_t> values = input_constant_values(node, 2, accessor);
    if (values.found) graph::check_axes_in_range(values.values, core::partial_shape_rank(data), &node);
  }
  // Rolling moves elements without changing any length, so even the dynamic dimensions of the data
  // pass through as they are.
  return {data};
}

void per_axis_amount_op::validate_node() {
  // Types are tested before the shape function runs, because that function may read the axes as
  // integers.
  INFERIUM_NODE_CHECK(*this, index_type_or_dynamic(input_element_type(1)),
                      "The roll amounts must be of type i32 or i64, not ", input_element_type(1));
  INFERIUM_NODE_CHECK(*this, index_type_or_dynamic(input_element_type(2)),
                      "The roll axes must be of type i32 or i64, not ", input_element_type(2));
  const std::vector<core::partial_shape> shapes =
      per_axis_amount_shape_infer(*this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  set_output_type(0, input_element_type(0), shapes[0]);
}

graph::node_ptr per_axis_amount_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The order data, amounts, axes must match the constructor, as the three ports have the same
  // type and a swap would compile.
  return make_per_axis_amount_op(inputs.at(0), inputs.at(1), inputs.at(2));
}

std::shared_ptr<per_axis_amount_op> make_per_axis_amount_op(const graph::output_port& data,
                                                            const graph::output_port& amounts,
                                                            const graph::output_port& axes) {
  return std::make_shared<per_axis_amount_op>(data, amounts, axes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(per_axis_amount_op, inferium::ops::per_axis_amount_op)
