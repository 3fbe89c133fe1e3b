#pragma once
// Turning a model into the pass graph of its layers: one layer and one vertex per layer node, the
// producers, consumers and port pairs of every layer node, and producer-to-consumer edges; the rule
// that decides which nodes form layers, the grouping key of a layer node and the context accessors.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/plugin/layer_graph/grouping_context.hpp"

namespace inferium::transformations {

// Texts of the verbose lines of the layer-graph builds.
inline constexpr const char* layer_graph_begin_text = "building the layer graph";
inline constexpr const char* layer_graph_count_text = "layer graph vertices: ";
inline constexpr const char* layer_graph_end_text = "layer graph built";

// Fills the context's (empty) graph, node relations, node layers and connection ports.
void build_layer_graph(grouping_context& context);

// Constants, graph inputs and results form no layer; a conversion forms one unless it reads a
// constant (or does not have exactly one input); every other node forms one.
bool is_layer_node(const model_node_ptr& node);

// For each input that reads a conversion of a constant, the element-type code of that constant.
// A constant, graph input or result is a general error.
std::vector<std::int32_t> layer_grouping_key(const model_node_ptr& node);

std::shared_ptr<pass_graph> grouping_context_graph(grouping_context& context);
group_name_map& grouping_context_group_names(grouping_context& context);
connection_port_map& grouping_context_connection_ports(grouping_context& context);
// The producer / consumer set recorded for a layer node (looked up as `checked_node_lookup` does).
model_node_set& node_producers_of(grouping_context& context, const model_node_ptr& node);
model_node_set& node_consumers_of(grouping_context& context, const model_node_ptr& node);

}  // namespace inferium::transformations
