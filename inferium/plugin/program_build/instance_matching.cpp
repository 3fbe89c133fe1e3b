// Steps 8 and 9 of the first chain: every graph input and every result node of every instance is
// matched to the node of the first instance that plays its role. Graph inputs match by what reads
// them, results by what they read, with op names taken to their representatives.

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

namespace {

using consumer_signature = std::set<std::pair<std::string, std::uint64_t>>;

std::string describe(const graph::node_base& node) {
  std::ostringstream out;
  graph::node_describe(out, node);
  return out.str();
}

// Checks the parallel lists of the group before any lookup through them.
void check_instances(const program_group& group, const std::string& key) {
  // Steps and models are parallel lists: index i must mean the same instance in both, and front()
  // needs at least one entry.
  INFERIUM_CHECK(!group.instance_models.empty() && group.instance_models.size() == group.steps.size(),
                 "the group \"", key, "\" has ", group.instance_models.size(), " instance models for ",
                 group.steps.size(), " steps");
  for (std::size_t i = 0; i < group.steps.size(); ++i) {
    INFERIUM_CHECK(group.instance_models[i] != nullptr && group.steps[i] != nullptr, "instance ", i,
                   " of group \"", key, "\" has no model or no step");
  }
}

// (reader name, input index) over the readers of output 0 inside the instance; with `names` the
// reader names are taken to their representatives.
consumer_signature signature_of(const std::shared_ptr<graph::node_base>& input,
                                const std::unordered_set<const graph::node_base*>& inside,
                                const node_name_map* names) {
  // A set makes the result independent of the order in which readers are listed. Readers that map
  // to the same representative at the same input index fall together into one pair.
  consumer_signature signature;
  if (input->output_count() == 0) return signature;
  for (const auto& reader : input->output_port(0).target_inputs()) {
    // A reader outside this instance says nothing about the role the input plays in it, and its
    // name may have no representative, so it is left out before the name lookup.
    if (inside.count(reader.node()) == 0) continue;
    const std::string& name = reader.node()->given_name();
    INFERIUM_TRACE(5, "read by ", name, " input ", reader.index());
    if (names == nullptr) {
      signature.emplace(name, reader.index());
      continue;
    }
    const auto found = names->find(name);
    if (found == names->end()) {
      const std::string message = core::message_parts(
          "the reader ", name, " of an instance input has no representative", " in the name map");
      INFERIUM_TRACE(1, message);
      throw std::runtime_error(message);
    }
    signature.emplace(found->second, reader.index());
  }
  return signature;
}

std::unordered_set<const graph::node_base*> node_set_of(const graph::node_list& nodes) {
  std::unordered_set<const graph::node_base*> inside;
  for (const auto& node : nodes) inside.insert(node.get());
  return inside;
}

}  // namespace

// Builds a table from reader signature to input over the first instance, then looks up the inputs
// of each instance in it. Needs the name map to cover every reader of an instance input, so the
// grouping steps have to run first. Example: input x1 is read by add_1 at index 0 and add_1 stands
// for add_0; its signature {(add_0, 0)} finds the first instance's input that add_0 reads at index
// 0.
void match_instance_inputs(program_build_context& context, const std::string& key) {
  INFERIUM_TRACE(4, "matching the instance inputs of group \"", key, "\" of ", context.model->name());
  trace_indent_guard indent;
  program_group& group = context.groups.at(key);
  check_instances(group, key);
  INFERIUM_TRACE(5, "inputs of the first instance");
  trace_indent_guard first_indent;
  std::map<consumer_signature, std::shared_ptr<graph::node_base>> table;
  {
    const auto nodes = group.instance_models.front()->ordered_nodes();
    const auto inside = node_set_of(nodes);
    for (const auto& node : nodes) {
      if (!graph::node_class_test_b(node)) continue;
      // No name map here: the first instance's own names are the keys that the representatives of
      // later readers are compared with.
      consumer_signature signature = signature_of(node, inside, nullptr);
      INFERIUM_TRACE(5, "input ", describe(*node));
      // An input port has one source, so inputs with readers inside differ in signature as long as
      // op names do. Inputs without such readers share the empty signature, and the last of them
      // stays in the table.
      table[std::move(signature)] = node;
    }
  }
  // Starts at 0, so the first instance gets entries as well. This time its names go through the
  // map, so its ops must stand for themselves to find their own inputs again.
  for (std::size_t i = 0; i < group.instance_models.size(); ++i) {
    INFERIUM_TRACE(5, "instance ", i);
    trace_indent_guard inner;
    const auto nodes = group.instance_models[i]->ordered_nodes();
    const auto inside = node_set_of(nodes);
    for (const auto& node : nodes) {
      if (!graph::node_class_test_b(node)) continue;
      const consumer_signature signature = signature_of(node, inside, &context.name_map);
      INFERIUM_TRACE(5, "input ", describe(*node));
      const auto found = table.find(signature);
      if (found == table.end()) {
        throw std::out_of_range(core::message_parts("the input ", node->given_name(), " of instance ", i,
                                                    " of group \"", key,
                                                    "\" has readers no input of the first instance has"));
      }
      // The step pointer is part of the key, so an entry is found again only while the step keeps
      // its address.
      group.input_matches[make_step_node_key(group.steps[i], node.get())] = found->second;
    }
  }
  INFERIUM_TRACE(4, trace_section_end_text);
}

// Works like the input matching, but a result is known by the one output it reads: producer name
// and output index. If a result reads add_1 output 0 and add_1 stands for add_0, it is matched to
// the first instance's result on add_0 output 0.
void match_instance_results(program_build_context& context, const std::string& key) {
  INFERIUM_TRACE(4, "matching the instance results of group \"", key, "\" of ", context.model->name());
  trace_indent_guard indent;
  program_group& group = context.groups.at(key);
  check_instances(group, key);
  std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<graph::node_base>> table;
  for (const auto& node : group.instance_models.front()->ordered_nodes()) {
    if (!graph::node_class_test_c(node) || node->input_count() == 0) continue;
    const graph::const_output_port source = node->input_source(0);
    // Results that read the same output share one key, and the last one visited stays.
    table[{source.node()->given_name(), source.index()}] = node;
  }
  for (std::size_t i = 0; i < group.instance_models.size(); ++i) {
    for (const auto& node : group.instance_models[i]->ordered_nodes()) {
      if (!graph::node_class_test_c(node) || node->input_count() == 0) continue;
      const graph::const_output_port source = node->input_source(0);
      // A producer without a representative, or an output that no result of the first instance
      // reads, ends the step with std::out_of_range from one of the two lookups.
      const std::string& representative = context.name_map.at(source.node()->given_name());
      group.result_matches[make_step_node_key(group.steps[i], node.get())] =
          table.at({representative, source.index()});
    }
  }
  INFERIUM_TRACE(4, trace_section_end_text);
}

}  // namespace inferium::plugin
