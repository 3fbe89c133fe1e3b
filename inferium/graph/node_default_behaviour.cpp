/*
 * Supplies node_base's fallback behaviour for value bounds, value symbols and constant folding,
 * and follows reader links to a node's users. Folding turns constant inputs into tensors, runs the
 * virtual evaluate_on_host on them and wraps the results in new constants. The user listing and
 * the reachability walk call each other, but the walk asks for unfiltered users, so the recursion
 * ends there.
 */
#include "inferium/graph/node_default_behaviour.hpp"

#include <unordered_set>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/graph/folding_marker.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/graph/node_class_tests.hpp"

namespace inferium::graph {

namespace {

bool inputs_known_exactly(const node_base& node) {
  // With no inputs, input_count() - 1 would wrap to the largest 64-bit value, so that case is
  // answered first; with three inputs the last index passed is 2.
  return node.input_count() == 0 || graph::inputs_have_exact_values(node, 0, node.input_count() - 1);
}

}  // namespace

// Base behaviours of the node's virtual operations.

bool node_base::compute_lower_values(tensor_list& outputs) const {
  return inputs_known_exactly(*this) && graph::evaluate_node_on_lower_bounds(*this, outputs);
}

bool node_base::compute_upper_values(tensor_list& outputs) const {
  return inputs_known_exactly(*this) && graph::evaluate_node_on_upper_bounds(*this, outputs);
}

// Elements that an operation only moves or selects keep their symbols through its integer kernel;
// operations that compute new values override this with false.
bool node_base::compute_value_symbols(symbol_lists& symbols) const {
  return graph::propagate_value_symbols(*this, {0}, symbols);
}

bool node_base::can_fold_constants(const output_port_list& inputs) const {
  if (node_folding_disabled(this)) return false;
  for (const graph::output_port& input : inputs) {
    if (!is_constant_node(input.node_shared())) return false;
  }
  return true;
}

bool node_base::fold_constants(output_port_list& outputs, const output_port_list& inputs) {
  // Repeats the conditions of can_fold_constants, so the result does not depend on that call; each
  // early false leaves `outputs` as it was.
  if (node_folding_disabled(this)) return false;
  node_list input_nodes;
  tensor_list input_tensors;
  for (const graph::output_port& input : inputs) {
    std::shared_ptr<constant_node> constant = cast_to_constant(input.node_shared());
    if (!constant) return false;
    // Holds the constants while the wrapped tensors point at their data, and later supplies the
    // runtime attributes for the results.
    input_nodes.push_back(constant);
    // The constant's own data, shown without a copy.
    input_tensors.push_back(
        core::tensor_handle_wrap_memory(input.element_type(), input.static_shape(), constant->data()));
  }
  tensor_list output_tensors;
  for (std::uint64_t k = 0; k < output_count(); ++k) {
    const core::element_type type = output_element_type(k);
    if (type.id() != core::element_code::undefined && core::element_type_is_static(type)) {
      output_tensors.push_back(
          tensor_handle_from_port(output_port_read_only(k), core::make_default_allocator()));
    } else {
      // An empty handle keeps position k, so that output_tensors[k] still belongs to output k.
      output_tensors.emplace_back();
    }
  }
  const bool ok = evaluate_on_host(output_tensors, input_tensors);
  if (ok && !output_tensors.empty()) {
    // The list only grows: one entry and three results give three, while a longer list keeps its
    // entries past the results.
    if (outputs.size() < output_tensors.size()) outputs.resize(output_tensors.size());
    for (std::size_t i = 0; i < output_tensors.size(); ++i) {
      auto constant = std::make_shared<constant_node>(output_tensors[i]);
      outputs[i] = constant->output_port(0);
      copy_runtime_attributes_from_node_list(input_nodes, constant);
    }
  }
  return ok;
}

// Users and reachability.

node_list node_users(const node_base& node, bool only_used) {
  node_list users;
  for (std::uint64_t k = 0; k < node.output_count(); ++k) {
    for (const graph::input_port& target : node.output_target_inputs(k)) {
      node_ptr user = target.node()->shared_from_this();
      if (only_used && !node_reaches_graph_output(*user)) continue;
      users.push_back(std::move(user));
    }
  }
  return users;
}

bool node_reaches_graph_output(const node_base& node) {
  std::vector<const node_base*> stack = {&node};
  std::unordered_set<const node_base*> seen;
  while (!stack.empty()) {
    const node_base* current = stack.back();
    stack.pop_back();
    // Two paths can stack a node twice before it is first popped, so the mark is tested here as
    // well as before pushing.
    if (seen.count(current) == 0) {
      if (graph::node_class_test_c(current)) return true;
      seen.insert(current);
    }
    // Passing true here would start this same walk again for every user.
    for (const node_ptr& user : node_users(*current, false)) {
      if (seen.count(user.get()) == 0) stack.push_back(user.get());
    }
  }
  return false;
}

bool node_folding_disabled(const node_base* node) { return graph::is_constant_folding_disabled(node); }

}  // namespace inferium::graph
