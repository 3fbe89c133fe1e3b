/*
 * Replaces whole slices of a data copy along one axis, as a graph node with validation, host
 * evaluation and value bounds. Validation checks types and ranks, publishes the output, and
 * compares the updates' dimensions once a constant axis and the ranks are known. Evaluation
 * resolves the axis again from the actual tensor and hands raw buffers with an element size to
 * axis_slice_update_kernel. The bound methods run the node on the bounds of its inputs, provided
 * that the indices and the axis are exact.
 */
#include "inferium/ops/scatter/axis_slice_update_op.hpp"

#include <stdexcept>
#include <vector>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/axis_slice_update_kernel.hpp"

namespace inferium::ops {

namespace {

constexpr const char* integral_indices_message = "The slice update indices must be integers";
constexpr const char* merge_message =
    "The slice update data and updates have element types that do not merge: ";
constexpr const char* integral_axis_message = "The slice update axis must be an integer";
constexpr const char* axis_shape_message =
    "The slice update axis must be a scalar or a one-element 1-D tensor, not ";
constexpr const char* rank_message = "The slice update ranks do not fit (data, indices, updates): ";
constexpr const char* dims_message = "The slice update dimensions do not fit: updates ";
constexpr const char* empty_axis_message = "The slice update axis constant holds no value";
constexpr const char* tensor_count_message =
    "Slice update evaluates four input tensors into one output tensor";
constexpr const char* axis_type_message = "The slice update axis tensor must hold integers, not ";
constexpr const char* axis_value_message = "The slice update axis tensor holds no value";
constexpr const char* scalar_data_message = "The slice update data must have rank 1 or more";

// Evaluation applies this test twice with different outcomes: a failing axis type is a check
// failure, a failing indices type makes evaluate_on_host return false.
bool is_index_type(core::element_type t) { return core::integer_element_codes::contains(t); }

}  // namespace

// The order of this list fixes the input numbers used below: 0 data, 1 indices, 2 updates, 3 axis.
axis_slice_update_base::axis_slice_update_base(const graph::output_port& data,
                                               const graph::output_port& indices,
                                               const graph::output_port& updates,
                                               const graph::output_port& axis)
    : op_base({data, indices, updates, axis}) {}

// Checks run as far as the known shapes allow. The output is set before the first early return, so
// a node with an unknown rank or a computed axis still has a type and a shape.
void axis_slice_update_base::validate_node() {
  const core::element_type t0 = input_element_type(0);
  const core::element_type t1 = input_element_type(1);
  const core::element_type t2 = input_element_type(2);
  const core::element_type t3 = input_element_type(3);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(t1), integral_indices_message);
  // Needed for the compatibility test alone; the output takes t0, not the merged type.
  core::element_type merged;
  INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, t0, t2), merge_message, t0, " and ", t2);
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(t3), integral_axis_message);
  const core::partial_shape& ps0 = input_partial_shape(0);
  const core::partial_shape& ps1 = input_partial_shape(1);
  const core::partial_shape& ps2 = input_partial_shape(2);
  const core::partial_shape& ps3 = input_partial_shape(3);
  INFERIUM_NODE_CHECK(*this,
                      core::partial_shape_compatible(ps3, core::partial_shape()) ||
                          core::partial_shape_compatible(ps3, core::partial_shape_from_lengths({1})),
                      axis_shape_message, ps3);
  const bool ranks_static = core::partial_shape_rank_is_static(ps0) &&
                            core::partial_shape_rank_is_static(ps1) &&
                            core::partial_shape_rank_is_static(ps2);
  if (ranks_static) {
    const std::size_t r = core::partial_shape_static_rank(ps0);
    const std::size_t q = core::partial_shape_static_rank(ps1);
    const std::size_t p = core::partial_shape_static_rank(ps2);
    // The indices' dimensions take the place of one data dimension, so the updates' rank is r + q
    // - 1. Data of rank 3 with indices of rank 2 needs updates of rank 4. Written as a sum, the
    // test avoids an unsigned subtraction that would wrap when both ranks are 0.
    INFERIUM_NODE_CHECK(*this, q + r == p + 1, rank_message, r, ", ", q, ", ", p);
  }
  if (!core::partial_shape_is_static(ps0)) set_input_flag_a(0, true);
  set_output_type(0, t0, ps0);
  if (!core::partial_shape_rank_is_static(ps0)) return;
  // Without a constant axis, the place of the indices' dimensions in the updates is unknown, so
  // the comparison below cannot be made.
  const auto constant = graph::cast_to_constant(input_source_node(3));
  if (!constant) return;
  const std::vector<std::int64_t> values = graph::tensor_values_as_int64(constant->as_tensor());
  // Protects front() below. This raises std::out_of_range, unlike the node checks around it.
  if (values.empty()) throw std::out_of_range(empty_axis_message);
  const auto r = static_cast<std::int64_t>(core::partial_shape_static_rank(ps0));
  const std::int64_t axis =
      graph::normalize_axis_checked(values.front(), core::dimension_from_length(r), this);
  if (!core::partial_shape_rank_is_static(ps1) || !core::partial_shape_rank_is_static(ps2)) return;
  const auto q = static_cast<std::int64_t>(core::partial_shape_static_rank(ps1));
  const auto p = static_cast<std::int64_t>(core::partial_shape_static_rank(ps2));
  // Collects the result of all three loops, so that a single check can report the full shapes and
  // the axis.
  bool compatible = true;
  // Pairs that the rank relation leaves outside the updates (data of rank 0) are not compared.
  auto pair = [&](std::int64_t u, const core::dimension& d) {
    if (u >= 0 && u < p)
      compatible = compatible && core::dimension_compatible(core::partial_shape_at(ps2, u), d);
  };
  // The updates are laid out as data before the axis, indices, data after it. For data {5, 6, 7},
  // axis 1 and indices {2, 3}, updates must be {5, 2, 3, 7}: the indices land on positions 1 and
  // 2, and data dimension 0 on position 0.
  for (std::int64_t k = 0; k < q; ++k) pair(axis + k, core::partial_shape_at(ps1, k));
  for (std::int64_t k = 0; k < axis; ++k) pair(k, core::partial_shape_at(ps0, k));
  // Dimensions after the axis move by q - 1: in that example dimension 2 goes to 2 + 2 - 1 = 3.
  // With scalar indices q is 0 and it moves down to 1, giving updates {5, 7}. The data's dimension
  // on the axis itself is compared with nothing.
  for (std::int64_t k = axis + 1; k < r; ++k) pair(k + q - 1, core::partial_shape_at(ps0, k));
  INFERIUM_NODE_CHECK(*this, compatible, dims_message, ps2, ", data ", ps0, ", indices ", ps1, ", axis ",
                      axis);
}

