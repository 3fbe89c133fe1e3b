/*
 * Holds the state of a grouping run and the helpers that act on all of it. Model nodes map to
 * cells rather than to layers, and a cell can forward to another, so a node's layer is found by
 * following the chain to its end. The remaining functions repeat a pass until the layer count
 * settles, reopen groups for another round and remove a given layer name.
 */
#include "inferium/plugin/layer_graph/grouping_context.hpp"

#include <sstream>

#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"

namespace inferium::transformations {

namespace {
constexpr const char* lookup_failure_text = "the layer passes hold no entry for node ";
constexpr const char* lookup_value_text = " in a map of ";
}  // namespace

grouping_context::grouping_context(std::shared_ptr<graph::model> model)
    : model_(std::move(model)),
      graph_(std::make_shared<pass_graph>()),
      node_relations_(std::make_shared<node_relation_map>()),
      node_layers_(std::make_shared<node_layer_map>()) {
  // The containers are prepared while still empty, before any pass can insert into them.
  prepare_hash_container(*node_relations_);
  prepare_hash_container(*node_layers_);
  prepare_hash_container(connection_ports_);
}

std::shared_ptr<grouping_context> make_grouping_context(std::shared_ptr<graph::model> model) {
  // The constructor does not test the model itself, so a null model is caught here.
  if (model == nullptr) INFERIUM_THROW("a grouping run needs a model");
  return std::make_shared<grouping_context>(std::move(model));
}

void grouping_context::set_grouping_settings(const grouping_settings& settings) {
  settings_.min_nodes = settings.min_nodes;
  settings_.min_repeats = settings.min_repeats;
  settings_.min_layer_size = settings.min_layer_size;
  if (&settings_.label_rules != &settings.label_rules) settings_.label_rules = settings.label_rules;
  if (&settings_.name_rules != &settings.name_rules) settings_.name_rules = settings.name_rules;
  if (&settings_.listed_names != &settings.listed_names) settings_.listed_names = settings.listed_names;
}

// Follows the chain to the last cell and points the cells on the way straight at it. For A -> B ->
// C, A is redirected to C, B already points there, and the map entry becomes C, so the next lookup
// takes no hop.
layer_ptr grouping_context::layer_of_node(const model_node_ptr& node) {
  std::shared_ptr<layer_cell>& entry = checked_node_lookup(*node_layers_, node);
  std::shared_ptr<layer_cell> root = entry;
  while (root->forward != nullptr) root = root->forward;
  // Shorten the forwarding chain for later lookups.
  std::shared_ptr<layer_cell> cell = entry;
  while (cell->forward != nullptr && cell->forward != root) {
    // Held before the link is overwritten, since that link may be the last owner of the next cell.
    std::shared_ptr<layer_cell> next = cell->forward;
    cell->forward = root;
    cell = next;
  }
  entry = root;
  if (root->layer == nullptr) INFERIUM_THROW("the layer of node ", node->given_name(), " no longer exists");
  return root->layer;
}

// Stores the layer's cell, so that if the cell is later forwarded, the node follows without a
// change to this map. An earlier entry for the node is replaced.
void grouping_context::set_layer_of_node(const model_node_ptr& node, const layer_ptr& layer) {
  (*node_layers_)[node] = layer->cell();
}

std::string node_lookup_failure_message(const graph::node_base* node, const char* value_type_name) {
  std::ostringstream text;
  text << lookup_failure_text;
  // Describing a node needs a reference, so a null pointer gets a fixed text instead.
  if (node == nullptr) {
    text << "(no node)";
  } else {
    graph::node_describe(text, *node);
  }
  text << lookup_value_text << value_type_name;
  return text.str();
}

void repeat_while_node_count_changes(grouping_context& context, const std::function<void()>& action) {
  if (context.node_count() > context.min_nodes()) {
    for (;;) {
      const std::uint64_t before = context.node_count();
      action();
      const std::uint64_t after = context.node_count();
      // With a minimum of 10, counts of 40, 25, 25 mean two runs, while 11 then 8 stops after one.
      // Only the count is compared: a run that alters the graph but keeps the count also ends the
      // loop.
      if (after <= context.min_nodes() || after == before) break;
    }
  }
  INFERIUM_TRACE(3, node_count_trace_text, context.node_count());
}

void reopen_all_groups(grouping_context& context) {
  pass_graph& graph = *context.graph();
  for (const graph_node_ref& vertex : graph_nodes_in_order(graph)) {
    layer_ptr layer = layer_of_vertex(graph, vertex);
    // A group is reached once for each of its layers; reopening it repeatedly has no further
    // effect.
    if (std::shared_ptr<layer_group> group = layer->group()) group->reopen();
  }
}

void clear_matching_layer_names(grouping_context& context, const std::string& text) {
  pass_graph& graph = *context.graph();
  for (const graph_node_ref& vertex : graph_all_nodes(graph)) {
    layer_ptr layer = layer_of_vertex(graph, vertex);
    // Compares the layer's own name, not its display name. The visiting order does not matter, as
    // each layer is handled by itself.
    if (layer->name() == text) layer->clear_name();
  }
}

}  // namespace inferium::transformations
