#include "inferium/ops/framework/promoted_evaluation.hpp"

#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/element_conversion.hpp"

namespace inferium::ops {

namespace {

constexpr const char* conversion_failed_first = "Cannot convert elements of type ";
constexpr const char* conversion_failed_second = " to ";

bool any_promoted(const graph::tensor_list& tensors) {
  for (const core::tensor_handle& t : tensors) {
    if (core::handle_is_set(t) && promotion_element_types_contains(core::tensor_handle_element_type(t)))
      return true;
  }
  return false;
}

core::tensor_handle promoted_copy_shape(const core::tensor_handle& t) {
  return core::tensor_handle_allocate(promotion_target_element_type, core::tensor_handle_shape(t),
                                      core::make_default_allocator());
}

}  // namespace

bool promotion_element_types_contains(core::element_type type) {
  static const core::element_type promoted[] = {core::element_type_f16, core::element_type_bf16};
  for (core::element_type t : promoted) {
    if (t == type) return true;
  }
  return false;
}

void convert_tensor_element_type(const core::tensor_handle& source, const core::tensor_handle& destination) {
  const core::element_type from = core::tensor_handle_element_type(source);
  const core::element_type to = core::tensor_handle_element_type(destination);
  core::tensor_handle_set_shape(destination, core::tensor_handle_shape(source));
  const bool converted =
      convert_elements(from, source, destination, core::tensor_handle_element_count(source));
  INFERIUM_CHECK(converted, conversion_failed_first, from, conversion_failed_second, to);
}

bool is_excluded_from_promotion(const graph::node_base& node) {
  // Conversions define their own results for every element type.
  return node.node_type_info().is_castable(element_type_conversion_op::type_info());
}

bool evaluate_with_promoted_types(const graph::node_base& node, graph::tensor_list& outputs,
                                  const graph::tensor_list& inputs) {
  if (is_excluded_from_promotion(node)) return false;
  if (!any_promoted(inputs) && !any_promoted(outputs)) return false;

  graph::tensor_list converted_inputs;
  converted_inputs.reserve(inputs.size());
  for (const core::tensor_handle& input : inputs) {
    if (core::handle_is_set(input) &&
        promotion_element_types_contains(core::tensor_handle_element_type(input))) {
      core::tensor_handle copy = promoted_copy_shape(input);
      convert_tensor_element_type(input, copy);
      converted_inputs.push_back(copy);
    } else {
      converted_inputs.push_back(input);
    }
  }

  graph::tensor_list working_outputs;
  working_outputs.reserve(outputs.size());
  for (const core::tensor_handle& output : outputs) {
    if (core::handle_is_set(output) &&
        promotion_element_types_contains(core::tensor_handle_element_type(output))) {
      working_outputs.push_back(promoted_copy_shape(output));
    } else {
      working_outputs.push_back(output);
    }
  }

  if (!node.evaluate_on_host(working_outputs, converted_inputs)) return false;

  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!core::handle_is_set(outputs[i])) continue;
    if (core::tensor_handle_element_type(outputs[i]) !=
        core::tensor_handle_element_type(working_outputs[i])) {
      convert_tensor_element_type(working_outputs[i], outputs[i]);
    }
  }
  return true;
}

}  // namespace inferium::ops