axis_slice_update_op::axis_slice_update_op(const graph::output_port& data, const graph::output_port& indices,
                                           const graph::output_port& updates, const graph::output_port& axis)
    : axis_slice_update_base(data, indices, updates, axis) {
  run_validation();
}

graph::node_ptr axis_slice_update_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_axis_slice_update_op(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3));
}

// Both returns of false precede tensor_handle_set_shape, which is what leaves the output untouched
// in those cases. Failures after that point come as check failures, when the output may already
// have its new shape.
bool axis_slice_update_op::evaluate_on_host(graph::tensor_list& outputs,
                                            const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(inputs.size() == 4 && outputs.size() == 1, tensor_count_message);
  const core::element_type axis_type = core::tensor_handle_element_type(inputs[3]);
  INFERIUM_CHECK(is_index_type(axis_type), axis_type_message, axis_type);
  if (!is_index_type(core::tensor_handle_element_type(inputs[1]))) return false;
  // Elements move as whole bytes: packed types and text objects cannot.
  const core::element_type data_type = core::tensor_handle_element_type(inputs[0]);
  // A 4-bit type leaves remainder 4 and is declined, while a 16-bit type leaves 0 and passes.
  // Strings need their own test because the width says nothing about copying text objects.
  if (core::element_type_bit_width(data_type) % 8 != 0 || data_type == core::element_type_string)
    return false;
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  core::tensor_handle_set_shape(outputs[0], data_shape);
  const std::vector<std::int64_t> axis_values = graph::tensor_values_as_int64(inputs[3]);
  INFERIUM_CHECK(!axis_values.empty(), axis_value_message);
  // Data of rank 0 has no axis to slice along, so it is stopped before the axis is normalised.
  INFERIUM_CHECK(!data_shape.empty(), scalar_data_message);
  // The result is non-negative, which the cast to an unsigned value in the kernel call relies on:
  // with rank 3, an axis of -1 becomes 2.
  const std::int64_t axis = graph::normalize_axis_checked(
      axis_values.front(), core::dimension_from_length(static_cast<std::int64_t>(data_shape.size())), this);
  const std::vector<std::int64_t> indices = graph::tensor_values_as_int64(inputs[1]);
  const std::uint64_t element_size = core::element_type_byte_size(data_type);
  // One element size serves all three buffers, so the types must be equal here, although
  // validation asks merely that data and updates merge.
  INFERIUM_CHECK(core::tensor_handle_element_type(inputs[2]) == data_type &&
                     core::tensor_handle_element_type(outputs[0]) == data_type,
                 merge_message, data_type, " and ", core::tensor_handle_element_type(inputs[2]));
  // The indices arrive as a flat int64 list, so their shape is passed separately for the kernel to
  // relate them to the updates.
  axis_slice_update_kernel(core::tensor_handle_data(inputs[0]), indices, core::tensor_handle_data(inputs[2]),
                           static_cast<std::uint64_t>(axis), core::tensor_handle_data(outputs[0]),
                           element_size, data_shape, core::tensor_handle_shape(inputs[1]),
                           core::tensor_handle_shape(inputs[2]));
  return true;
}

// Inputs 1 and 3 are tested in separate calls, so the updates between them may be inexact.
// Uncertain indices or an uncertain axis would leave open which slices are replaced, and the
// bounds of data and updates could not then be carried to fixed positions.
bool axis_slice_update_op::compute_lower_values(graph::tensor_list& outputs) const {
  return graph::inputs_have_exact_values(*this, 1, 1) && graph::inputs_have_exact_values(*this, 3, 3) &&
         graph::evaluate_node_on_lower_bounds(*this, outputs);
}

// Keep this condition the same as in compute_lower_values, or a node could offer one bound without
// the other.
bool axis_slice_update_op::compute_upper_values(graph::tensor_list& outputs) const {
  return graph::inputs_have_exact_values(*this, 1, 1) && graph::inputs_have_exact_values(*this, 3, 3) &&
         graph::evaluate_node_on_upper_bounds(*this, outputs);
}

std::shared_ptr<axis_slice_update_op> make_axis_slice_update_op(const graph::output_port& data,
                                                                const graph::output_port& indices,
                                                                const graph::output_port& updates,
                                                                const graph::output_port& axis) {
  return std::make_shared<axis_slice_update_op>(data, indices, updates, axis);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(axis_slice_update_op, inferium::ops::axis_slice_update_op)
