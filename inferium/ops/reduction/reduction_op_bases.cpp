/*
 * Implements what the reductions share: reading the axes, inferring the output and preparing an
 * evaluation. Validation enters through validate_node of the logical or arithmetic base, which
 * checks the data type and calls infer_reduction_output with the output type. At evaluation time a
 * concrete reduction calls prepare_evaluation first and passes the returned axes to its kernel.
 * Both ways of reading axes end in axes_below_rank, so a scalar's axis 0 is dropped in the same
 * manner.
 */
#include "inferium/ops/reduction/reduction_op_bases.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/reference/reduction_kernels.hpp"

namespace inferium::ops {

bool reduction_op_base::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

namespace {

// The axes that name a dimension: for a scalar the accepted axis 0 names none.
std::set<std::uint64_t> axes_below_rank(std::set<std::uint64_t> axes, std::uint64_t rank) {
  // The set is ordered, so everything from the first axis not below the rank can be erased at
  // once: {0} with rank 0 becomes empty, {0, 2} with rank 3 stays.
  axes.erase(axes.lower_bound(rank), axes.end());
  return axes;
}

}  // namespace

bool reduction_op_base::constant_reduction_axes(std::set<std::uint64_t>& axes) const {
  const core::partial_shape& data = input_partial_shape(0);
  optional_value_list<std::int64_t> values = input_constant_values(*this, 1, empty_tensor_accessor());
  // On this return `axes` is left as the caller passed it.
  if (!values.found || !core::partial_shape_rank_is_static(data)) return false;
  graph::normalize_axes_checked(values.values, core::partial_shape_rank(data), this);
  axes.clear();
  // The values must be non-negative by now: a -1 cast to unsigned would be a huge axis, which the
  // next step would drop silently. Axes that name the same dimension, such as 1 and -1 for rank 2,
  // collapse into one entry.
  for (std::int64_t v : values.values) axes.insert(static_cast<std::uint64_t>(v));
  axes = axes_below_rank(std::move(axes), core::partial_shape_static_rank(data));
  return true;
}

void reduction_op_base::infer_reduction_output(core::element_type type) {
  // The count is checked first because the next check reads input 1.
  INFERIUM_NODE_CHECK(*this, input_count() == 2, "a reduction takes two inputs, not ", input_count());
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(1)),
                      "reduction axes must be of an integer type, not ", input_element_type(1));
  core::partial_shape shape;
  infer_reduction_output_shape(*this, shape, keep_reduced_axes_);
  set_output_type(0, type, shape);
}

std::set<std::uint64_t> reduction_op_base::prepare_evaluation(graph::tensor_list& outputs,
                                                              const graph::tensor_list& inputs,
                                                              bool inputs_first) const {
  // The flag only decides which failure is reported when both counts are wrong.
  if (inputs_first) {
    INFERIUM_CHECK(inputs.size() == 2, "a reduction reads exactly two input tensors");
    INFERIUM_CHECK(outputs.size() == 1, "a reduction writes exactly one output tensor");
  } else {
    INFERIUM_CHECK(outputs.size() == 1, "a reduction writes exactly one output tensor");
    INFERIUM_CHECK(inputs.size() == 2, "a reduction reads exactly two input tensors");
  }
  const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
  const std::set<std::uint64_t> axes = axes_below_rank(
      graph::normalized_axis_set_from_tensor(
          inputs[1], core::dimension_from_length(static_cast<std::int64_t>(shape.size())), this),
      shape.size());
  // Uses the actual input shape, so the output is sized even if the node's inferred shape is
  // dynamic.
  core::tensor_handle_set_shape(outputs[0], reduced_output_shape(shape, axes, keep_reduced_axes_));
  return axes;
}

void logical_reduction_op_base::validate_node() {
  const core::element_type data = input_element_type(0);
  // An element type that is not yet known passes; the output is boolean in either case.
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_static(data) || data == core::element_type_boolean,
                      "a logical reduction takes boolean data, not ", data);
  infer_reduction_output(core::element_type_boolean);
}

void arithmetic_reduction_op_base::validate_node() {
  const core::element_type data = input_element_type(0);
  // Only boolean is refused here, so an unknown type passes and is carried over to the output.
  INFERIUM_NODE_CHECK(*this, data != core::element_type_boolean,
                      "an arithmetic reduction takes numbers, not ", data);
  infer_reduction_output(data);
}

bool arithmetic_reduction_op_base::compute_lower_values(graph::tensor_list& outputs) const {
  // One evaluation uses one set of axes, so the axes input must have the same data as its lower
  // and upper bound. The data bounds can then be reduced directly, which suits reductions that
  // never fall when an element rises.
  return input_descriptor(1).bounds_share_data() && graph::evaluate_node_on_lower_bounds(*this, outputs);
}

bool arithmetic_reduction_op_base::compute_upper_values(graph::tensor_list& outputs) const {
  return input_descriptor(1).bounds_share_data() && graph::evaluate_node_on_upper_bounds(*this, outputs);
}

}  // namespace inferium::ops
