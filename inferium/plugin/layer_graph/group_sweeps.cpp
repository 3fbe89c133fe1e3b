/*
 * Holds the passes that walk the whole graph. Grouping by signature comes first, while layers
 * still have one member each, and gives alike layers a common group. The producer and consumer
 * sweeps then share one walk, which collects the current layers of a group and hands them to a
 * growth step. The naming pass works on grouped layers without a display name and looks only at
 * their direct neighbours.
 */
#include "inferium/plugin/layer_graph/group_sweeps.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"
#include "inferium/plugin/layer_graph/group_merge_steps.hpp"
#include "inferium/plugin/layer_graph/grouping_keys.hpp"
#include "inferium/plugin/layer_graph/node_signature_text.hpp"

namespace inferium::transformations {

namespace {

using group_set = std::unordered_set<std::shared_ptr<layer_group>, shared_address_hasher>;

// The common walk of the two sweeps: `pick` says whether a layer's group is handed over, `grow`
// makes the growth step and returns the new group, if any.
template <typename Pick, typename Grow>
void sweep_groups(grouping_context& context, const char* begin_text, Pick pick, Grow grow) {
  INFERIUM_TRACE(3, begin_text);
  plugin::trace_indent_guard indent;
  pass_graph& graph = *context.graph();
  // Holds the groups made during this sweep. Their layers can turn up later in the walk, and
  // without this record the same group would grow more than once per sweep.
  group_set handled;
  prepare_hash_container(handled);
  // Growth steps change the graph, so the walk runs over a copy of the vertex list, and a vertex
  // that has since left the graph is skipped before its layer is looked up.
  const std::vector<graph_node_ref> snapshot = graph_nodes_in_order(graph);
  for (const graph_node_ref& vertex : snapshot) {
    if (!graph_contains_node(graph, vertex)) continue;
    const layer_ptr layer = layer_of_vertex(graph, vertex);
    const std::shared_ptr<layer_group> group = layer->group();
    if (group == nullptr || !pick(*layer, *group) || handled.count(group) != 0) continue;
    const layer_set layers = layers_of_group(context, layer);
    // Possible when all layers of the group are frozen, since the producer sweep does not test for
    // that; the growth steps throw on an empty set.
    if (layers.empty()) continue;
    if (std::shared_ptr<layer_group> made = grow(layers)) handled.insert(made);
  }
  INFERIUM_TRACE(3, node_count_trace_text, context.node_count());
  INFERIUM_TRACE(3, plugin::trace_section_end_text);
}

}  // namespace

void group_layers_by_signature(grouping_context& context) {
  INFERIUM_TRACE(3, group_by_signature_begin_text);
  plugin::trace_indent_guard indent;
  pass_graph& graph = *context.graph();
  std::unordered_map<layer_signature_key, layer_set, layer_signature_key_hasher> alike;
  prepare_hash_container(alike);
  for (const graph_node_ref& vertex : graph_nodes_in_order(graph)) {
    const layer_ptr layer = layer_of_vertex(graph, vertex);
    // Needs a layer with exactly one member, so this pass has to run before any layers are merged.
    const model_node_ptr member = layer->single_member();
    layer_signature_key key{layer->display_name(), layer->labels(), node_signature_text(member)};
    auto inserted = alike.try_emplace(std::move(key));
    if (inserted.second) prepare_hash_container(inserted.first->second);
    inserted.first->second.insert(layer);
  }
  for (const auto& entry : alike) {
    // A layer without an equal gets no new group, and the growth steps leave ungrouped neighbours
    // alone.
    if (entry.second.size() < 2) continue;
    auto group = std::make_shared<layer_group>();
    for (const layer_ptr& layer : entry.second) layer->set_group(group);
  }
  INFERIUM_TRACE(3, plugin::trace_section_end_text);
}

// Scans the graph on each call, because merges move layers between groups and a stored list would
// go stale.
layer_set layers_of_group(grouping_context& context, const layer_ptr& layer) {
  layer_set layers;
  prepare_hash_container(layers);
  const std::shared_ptr<layer_group> group = layer->group();
  if (group == nullptr) return layers;
  pass_graph& graph = *context.graph();
  for (const graph_node_ref& vertex : graph_nodes_in_order(graph)) {
    if (!graph_contains_node(graph, vertex)) continue;
    const layer_ptr candidate = layer_of_vertex(graph, vertex);
    if (candidate->group() == group && !candidate->is_frozen()) layers.insert(candidate);
  }
  return layers;
}

void merge_groups_with_producers(grouping_context& context) {
  // Only open groups are handed over. A failed step closes its group, so the remaining layers of
  // that group do not trigger the same search again.
  sweep_groups(
      context, producer_sweep_begin_text,
      [](const layer_record&, const layer_group& group) { return group.is_open(); },
      [&context](const layer_set& layers) { return merge_group_with_producers(context, layers); });
}

void merge_groups_with_consumers(grouping_context& context) {
  // Open or closed makes no difference here, since closing records a failed producer step; only
  // frozen layers are passed over.
  sweep_groups(
      context, consumer_sweep_begin_text,
      [](const layer_record& layer, const layer_group&) { return !layer.is_frozen(); },
      [&context](const layer_set& layers) { return merge_group_with_consumers(context, layers); });
}

void name_layers_from_neighbours(grouping_context& context) {
  INFERIUM_TRACE(3, neighbour_naming_begin_text);
  plugin::trace_indent_guard indent;
  pass_graph& graph = *context.graph();
  for (const graph_node_ref& vertex : graph_nodes_in_order(graph)) {
    const layer_ptr layer = layer_of_vertex(graph, vertex);
    if (!layer->display_name().empty() || layer->group() == nullptr) continue;
    const std::vector<graph_node_ref> producers = layer->producers();
    // A set, so its size tells whether the neighbours agree: names A, A give 1, while A and an
    // empty name give 2 and the layer is skipped. A layer without neighbours gives 0 and is
    // skipped too.
    std::unordered_set<std::string> names;
    for (const graph_node_ref& p : producers) names.insert(layer_of_vertex(graph, p)->display_name());
    for (const graph_node_ref& c : layer->consumers())
      names.insert(layer_of_vertex(graph, c)->display_name());
    if (names.size() != 1 || names.begin()->empty()) continue;
    // Reached only when the neighbours agree on a non-empty name, so at least one consumer exists
    // here; `front()` below needs a producer.
    if (producers.empty()) {
      INFERIUM_THROW("layer ", layer->index(),
                     " is to be named from its neighbours but has consumers only, no producer");
    }
    const layer_ptr first_producer = layer_of_vertex(graph, producers.front());
    if (first_producer->name().empty()) {
      INFERIUM_THROW("layer ", layer->index(), " is to be named from its first producer, layer ",
                     first_producer->index(), ", which has no name of its own");
    }
    // The display name served for the agreement test, but what is taken over is the producer's own
    // name, and only if it is the shared one.
    if (first_producer->name() == shared_layer_name_text) layer->set_name(first_producer->name());
  }
  INFERIUM_TRACE(3, plugin::trace_section_end_text);
}

}  // namespace inferium::transformations
