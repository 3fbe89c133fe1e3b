/*
 * Builds, validates and evaluates the two-input rectifier, with data as input 0 and the slope as
 * input 1. Validation proves, when both shapes are static, that the slope fits without enlarging
 * the data's shape. Evaluation tries the direct routine first and falls back to promotion for the
 * types that allow it.
 */
#include "inferium/ops/activation/prelu_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/element_wise_kernels.hpp"

namespace inferium::ops {

namespace {
constexpr const char* input_count_message = "The rectifier is copied onto exactly two inputs, not ";
constexpr const char* output_count_message = "Exactly one output tensor is expected";
constexpr const char* tensor_count_message = "The rectifier evaluates exactly two input tensors";
constexpr const char* slope_shape_message = "The slope does not broadcast to the data's shape: ";
}  // namespace

prelu_op::prelu_op(const graph::output_port& data, const graph::output_port& slope)
    : op_base(graph::output_port_list{data, slope}) {
  run_validation();
}

void prelu_op::validate_node() {
  const core::partial_shape& data = input_partial_shape(0);
  const core::partial_shape& slope = input_partial_shape(1);
  // Where both shapes are known, the slope's broadcast must keep the data's shape: the output is
  // always data-shaped.
  if (core::partial_shape_is_static(data) && core::partial_shape_is_static(slope)) {
    const core::static_shape d = core::partial_shape_to_lengths(data);
    // The per-channel case is resolved before the merge. For data [2,3,4] a slope [3] matches the
    // channel axis, yet numpy-style alignment would set its 3 against the last length 4 and fail.
    const core::static_shape s = prelu_effective_slope_shape(d, core::partial_shape_to_lengths(slope));
    // A copy, because the merge writes its result into it and the data's own shape is still needed
    // for the output.
    core::partial_shape merged = data;
    const bool broadcasts = core::partial_shape_broadcast_merge(
        merged, core::partial_shape_from_static_shape(s), default_broadcast_spec);
    // A successful merge is not enough: data [1,3] and slope [2,3] merge to [2,3], which is not
    // the data's shape, so the node is refused. The order of the conditions matters too, as the
    // lengths are read only once the merge has succeeded and is static.
    INFERIUM_NODE_CHECK(
        *this,
        broadcasts && core::partial_shape_is_static(merged) && core::partial_shape_to_lengths(merged) == d,
        slope_shape_message, slope);
  }
  set_output_type(0, input_element_type(0), data);
}

graph::node_ptr prelu_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  // Checked before the indexing below, so a wrong count ends in a message with the number
  // received.
  INFERIUM_CHECK(inputs.size() == 2, input_count_message, inputs.size());
  return make_prelu_op(inputs[0], inputs[1]);
}

// There are no attributes to show the visitor, so the visit succeeds at once.
bool prelu_op::visit_attributes(core::attribute_visitor&) { return true; }

// The data's element type alone decides; the slope's type is not consulted.
bool prelu_op::has_evaluate() const { return element_wise_evaluates<prelu_function>(input_element_type(0)); }

bool prelu_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  INFERIUM_CHECK(inputs.size() == 2, tensor_count_message);
  // The output is sized before either path runs, and by the data alone, as in validation.
  core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
  if (evaluate_prelu(inputs[0], inputs[1], outputs[0])) return true;
  // Reached when the direct routine declined. A data type outside the promoted set yields false
  // rather than a check failure, so the caller has to look at the result.
  if (!prelu_function::promoted::contains(core::tensor_handle_element_type(inputs[0]))) return false;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(prelu_op, inferium::ops::prelu_op)
