/*
 * Rebuilds group membership by walking the graph, since a group object holds no list of its
 * layers, and uses the result to split groups with mixed keys. The membership map is a snapshot:
 * later calls to `set_group` do not change it.
 */
#include "inferium/plugin/layer_graph/group_bookkeeping.hpp"

#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"

namespace inferium::transformations {

// Starting from the size makes the length part of the hash. An element of -1 enters as 64 one
// bits, whatever the width of the element type.
std::size_t grouping_key_hash::operator()(const grouping_key_type& key) const {
  std::uint64_t h = key.size();
  for (std::size_t i = 0; i < key.size(); ++i) {
    h = core::hash_combine(h, static_cast<std::uint64_t>(static_cast<std::int64_t>(key[i])));
  }
  return static_cast<std::size_t>(h);
}

layers_by_group_map layers_by_group(grouping_context& context) {
  layers_by_group_map result;
  prepare_hash_container(result);
  pass_graph& graph = *context.graph();
  for (const graph_node_ref& vertex : graph_nodes_in_order(graph)) {
    layer_ptr layer = layer_of_vertex(graph, vertex);
    std::shared_ptr<layer_group> group = layer->group();
    if (group == nullptr) continue;
    auto inserted = result.try_emplace(group);
    if (inserted.second) prepare_hash_container(inserted.first->second);
    inserted.first->second.insert(layer);
  }
  return result;
}

void split_groups_by_key(grouping_context& context) {
  INFERIUM_TRACE(3, split_groups_begin_text);
  plugin::trace_indent_guard indent;
  // Taken in full before any layer changes its group, so the loops below can reassign groups
  // without disturbing what they iterate over.
  const layers_by_group_map groups = layers_by_group(context);
  for (const auto& entry : groups) {
    std::unordered_map<grouping_key_type, layer_set, grouping_key_hash> by_key;
    prepare_hash_container(by_key);
    for (const layer_ptr& layer : entry.second) {
      auto inserted = by_key.try_emplace(layer->key());
      if (inserted.second) prepare_hash_container(inserted.first->second);
      inserted.first->second.insert(layer);
    }
    // One shared key means nothing to split, and the layers keep their group object along with its
    // open or closed state.
    if (by_key.size() == 1) continue;
    // Each key gets a fresh, open group, and no part keeps the old one. Five layers with keys A,
    // A, B, B, B end up in two new groups of 2 and 3.
    for (const auto& part : by_key) {
      auto group = std::make_shared<layer_group>();
      INFERIUM_TRACE(4, split_group_text, part.second.size(), split_group_suffix);
      for (const layer_ptr& layer : part.second) layer->set_group(group);
    }
  }
  INFERIUM_TRACE(3, plugin::trace_section_end_text);
}

}  // namespace inferium::transformations
