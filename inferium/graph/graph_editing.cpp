/*
 * Moves the consumers of one node's outputs to other ports, and copies whole models. Replacing a
 * whole node also carries over its control dependencies; the old node is only disconnected from
 * its users, not destroyed. Copying works in two stages around a map from original node to copy:
 * copy_nodes_into_map fills it, sources before their consumers, and model_copy_with_node_map then
 * finds the new results, sinks and parameters in it and binds state-accessing copies to new state
 * variables.
 */
#include "inferium/graph/graph_editing.hpp"

#include <map>
#include <string>
#include <unordered_set>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/graph/state_variable.hpp"
#include "inferium/graph/node_class_tests.hpp"

namespace inferium::graph {

namespace {

constexpr const char* replace_result_message = "a result node cannot be replaced";
constexpr const char* order_size_condition = "output order has one entry per output";
constexpr const char* order_size_open = "the node has ";
constexpr const char* order_size_middle = " outputs, the output order has ";
constexpr const char* output_count_condition = "both nodes have the same output count";
constexpr const char* port_count_condition = "one replacement port per output";
constexpr const char* copied_result_message = "the copy of a model result is not a result node";

bool is_result_record(const node_base& node) {
  return node.node_type_info().is_castable(result_node::type_info());
}

bool is_graph_input_record(const node_base& node) {
  return node.node_type_info().is_castable(graph_input_node::type_info());
}

// Both whole-node replacements call this before they touch an edge, so a refused result node
// leaves the graph as it was.
void refuse_result_node(const node_ptr& node) {
  if (graph::node_class_test_c(node)) INFERIUM_THROW(replace_result_message);
}

}  // namespace

node_map make_node_map() {
  node_map map(8);
  map.max_load_factor(1.0f);
  return map;
}

bool output_feeds_result(const output_port& port) {
  for (const input_port& target : port.target_inputs()) {
    if (is_result_record(*target.node())) return true;
  }
  return false;
}

bool replace_output_port(output_port old_port, const output_port& new_port) {
  node_base& old_node = *old_port.node();
  node_base& new_node = *new_port.node();
  // When a result reads the old port, the old node's name has to move to the new node. That needs
  // one output on each side, since the name belongs to the node and not to a port, and a new node
  // that is neither a graph input nor already read by a result, whose name would be overwritten.
  // The tests come before any change, so false means that nothing was touched.
  if (output_feeds_result(old_port)) {
    if (old_node.output_count() != 1 || new_node.output_count() != 1 || is_graph_input_record(new_node) ||
        output_feeds_result(new_port)) {
      return false;
    }
    // A node that only had a generated name passes that name on as a given one.
    new_node.set_given_name(old_node.given_name());
  }
  old_port.replace_uses(new_port);
  copy_runtime_attributes_from_node_list({new_port.node_shared(), old_port.node_shared()},
                                         new_port.node_shared());
  return true;
}

void replace_node_with_output_order(const node_ptr& old_node, const node_ptr& new_node,
                                    const std::vector<std::uint64_t>& order) {
  refuse_result_node(old_node);
  const std::uint64_t count = old_node->output_count();
  if (order.size() != count) {
    core::throw_check_failure(__FILE__, __LINE__, order_size_condition, core::empty_error_context,
                              core::message_parts(order_size_open, count, order_size_middle, order.size()));
  }
  if (count != new_node->output_count()) {
    core::throw_check_failure(__FILE__, __LINE__, output_count_condition, core::empty_error_context, "");
  }
  // order[i] is the output of the new node that takes over old output i: with {1, 0}, consumers of
  // old output 0 read new output 1. Entries must be valid output indices of the new node; repeated
  // ones are accepted, so {0, 0} joins both groups of consumers on output 0.
  for (std::uint64_t i = 0; i < count; ++i)
    old_node->output_port(i).replace_uses(new_node->output_port(order[i]));
  // The new node takes over the dependents before the old one is cleared; the other way round
  // there would be nothing left to take over.
  new_node->add_control_dependents_of(*old_node);
  new_node->add_control_dependencies_of(*old_node);
  old_node->clear_control_dependents();
}

void replace_node(const node_ptr& old_node, const node_ptr& new_node) {
  std::vector<std::uint64_t> order(old_node->output_count());
  // The identity order. A new node with a different output count is refused by the function called
  // next.
  for (std::uint64_t i = 0; i < order.size(); ++i) order[i] = i;
  replace_node_with_output_order(old_node, new_node, order);
}

void replace_node_with_outputs(const node_ptr& old_node, const output_port_list& ports) {
  refuse_result_node(old_node);
  const std::uint64_t count = old_node->output_count();
  if (ports.size() != count) {
    core::throw_check_failure(__FILE__, __LINE__, port_count_condition, core::empty_error_context, "");
  }
  // The ports may come from several nodes, and one node may supply several of them. Each node gets
  // the control edges once: for ports a.0, a.1, b.0 they are added at i = 0 and i = 2.
  std::unordered_set<const node_base*, pointer_hasher> seen(8);
  seen.max_load_factor(1.0f);
  for (std::uint64_t i = 0; i < count; ++i) {
    const output_port& replacement = ports[i];
    node_base& target = *replacement.node();
    if (seen.insert(&target).second) {
      target.add_control_dependents_of(*old_node);
      target.add_control_dependencies_of(*old_node);
    }
    old_node->output_port(i).replace_uses(replacement);
  }
  // Cleared only after the loop, because every new target reads the old node's dependents.
  old_node->clear_control_dependents();
}

void replace_node_keep_name(const node_ptr& old_node, const node_ptr& new_node) {
  // A result must not end up reading a graph input directly.
  if (new_node->input_count() > 0) {
    // Only the first input is looked at. On the early return both nodes are unchanged, and the
    // caller is not told that no replacement took place.
    const node_base* source = new_node->input_source_node_ptr(0);
    if (source != nullptr && is_graph_input_record(*source) && old_node->output_count() > 0 &&
        output_feeds_result(old_node->output_port(0))) {
      return;
    }
  }
  replace_node(old_node, new_node);
  // Name and attributes follow the replacement, so a check that fails in replace_node leaves the
  // new node with its own.
  new_node->set_given_name(old_node->given_name());
  copy_runtime_attributes_node_to_node(old_node, new_node);
}

void copy_nodes_into_map(const node_list& nodes, node_map& map) {
  // Room for every copy at once: growing the map as it fills rehashed it a dozen times on a
  // model of 60,000 nodes.
  map.reserve(map.size() + nodes.size());
  // The list must hold inputs and control dependencies ahead of the nodes that use them, unless
  // the map already has them; otherwise map.at throws std::out_of_range.
  for (const node_ptr& node : nodes) {
    // Entries already in the map are kept. A caller can thus put in a substitute for a node
    // beforehand, and the copies of its consumers will read the substitute.
    if (map.count(node.get()) != 0) continue;
    output_port_list inputs;
    inputs.reserve(node->input_count());
    for (std::uint64_t i = 0; i < node->input_count(); ++i) {
      const const_output_port source = node->input_source(i);
      // The output index is carried over unchanged, so a substitute needs an output at each index
      // that is read.
      inputs.emplace_back(map.at(source.node()), source.index());
    }
    node_list dependencies;
    for (const node_ptr& dependency : node->control_dependencies()) {
      const node_ptr& copy = map.at(dependency.get());
      // Different originals can share one copy when the caller filled the map, so each copy is
      // listed once.
      bool listed = false;
      for (const node_ptr& d : dependencies) listed = listed || d == copy;
      if (!listed) dependencies.push_back(copy);
    }
    node_ptr copy = node->copy_with_new_inputs_and_dependencies(inputs, dependencies);
    copy->set_given_name(node->given_name());
    // The copying call may hand back the node itself; the pointer comparison then avoids assigning
    // the map to itself, as the address test on the input entries does below.
    if (copy != node) copy->attributes() = node->attributes();
    for (std::uint64_t k = 0; k < node->output_count(); ++k) {
      copy->output_descriptor(k).assign(node->output_descriptor(k));
    }
    for (std::uint64_t k = 0; k < node->input_count(); ++k) {
      core::property_map& target = copy->input_port(k).entry_attributes();
      const core::property_map& source = node->input_port(k).entry_attributes();
      if (&target != &source) target = source;
    }
    map[node.get()] = std::move(copy);
  }
}

std::shared_ptr<model> model_copy_with_node_map(model& source, node_map& map) {
  copy_nodes_into_map(source.ordered_nodes(), map);

  // New state variables. Copies of state-accessing nodes are rebound by the identity of the
  // variable they accessed, so that two variables sharing one identifier keep their own readers;
  // the identifier decides only for a node bound to a variable the model does not list.
  state_variable_list states;
  std::unordered_map<const state_variable*, std::shared_ptr<state_variable>, pointer_hasher> by_identity(8);
  by_identity.max_load_factor(1.0f);
  std::map<std::string, std::shared_ptr<state_variable>> by_identifier;
  for (const std::shared_ptr<state_variable>& variable : source.state_variables()) {
    auto copy = std::make_shared<state_variable>(*variable);
    states.push_back(copy);
    by_identity[variable.get()] = copy;
    // With a repeated identifier the last variable listed wins here, which is why the identity map
    // is asked first.
    by_identifier[variable->identifier] = copy;
  }
  // Without listed variables no node is rebound, and each copy keeps the variable it came with.
  if (!states.empty()) {
    // Runs over the whole map, so substitutes the caller put in are rebound as well, not just
    // copies made here.
    for (auto& [original, copy] : map) {
      auto* access = dynamic_cast<state_access_interface*>(copy.get());
      if (access == nullptr) continue;
      const std::shared_ptr<state_variable> current = access->state_access_variable();
      auto found = by_identity.find(current.get());
      // An identifier that the model does not list either makes by_identifier.at throw
      // std::out_of_range.
      access->state_access_set_variable(
          found != by_identity.end() ? found->second : by_identifier.at(access->state_access_identifier()));
    }
  }

  result_list results;
  for (const auto& result : source.results()) {
    auto copy = std::dynamic_pointer_cast<result_node>(map.at(result.get()));
    // A result of the wrong class is refused at once, while sinks and parameters pass an empty
    // entry on to the model's construction.
    if (copy == nullptr) INFERIUM_THROW(copied_result_message);
    results.push_back(std::move(copy));
  }
  sink_list sinks;
  for (const auto& sink : source.sinks()) {
    // Checked cast: a copy of another class becomes an empty entry, which preparation refuses.
    sinks.push_back(std::dynamic_pointer_cast<sink_node>(map.at(sink.get())));
  }
  parameter_list parameters;
  // An empty entry is pushed rather than skipped, so the parameters keep their count and
  // positions.
  for (const auto& parameter : source.parameters()) {
    const node_ptr& copy = map.at(parameter.get());
    // A copy of another class becomes an empty entry, which the model's preparation refuses.
    parameters.push_back(copy != nullptr && is_graph_input_record(*copy)
                             ? std::static_pointer_cast<graph_input_node>(copy)
                             : nullptr);
  }

  std::shared_ptr<model> copy =
      model::construct_with_states(results, sinks, parameters, states, source.name());
  // These two are not arguments of the construct call, so they are copied onto the finished model.
  copy->attributes() = source.attributes();
  copy->keep_alive() = source.keep_alive();
  return copy;
}

std::shared_ptr<model> model_clone(model& source) {
  // Starts from an empty map, so nothing is substituted, and the pairing of originals and copies
  // is lost on return. A caller that needs it passes its own map to model_copy_with_node_map.
  node_map map = make_node_map();
  return model_copy_with_node_map(source, map);
}

}  // namespace inferium::graph
