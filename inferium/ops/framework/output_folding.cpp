/*
 * Walks backwards from an output towards the constants behind it and resolves the nodes on the
 * way, using an explicit stack and a map from original ports to folded nodes that lives for one
 * call. A node stays on the stack until its value is known: a failed attempt pushes its unresolved
 * sources above it, and it is retried once they are mapped. 16-bit float nodes fold through a
 * 32-bit float copy, so the final value may need converting back to the port's type. Separately,
 * value bounds are turned into a partial shape, one dimension for each pair of bounds.
 */
#include "inferium/ops/framework/output_folding.hpp"

#include <deque>

#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/node_default_behaviour.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/framework/type_promotion.hpp"
#include "inferium/graph/value_bounds.hpp"

namespace inferium::ops {

namespace {

constexpr const char* bound_lengths_condition = "lower and upper bounds have the same length";
constexpr const char* symbol_count_condition = "value symbols match the bounds";
constexpr const char* negative_bound_condition = "bounds are not negative";
constexpr const char* negative_bound_message = "A negative bound cannot be a dimension length";

bool bounds_known(const graph::tensor_descriptor& d) { return d.bounds_share_data(); }

std::vector<std::int64_t> bound_values(const core::tensor_handle& tensor) {
  const core::element_type type = core::tensor_handle_element_type(tensor);
  // The handle must be set, because its type, shape and data are read at once;
  // evaluate_output_as_partial_shape tests both of its handles first.
  const graph::constant_node view(type, core::tensor_handle_shape(tensor),
                                  core::tensor_handle_data(tensor, type));
  return graph::constant_values_as_vector<std::int64_t>(view);
}

}  // namespace

bool propagate_value_symbols_through_input0(const graph::node_base& node, graph::symbol_lists& symbols) {
  return graph::propagate_value_symbols(node, {0}, symbols);
}

std::shared_ptr<graph::constant_node> make_constant_from_tensor(const core::tensor_handle& tensor) {
  return std::make_shared<graph::constant_node>(tensor);
}

std::shared_ptr<ops::element_type_conversion_op> make_conversion_of_node(const graph::node_ptr& node,
                                                                         core::element_type type) {
  return ops::make_element_type_conversion_op(graph::output_port::from_node(node), type);
}

graph::output_port_list fold_inputs_from_map(const graph::node_base& node, const folded_value_map& map) {
  graph::output_port_list inputs;
  inputs.reserve(node.input_count());
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::const_output_port source = node.input_source(i);
    const graph::output_port key(std::const_pointer_cast<graph::node_base>(source.node_shared()),
                                 source.index());
    auto it = map.find(key);
    if (it == map.end()) {
      inputs.push_back(key);
    } else {
      inputs.push_back(it->second ? it->second->default_output_port() : graph::output_port());
    }
  }
  return inputs;
}

