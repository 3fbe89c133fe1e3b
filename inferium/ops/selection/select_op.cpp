/*
 * Infers the shape and type of an element-wise choice between two inputs and computes its values.
 * Validation and evaluation both take the output shape from select_shape_infer, so one broadcast
 * rule serves the graph and a run. Evaluation tries the kernel on the given tensors first and
 * turns to promoted element types only if that declines. The lower and upper value computations
 * run the same evaluation on tensors of input bounds.
 */
#include "inferium/ops/selection/select_op.hpp"

#include "inferium/graph/op_type_info.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/element_wise_kernels.hpp"

namespace inferium::ops {

namespace {

constexpr const char* shape_count_message = "A choice combines exactly three input shapes";
constexpr const char* else_shape_message = "The else shape does not align with the then shape";
constexpr const char* condition_shape_message = "The condition shape does not align with the value shapes";
constexpr const char* shapes_incompatible_message =
    "Input shapes do not combine under the broadcast specification";
constexpr const char* unknown_kind_message = "Unsupported broadcast kind ";
constexpr const char* condition_type_prefix = "The condition must be boolean, not ";
constexpr const char* condition_type_suffix = " elements";
constexpr const char* value_types_message = "The then and else inputs have different element types";
constexpr const char* output_count_message = "Exactly one output tensor is expected";

// Folds other into result in place, so successive calls accumulate one shape. Kind none allows no
// stretching: [2,3] with [2,1] fails there, while right_aligned gives [2,3]. The axis_aligned kind
// is handled by select_shape_infer before it gets here; in this switch it would end in the default
// failure.
void combine(const select_op& node, core::partial_shape& result, const core::partial_shape& other,
             const core::broadcast_spec& spec) {
  switch (spec.kind) {
    case core::broadcast_kind::none: {
      const bool merged = core::partial_shape_merge_into(result, other);
      INFERIUM_NODE_CHECK(node, merged, shapes_incompatible_message);
      break;
    }
    case core::broadcast_kind::right_aligned: {
      const bool broadcast = core::partial_shape_broadcast_merge(result, other, spec);
      INFERIUM_NODE_CHECK(node, broadcast, shapes_incompatible_message);
      break;
    }
    default:
      INFERIUM_NODE_CHECK(node, false, unknown_kind_message, static_cast<std::int32_t>(spec.kind));
  }
}

// With an exact condition each output element copies one known then or else element, so bounds of
// the inputs carry over to the output. For a true condition, then within 2 to 5 and else within 0
// to 9, the lower run gives 2 and the upper run 5. With an undecided condition the pick itself is
// open, hence false.
bool evaluate_on_bounds(const select_op& node, graph::tensor_list& outputs, bool upper) {
  if (node.input_count() != 3 || !node.input_descriptor(0).bounds_share_data()) return false;
  graph::tensor_list bounds;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::tensor_descriptor& d = node.input_descriptor(i);
    const core::tensor_handle& bound = upper ? d.upper_value() : d.lower_value();
    // One input without a bound on the requested side ends the attempt, before outputs is touched.
    if (!core::handle_is_set(bound)) return false;
    bounds.push_back(bound);
  }
  return node.evaluate_on_host(outputs, bounds);
}

}  // namespace

select_op::select_op(const graph::output_port& condition, const graph::output_port& then_value,
                     const graph::output_port& else_value, const core::broadcast_spec& spec)
    : broadcasting_node(graph::output_port_list{condition, then_value, else_value}, spec) {
  // Validation runs in the body because it reads the inputs and the broadcast rule that the base
  // constructor has just stored.
  run_validation();
}

std::vector<core::partial_shape> select_shape_infer(const select_op& node,
                                                    const std::vector<core::partial_shape>& input_shapes) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 3, shape_count_message);
  const core::broadcast_spec& spec = node.get_broadcast_spec();
  std::vector<core::partial_shape> result;
  if (spec.kind == core::broadcast_kind::axis_aligned) {
    result.push_back(input_shapes[1]);
    const bool else_aligned = core::partial_shape_broadcast_merge(result[0], input_shapes[2], spec);
    INFERIUM_NODE_CHECK(node, else_aligned, else_shape_message);
    const bool condition_aligned = core::partial_shape_broadcast_merge(result[0], input_shapes[0], spec);
    INFERIUM_NODE_CHECK(node, condition_aligned, condition_shape_message);
    return result;
  }
  // Under right_aligned, else [4,1] with then [3] gives [4,3], and a condition of [2,1,1] then
  // widens that to [2,4,3]: the condition can add axes as well.
  result.push_back(input_shapes[2]);
  combine(node, result[0], input_shapes[1], spec);
  combine(node, result[0], input_shapes[0], spec);
  return result;
}

void select_op::validate_node() {
  const core::element_type condition = input_element_type(0);
  // A condition whose type is still dynamic passes, so a partly typed graph can be built; a known
  // type has to be boolean.
  const bool condition_ok =
      !core::element_type_is_static(condition) || condition == core::element_type_boolean;
  INFERIUM_NODE_CHECK(*this, condition_ok, condition_type_prefix, condition, condition_type_suffix);
  core::element_type merged = core::element_type_dynamic;
  // The merge writes the common type into merged, so a dynamic then input beside an f32 else input
  // gives an f32 output.
  const bool types_agree = core::element_type_merge(merged, input_element_type(1), input_element_type(2));
  INFERIUM_NODE_CHECK(*this, types_agree, value_types_message);
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < input_count(); ++i) shapes.push_back(input_partial_shape(i));
  set_output_type(0, merged, select_shape_infer(*this, shapes)[0]);
}

bool select_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_broadcast_spec_attribute(visitor, spec_);
  return true;
}

graph::node_ptr select_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_select_op(inputs.at(0), inputs.at(1), inputs.at(2), spec_);
}

bool select_op::has_evaluate() const {
  return element_wise_evaluates<select_function>(output_element_type(0));
}

bool select_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  // Returning here reports an unknown kind as not evaluated; shape inference below would turn it
  // into a check failure.
  if (!broadcast_kind_is_known(spec_)) return false;
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  // The output gets its shape before the kernel writes to it. The inference also fails unless
  // there are exactly three inputs, which the access to input 1 below relies on.
  core::tensor_handle_set_shape(outputs[0],
                                core::partial_shape_to_lengths(select_shape_infer(*this, shapes)[0]));
  if (evaluate_select(inputs, outputs[0], spec_)) return true;
  // The then type alone decides, since validation has merged it with the else type. A type outside
  // the promoted list yields false.
  if (!select_function::promoted::contains(core::tensor_handle_element_type(inputs.at(1)))) return false;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

bool select_op::compute_lower_values(graph::tensor_list& outputs) const {
  return evaluate_on_bounds(*this, outputs, false);
}

bool select_op::compute_upper_values(graph::tensor_list& outputs) const {
  return evaluate_on_bounds(*this, outputs, true);
}

std::shared_ptr<select_op> make_select_op(const graph::output_port& condition,
                                          const graph::output_port& then_value,
                                          const graph::output_port& else_value,
                                          const core::broadcast_spec& spec) {
  return std::make_shared<select_op>(condition, then_value, else_value, spec);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(select_op, inferium::ops::select_op)
