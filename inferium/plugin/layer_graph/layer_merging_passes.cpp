#include "inferium/plugin/layer_graph/layer_merging_passes.hpp"

#include <algorithm>

#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"
#include "inferium/plugin/layer_graph/grouping_keys.hpp"
#include "inferium/plugin/layer_graph/layer_merge.hpp"
#include "inferium/plugin/layer_graph/layer_reachability.hpp"

namespace inferium::transformations {

namespace {

// The common frame: begin line, one walk over a snapshot of the pass order that skips vertices
// removed earlier in the walk, common end line. `step` returns false to stop the walk.
template <typename Step>
void walk_layers(grouping_context& context, const char* begin_text, Step step) {
  INFERIUM_TRACE(3, begin_text);
  plugin::trace_indent_guard indent;
  pass_graph& graph = *context.graph();
  const std::vector<graph_node_ref> snapshot = graph_nodes_in_order(graph);
  for (const graph_node_ref& vertex : snapshot) {
    if (!graph_contains_node(graph, vertex)) continue;
    layer_ptr layer = layer_of_vertex(graph, vertex);
    if (!step(layer)) break;
  }
  INFERIUM_TRACE(3, plugin::trace_section_end_text);
}

}  // namespace

void merge_single_link_chains(grouping_context& context) {
  pass_graph& graph = *context.graph();
  walk_layers(context, single_link_chains_begin_text, [&](const layer_ptr& layer) {
    const std::vector<graph_node_ref> producers = layer->producers();
    if (producers.size() != 1) return true;
    std::shared_ptr<graph_node> producer(producers[0]);
    if (node_targets_in_order(*producer).size() != 1) return true;
    layer_ptr producer_layer = layer_of_vertex(graph, producers[0]);
    if (producer_layer == layer) return true;
    if (layer->is_frozen() || producer_layer->is_frozen()) return true;
    if (context.node_count() <= context.min_nodes()) return false;
    layer_record_absorb(*layer, producer_layer);
    return true;
  });
}

void merge_into_consumer(grouping_context& context) {
  pass_graph& graph = *context.graph();
  walk_layers(context, into_consumer_begin_text, [&](const layer_ptr& layer) {
    if (layer->is_frozen()) return true;
    std::vector<graph_node_ref> consumers = layer->consumers();
    if (consumers.empty()) return true;
    // Smaller consumer layers first; the stable sort keeps the pass order among equals.
    std::stable_sort(consumers.begin(), consumers.end(),
                     [&context](const graph_node_ref& a, const graph_node_ref& b) {
                       return layer_member_count_less(context, a, b);
                     });
    for (const graph_node_ref& c : consumers) {
      const layer_ptr candidate = layer_of_vertex(graph, c);
      if (candidate == layer || candidate->is_frozen() || layer_reaches_indirectly(*layer, candidate))
        continue;
      layer_record_absorb(*layer, candidate);
      break;
    }
    return context.node_count() > context.min_nodes();
  });
}

void merge_sibling_producers(grouping_context& context) {
  pass_graph& graph = *context.graph();
  walk_layers(context, sibling_producers_begin_text, [&](const layer_ptr& layer) {
    const std::vector<graph_node_ref> producers = layer->producers();
    std::vector<layer_ptr> layers;
    layers.reserve(producers.size());
    for (const graph_node_ref& p : producers) layers.push_back(layer_of_vertex(graph, p));
    for (std::size_t i = 0; i < layers.size(); ++i) {
      const layer_ptr& a = layers[i];
      if (a->is_frozen()) continue;
      layer_ptr taken;
      for (std::size_t j = i + 1; j < layers.size(); ++j) {
        const layer_ptr& b = layers[j];
        if (b != a && !b->is_frozen() && !layer_reaches_indirectly(*a, b) &&
            !layer_reaches_indirectly(*b, a)) {
          taken = b;
          break;
        }
      }
      if (taken != nullptr) {
        merge_layer_pair(*layer, std::make_pair(a, taken));
        break;
      }
    }
    return context.node_count() > context.min_nodes();
  });
}

void merge_layers_until_stable(grouping_context& context) {
  INFERIUM_TRACE(3, until_stable_begin_text);
  plugin::trace_indent_guard indent;
  repeat_while_node_count_changes(context, [&context] { merge_into_consumer(context); });
  repeat_while_node_count_changes(context, [&context] { merge_sibling_producers(context); });
  INFERIUM_TRACE(3, plugin::trace_section_end_text);
}

}  // namespace inferium::transformations