std::shared_ptr<graph::constant_node> fold_output_to_constant(const graph::output_port& port) {
  if (auto constant = graph::cast_to_constant(port.node_shared())) return constant;
  folded_value_map map;
  std::deque<graph::node_ptr> stack = {port.node_shared()};
  while (!stack.empty()) {
    // The node is read but not popped, since it may have to wait for its sources: if A has inputs
    // from B and C, the stack goes from [A] to [A, C, B], and A is tried again after both.
    const graph::node_ptr node = stack.back();
    // A node without inputs ends the whole attempt, as there is nothing behind it to fold.
    // Constants do not get this far: they are returned at the start or kept off the stack.
    if (node->input_count() == 0) return nullptr;
    if (graph::node_folding_disabled(node.get())) return nullptr;
    if (graph::is_shape_of_op(node) && !core::partial_shape_is_static(node->input_partial_shape(0)))
      return nullptr;
    // Outputs whose value is already known become constants without evaluation.
    bool all_known = true;
    for (std::uint64_t k = 0; k < node->output_count(); ++k) {
      const graph::tensor_descriptor& d = node->output_descriptor(k);
      if (bounds_known(d)) {
        // Shared bounds mean that lower and upper are the same value, so either serves. The entry
        // stays even when another output of the node is unknown; folding the node may then replace
        // it.
        map[node->output_port(k)] = make_constant_from_tensor(d.lower_value());
      } else {
        all_known = false;
      }
    }
    if (all_known) {
      stack.pop_back();
      continue;
    }
    graph::output_port_list inputs = fold_inputs_from_map(*node, map);
    graph::node_ptr folding = node;
    if (ops::node_needs_promoted_evaluation(*node)) {
      // The promoted copy reads converted constants: those are its inputs now.
      folding = ops::clone_node_with_promoted_inputs(*node, inputs);
      inputs.clear();
      for (std::uint64_t i = 0; i < folding->input_count(); ++i) {
        const graph::const_output_port s = folding->input_source(i);
        inputs.emplace_back(std::const_pointer_cast<graph::node_base>(s.node_shared()), s.index());
      }
    }
    graph::output_port_list outputs(folding->output_count());
    if (folding->fold_constants(outputs, inputs)) {
      stack.pop_back();
      // Keys are the original node's ports, not the promoted copy's, because consumers look up
      // their original sources. A 16-bit float port can therefore map to a 32-bit float constant.
      for (std::uint64_t i = 0; i < outputs.size(); ++i) map[node->output_port(i)] = outputs[i].node_shared();
      continue;
    }
    bool pushed = false;
    for (std::uint64_t i = node->input_count(); i-- > 0;) {
      const graph::const_output_port source = node->input_source(i);
      const graph::output_port key(std::const_pointer_cast<graph::node_base>(source.node_shared()),
                                   source.index());
      // Resolved sources and constants are skipped, so a retry pushes only what is still missing.
      if (map.count(key) != 0 || dynamic_cast<const graph::constant_node*>(source.node()) != nullptr)
        continue;
      stack.push_back(key.node_shared());
      pushed = true;
    }
    // With every source resolved and folding still refused, another round would go the same way;
    // returning here keeps the loop from repeating forever.
    if (!pushed) return nullptr;
  }
  const graph::node_ptr value = map.at(port);
  // An f16 port folded through its promoted copy holds an f32 constant here, which is converted to
  // f16 before it is returned.
  if (port.element_type() == value->single_output_element_type()) return graph::cast_to_constant(value);
  auto conversion = make_conversion_of_node(value, port.element_type());
  graph::output_port_list converted(1);
  if (conversion->fold_constants(converted, {value->default_output_port()})) {
    return graph::cast_to_constant(converted[0].node_shared());
  }
  return nullptr;
}

bool evaluate_output_as_partial_shape(const graph::output_port& port, core::partial_shape& shape) {
  const graph::output_bounds bounds = graph::output_bounds_copy(port);
  if (!core::handle_is_set(bounds.lower) || !core::handle_is_set(bounds.upper)) return false;
  const std::vector<std::int64_t> lower = bound_values(bounds.lower);
  const std::vector<std::int64_t> upper = bound_values(bounds.upper);
  if (lower.size() != upper.size()) {
    core::throw_check_failure(__FILE__, __LINE__, bound_lengths_condition, core::empty_error_context, "");
  }
  // Symbols are optional, but when present there must be one for each value, since they are read
  // by the same index as the bounds.
  if (!bounds.symbols.empty() && bounds.symbols.size() != lower.size()) {
    core::throw_check_failure(__FILE__, __LINE__, symbol_count_condition, core::empty_error_context, "");
  }
  std::vector<core::dimension> dims;
  dims.reserve(lower.size());
  const bool i32 = port.element_type() == core::element_type_i32;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    std::int64_t lo = lower[i];
    std::int64_t hi = upper[i];
    if (lo < 0 || hi < 0) {
      // The dimensions built so far are kept: a failure leaves the shape partly rebuilt.
      shape = core::partial_shape_from_dimensions(std::move(dims));
      core::throw_check_failure(__FILE__, __LINE__, negative_bound_condition, core::empty_error_context,
                                negative_bound_message);
    }
    // Equal bounds are an exact length and stay as they are: 1 and 2147483647 give a dimension
    // from 1 upwards, while 2147483647 twice gives exactly that length.
    if (i32 && lo != hi) {
      constexpr std::int64_t i32_max = 2147483647;
      if (lo == i32_max) lo = core::interval_unbounded;
      if (hi == i32_max) hi = core::interval_unbounded;
    }
    core::dimension d = core::dimension_from_bounds(lo, hi);
    if (!bounds.symbols.empty()) core::dimension_set_symbol(d, bounds.symbols[i]);
    dims.push_back(std::move(d));
  }
  shape = core::partial_shape_from_dimensions(std::move(dims));
  return true;
}

}  // namespace inferium::ops
