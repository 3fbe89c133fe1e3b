#include "inferium/ops/reduction/reduction_op_bases.hpp"

#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/reference/reduction_kernels.hpp"

namespace inferium::ops {

bool reduction_op_base::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

bool reduction_op_base::constant_reduction_axes(std::set<std::uint64_t>& axes) const {
  const core::partial_shape& data = input_partial_shape(0);
  optional_value_list<std::int64_t> values = input_constant_values(*this, 1, empty_tensor_accessor());
  if (!values.found || !core::partial_shape_rank_is_static(data)) return false;
  const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(data));
  for (std::int64_t v : values.values) {
    INFERIUM_NODE_CHECK(*this, v >= -rank && v < rank, "reduction axis ", v, " is outside the data rank ",
                        rank);
  }
  graph::normalize_axes_checked(values.values, core::partial_shape_rank(data), this);
  axes.clear();
  for (std::int64_t v : values.values) axes.insert(static_cast<std::uint64_t>(v));
  return true;
}

void reduction_op_base::infer_reduction_output(core::element_type type) {
  INFERIUM_NODE_CHECK(*this, input_count() == 2, "a reduction takes two inputs, not ", input_count());
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(1)),
                      "reduction axes must be of an integer type, not ", input_element_type(1));
  const core::dimension axes_rank = core::partial_shape_rank(input_partial_shape(1));
  INFERIUM_NODE_CHECK(*this,
                      core::dimension_compatible(axes_rank, core::dimension_from_length(0)) ||
                          core::dimension_compatible(axes_rank, core::dimension_from_length(1)),
                      "reduction axes must be a scalar or a one-dimensional list, not of shape ",
                      input_partial_shape(1));
  const core::partial_shape& data = input_partial_shape(0);
  std::set<std::uint64_t> axes;
  if (constant_reduction_axes(axes)) {
    std::vector<core::dimension> dims;
    const std::vector<core::dimension>& in = core::partial_shape_dimensions(data);
    for (std::size_t a = 0; a < in.size(); ++a) {
      if (axes.count(a) == 0) {
        dims.push_back(in[a]);
      } else if (keep_reduced_axes_) {
        dims.push_back(core::dimension_from_length(1));
      }
    }
    set_output_type(0, type, core::partial_shape_from_dimensions(std::move(dims)));
    return;
  }
  if (keep_reduced_axes_) {
    set_output_type(0, type, core::partial_shape_dynamic_of_rank(core::partial_shape_rank(data)));
  } else {
    set_output_type(0, type, core::partial_shape_make_dynamic());
  }
}

std::set<std::uint64_t> reduction_op_base::prepare_evaluation(graph::tensor_list& outputs,
                                                              const graph::tensor_list& inputs,
                                                              bool inputs_first) const {
  if (inputs_first) {
    INFERIUM_CHECK(inputs.size() == 2, "a reduction reads exactly two input tensors");
    INFERIUM_CHECK(outputs.size() == 1, "a reduction writes exactly one output tensor");
  } else {
    INFERIUM_CHECK(outputs.size() == 1, "a reduction writes exactly one output tensor");
    INFERIUM_CHECK(inputs.size() == 2, "a reduction reads exactly two input tensors");
  }
  const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
  const auto rank = static_cast<std::int64_t>(shape.size());
  std::set<std::uint64_t> axes;
  for (std::int64_t v : tensor_int64_values(inputs[1])) {
    // A scalar has no axis 0 to reduce: every axis must lie inside the rank.
    INFERIUM_CHECK(v >= -rank && v < rank, "reduction axis ", v, " is outside the data rank ", rank);
    axes.insert(static_cast<std::uint64_t>(graph::normalize_axis_value(v, rank)));
  }
  core::tensor_handle_set_shape(outputs[0], reduced_output_shape(shape, axes, keep_reduced_axes_));
  return axes;
}

void logical_reduction_op_base::validate_node() {
  const core::element_type data = input_element_type(0);
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_static(data) || data == core::element_type_boolean,
                      "a logical reduction takes boolean data, not ", data);
  infer_reduction_output(core::element_type_boolean);
}

void arithmetic_reduction_op_base::validate_node() {
  const core::element_type data = input_element_type(0);
  INFERIUM_NODE_CHECK(*this, data != core::element_type_boolean,
                      "an arithmetic reduction takes numbers, not ", data);
  infer_reduction_output(data);
}

bool arithmetic_reduction_op_base::compute_lower_values(graph::tensor_list& outputs) const {
  return input_descriptor(1).bounds_share_data() && graph::evaluate_node_on_lower_bounds(*this, outputs);
}

bool arithmetic_reduction_op_base::compute_upper_values(graph::tensor_list& outputs) const {
  return input_descriptor(1).bounds_share_data() && graph::evaluate_node_on_upper_bounds(*this, outputs);
}

}  // namespace inferium::ops
