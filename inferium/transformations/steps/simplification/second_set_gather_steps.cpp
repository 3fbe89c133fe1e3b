#include "inferium/transformations/steps/simplification/second_set_gather_steps.hpp"

#include <cstdint>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/filled_host_tensor.hpp"
#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/temporary_op_evaluation.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"

namespace inferium::transformations {

pattern_ptr make_gather_base_pattern(const graph::output_port_list& inputs) {
  return make_gather_base_pattern_with_predicate(inputs, always_true_predicate());
}

pattern_ptr make_gather_base_pattern_with_predicate(const graph::output_port_list& inputs,
                                                    value_predicate predicate) {
  type_list types;
  append_gather_base_type(types);
  return make_op_kind_pattern_node(types, std::move(predicate), inputs);
}

namespace {

// Every element of the lower bound of the port's value is at least zero; false when there is no
// lower bound or the comparison cannot be evaluated.
bool lower_bound_non_negative(const graph::output_port& port) {
  const graph::output_bounds bounds = graph::output_bounds_copy(graph::output_port_convert(port));
  if (core::handle_is_null(bounds.lower)) return false;
  const core::tensor_handle zero = ops::make_filled_host_tensor(core::tensor_handle_element_type(bounds.lower), 0, {});
  return ops::all_elements_true(ops::evaluate_temporary_binary_op(bounds.lower, zero));
}

}  // namespace

bool push_absolute_value_through_concat(const graph::node_ptr& root) {
  if (root == nullptr || root->input_count() < 1) return false;
  std::vector<graph::node_ptr> unfolded{root};
  bool changed = false;
  std::shared_ptr<ops::concatenation_op> concatenation = cast_to_concatenate_op(root->input_source_node(0));
  if (concatenation != nullptr) {
    // Readers other than this absolute value must keep the original values: they keep the old
    // concatenation and the absolute value gets one of its own.
    if (concatenation->output_target_inputs(0).size() != 1) {
      graph::output_port_list sources;
      for (std::uint64_t i = 0; i < concatenation->input_count(); ++i) {
        sources.push_back(input_source_port(concatenation, i));
      }
      auto own = ops::make_concatenation_op(sources, concatenation->concat_axis());
      graph::copy_runtime_attributes_node_to_node(concatenation, own);
      root->input_port(0).set_source(own->output_port(0));
      concatenation = own;
    }
    for (std::uint64_t i = 0; i < concatenation->input_count(); ++i) {
      graph::node_ptr folded = try_fold_single_output(ops::make_absolute_value_op(input_source_port(concatenation, i)));
      if (std::dynamic_pointer_cast<graph::constant_node>(folded) == nullptr) unfolded.push_back(folded);
      concatenation->input_port(i).set_source(folded->output_port(0));
      graph::copy_runtime_attributes_node_to_node(root, folded);
    }
    concatenation->revalidate();
    graph::replace_output_port(root->output_port(0), concatenation->output_port(0));
    unfolded.erase(unfolded.begin());
    changed = true;
  }
  for (const graph::node_ptr& node : unfolded) {
    if (node->input_count() < 1) continue;
    const graph::output_port source = input_source_port(node, 0);
    if (!lower_bound_non_negative(source)) continue;
    graph::replace_output_port(node->output_port(0), source);
    changed = true;
  }
  return changed;
}

absolute_value_concat_pushdown_step::absolute_value_concat_pushdown_step() {
  auto root = make_op_kind_pattern_with_predicate<ops::absolute_value_op>(
      {}, wrap_output_predicate(output_predicate_with_object(core::dimension_from_length(1))));
  bind_step(*this, root, absolute_value_concat_pushdown_name,
            [](match_context& context) { return push_absolute_value_through_concat(context.root_value()); });
}

namespace {

std::uint64_t element_count(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

}  // namespace

bool remove_identity_gather(const graph::node_ptr& gather) {
  if (gather == nullptr || gather->input_count() < 3 || gather->output_count() < 1) return false;
  for (std::uint64_t i = 0; i < 3; ++i) {
    if (!core::partial_shape_is_static(gather->input_partial_shape(i))) return false;
  }
  if (!core::partial_shape_is_static(gather->output_partial_shape(0))) return false;
  const std::uint64_t n = element_count(gather->input_static_shape(1));
  if (gather->input_static_shape(0) != gather->output_static_shape(0)) return false;
  if (element_count(gather->input_static_shape(2)) != 1) return false;
  if (n > 10) return false;
  auto indices = graph::constant_from_source(gather->input_source(1));
  if (indices == nullptr) return false;
  const std::vector<std::int64_t> values = constant_int64_values(*indices);
  if (values.size() != n) return false;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (values[i] != static_cast<std::int64_t>(i)) return false;
  }
  return graph::replace_output_port(gather->output_port(0), input_source_port(gather, 0));
}

identity_gather_removal_step::identity_gather_removal_step() {
  auto data = make_free_input_pattern_with_predicate(wrap_output_predicate(output_predicate_fixed_b()));
  auto indices = make_op_kind_pattern<graph::constant_node>({});
  auto axis = make_op_kind_pattern<graph::constant_node>({});
  auto root = make_gather_base_pattern({data->output_port(0), indices->output_port(0), axis->output_port(0)});
  bind_step(*this, root, identity_gather_removal_name,
            [](match_context& context) { return remove_identity_gather(context.root_value()); });
}

}  // namespace inferium::transformations
