#include "inferium/transformations/steps/symbol_propagation_step.hpp"

#include <cstdint>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/skip_invalidation.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/shape/arithmetic_sequence_op.hpp"
#include "inferium/ops/shape/arithmetic_sequence_typed_op.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"

namespace inferium::transformations {

namespace {

bool is_range_node(const graph::node_base& node) {
  const core::type_info_record& record = node.node_type_info();
  return record.is_castable(ops::arithmetic_sequence_op_type_info()) ||
         record.is_castable(ops::arithmetic_sequence_typed_op_type_info());
}

// The one symbol of the value that input `i` reads when that value has exactly one element symbol;
// empty otherwise. Value symbols are computed with the value bounds, on demand, so the bounds of
// the source are brought up to date first.
core::symbol_ref single_value_symbol(const graph::node_base& node, std::uint64_t i) {
  graph::evaluate_output_bounds(node.input_source(i));
  const std::vector<core::symbol_ref>& symbols = node.input_descriptor(i).value_symbols();
  if (symbols.size() != 1) return nullptr;
  return symbols.front();
}

// The lower bound of the value that input `i` reads is known and no element of it is negative.
bool input_lower_bound_non_negative(const graph::node_base& node, std::uint64_t i) {
  const core::tensor_handle& lower = node.input_descriptor(i).lower_value();
  if (core::handle_is_null(lower) ||
      !core::element_type_is_integral_number(core::tensor_handle_element_type(lower))) {
    return false;
  }
  for (std::int64_t v : graph::tensor_values_as_int64(lower)) {
    if (v < 0) return false;
  }
  return true;
}

}  // namespace

void relabel_shape_symbols(core::partial_shape& shape) {
  if (!core::partial_shape_rank_is_static(shape)) return;
  const std::size_t rank = core::partial_shape_static_rank(shape);
  for (std::size_t i = 0; i < rank; ++i) {
    core::dimension& d = core::partial_shape_at_mutable(shape, static_cast<std::int64_t>(i));
    if (core::dimension_is_static(d)) {
      if (core::dimension_has_symbol(d)) core::dimension_set_symbol(d, nullptr);
    } else if (!core::dimension_has_symbol(d)) {
      core::dimension_set_symbol(d, std::make_shared<core::symbol_node>());
    }
  }
}

void range_length_symbol_rule(graph::node_base& node) {
  if (!is_range_node(node) || node.input_count() < 3 || node.output_count() < 1) return;
  core::partial_shape shape = node.output_partial_shape(0);
  if (!core::partial_shape_rank_is_static(shape) || core::partial_shape_static_rank(shape) != 1) return;

  const std::shared_ptr<graph::constant_node> step = graph::cast_to_constant(node.input_source_node(2));
  if (step == nullptr || step->element_count() == 0) return;
  const std::vector<std::int64_t> step_values =
      graph::values_as_int64(step->output_element_type(0), step->data(), step->element_count());
  if (step_values.empty() || step_values.front() != 1) return;

  const core::symbol_ref s = single_value_symbol(node, 0);
  if (s == nullptr) return;

  const graph::node_ptr limit = node.input_source_node(1);
  if (!is_elementwise_add_op(limit) || limit->input_count() < 2) return;
  const core::symbol_ref a = single_value_symbol(*limit, 0);
  const core::symbol_ref b = single_value_symbol(*limit, 1);
  if (a == nullptr || b == nullptr) return;

  // start + n with a unit step gives n elements only for an integral n that is not negative (a
  // negative n gives none), so the other summand must be known to be at least zero.
  core::dimension& length = core::partial_shape_at_mutable(shape, 0);
  if (s == a) {
    if (input_lower_bound_non_negative(*limit, 1)) core::dimension_set_symbol(length, b);
  } else if (s == b) {
    if (input_lower_bound_non_negative(*limit, 0)) core::dimension_set_symbol(length, a);
  }
  node.set_output_type(0, node.output_element_type(0), shape);
}

bool symbol_propagation_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    node->invalidate_output_values();
    for (std::uint64_t i = 0; i < node->output_count(); ++i)
      graph::mark_skip_invalidation(node->output_port(i));
    node->revalidate();
    run_step_on_bodies(*this, node);
    range_length_symbol_rule(*node);
    for (std::uint64_t i = 0; i < node->output_count(); ++i) {
      core::partial_shape shape = node->output_partial_shape(i);
      relabel_shape_symbols(shape);
      graph::tensor_descriptor& descriptor = node->output_descriptor(i);
      descriptor.set_type_and_shape(descriptor.element_type(), shape);
    }
  }
  return true;
}

}  // namespace inferium::transformations
