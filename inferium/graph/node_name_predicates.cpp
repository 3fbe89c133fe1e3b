/*
 * Tests a node, its consumers or its input sources against a set of node names, and moves names
 * between such sets. When names are added or removed, a node stands for its recorded names as well
 * as its own, which node_recorded_names gathers. The tests on neighbours look up only the
 * neighbour's given name. pair_keys_complete adds to counts supplied by the caller, so their
 * earlier content takes part in its answer.
 */
#include "inferium/graph/node_name_predicates.hpp"

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/state_variable.hpp"
#include "inferium/graph/node_name_set.hpp"

namespace inferium::graph {

node_name_set node_recorded_names(const graph::node_base& node) {
  const std::vector<std::string> recorded = node_name_set_names(node);
  node_name_set names(recorded.begin(), recorded.end());
  // The node's own name goes in even when it carries no name-set attribute; if it was already
  // recorded, the set absorbs the duplicate.
  names.insert(node.given_name());
  return names;
}

void collect_names_if(const node_predicate& predicate, node_name_set& out,
                      const std::shared_ptr<graph::node_base>& node) {
  if (predicate(node)) {
    for (const std::string& name : node_recorded_names(*node)) out.insert(name);
  }
}

void remove_recorded_names(node_name_set& names, const graph::node_base& node) {
  for (const std::string& name : node_recorded_names(node)) names.erase(name);
}

void copy_name_set(const node_name_set& from, node_name_set& to) {
  // Clearing comes first, so the two arguments must be different sets: with the same set for both,
  // nothing would be left to copy.
  to.clear();
  to.insert(from.begin(), from.end());
}

std::shared_ptr<graph::node_base> input_source_node(const graph::input_port& port) {
  return port.node()->input_source_node(port.index());
}

bool consumers_all_outside(const node_name_set& names, const graph::node_base& node) {
  // Separates a node without readers, which gives false, from one whose readers are all outside
  // the set.
  bool seen = false;
  for (std::uint64_t i = 0; i < node.output_count(); ++i) {
    for (const graph::input_port& reader : node.output_target_inputs(i)) {
      seen = true;
      if (names.count(reader.node()->given_name()) != 0) return false;
    }
  }
  return seen;
}

bool some_consumer_outside_not_of_class(const node_name_set& names, const graph::node_base& node) {
  const core::type_info_record& excluded = graph::result_node::type_info();
  for (std::uint64_t i = 0; i < node.output_count(); ++i) {
    for (const graph::input_port& reader : node.output_target_inputs(i)) {
      const graph::node_base& consumer = *reader.node();
      if (names.count(consumer.given_name()) != 0) continue;
      // Results are passed over, so a node whose outside consumers are all results gives false.
      if (!core::type_info_record_is_castable(consumer.node_type_info(), excluded)) return true;
    }
  }
  return false;
}

bool some_input_outside(const node_name_set& names, const graph::node_base& node, bool only_constants,
                        bool skip_constants_and_inputs) {
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::node_base* source = node.input_source_node_ptr(i);
    const bool constant = dynamic_cast<const graph::constant_node*>(source) != nullptr;
    const bool input = dynamic_cast<const graph::graph_input_node*>(source) != nullptr;
    // With both flags set no source passes: this test drops the non-constants and the next one
    // drops the constants, so the answer is false.
    if (only_constants && !constant) continue;
    if (skip_constants_and_inputs && (constant || input)) continue;
    if (names.count(source->given_name()) == 0) return true;
  }
  return false;
}

bool pair_keys_complete(const std::vector<std::shared_ptr<graph::node_base>>& nodes,
                        std::map<std::string, std::int32_t>& counts, const node_name_set& names) {
  for (const auto& node : nodes) {
    if (!node || names.count(node->given_name()) == 0) continue;
    const auto* access = dynamic_cast<const graph::state_access_interface*>(node.get());
    if (access == nullptr) continue;
    const std::string key = access->state_access_identifier();
    const auto found = counts.find(key);
    if (found == counts.end()) {
      counts[key] = 1;
    } else {
      // Starting from empty counts, one read and one write of the same state reach 2; a third
      // access makes it 3 and the final answer false.
      ++found->second;
    }
  }
  return all_counts_two(counts);
}

bool all_counts_two(std::map<std::string, std::int32_t> counts) {
  for (const auto& [key, count] : counts) {
    if (count != 2) return false;
  }
  return true;
}

}  // namespace inferium::graph
