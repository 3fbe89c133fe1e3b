/*
 * Builds the pass graph in two walks over the model's layer nodes. The first gives each of them an
 * empty relation, a vertex and a layer; the second fills in producers, consumers, port pairs and
 * edges from both ends of each connection. The order matters, because drawing an edge needs the
 * layer at its other end to exist already. The accessors at the end hand out references into the
 * same context, so later passes read and change the data recorded here.
 */
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"

#include <algorithm>

#include "inferium/core/errors.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"
#include "inferium/graph/node_class_tests.hpp"

namespace inferium::transformations {

namespace {

bool is_fixed_class_node(const model_node_ptr& node) {
  return node_class_test_a(node) || node_class_test_b(node) || node_class_test_c(node);
}

}  // namespace

bool is_layer_node(const model_node_ptr& node) {
  if (node == nullptr) INFERIUM_THROW("is_layer_node: no node given");
  if (is_fixed_class_node(node)) return false;
  if (!ops::is_element_type_conversion_op(node)) return true;
  // This test also protects the read of input 0 below, which needs an input to be there.
  if (node->input_ports().size() != 1) return false;
  return !node_class_test_a(node->input_source_node(0));
}

// Codes follow input order and skipped inputs leave no gap: if inputs 0 and 2 read converted
// constants and input 1 reads another layer, the key has two elements, the codes for inputs 0 and
// 2. A node without converted constants gets an empty key.
std::vector<std::int32_t> layer_grouping_key(const model_node_ptr& node) {
  if (node == nullptr) INFERIUM_THROW("layer_grouping_key: no node given");
  if (is_fixed_class_node(node)) {
    INFERIUM_THROW("a constant, graph input or result node has no grouping key: ", node->given_name());
  }
  std::vector<std::int32_t> key;
  for (std::uint64_t i = 0; i < node->input_count(); ++i) {
    model_node_ptr producer = node->input_source_node(i);
    // A conversion without inputs has no source to look at, so it is passed over before input 0 is
    // read.
    if (!ops::is_element_type_conversion_op(producer) || producer->input_count() == 0) continue;
    model_node_ptr data = producer->input_source_node(0);
    if (node_class_test_a(data)) key.push_back(data->single_output_element_type().code());
  }
  return key;
}

void build_layer_graph(grouping_context& context) {
  INFERIUM_TRACE(3, layer_graph_begin_text);
  plugin::trace_indent_guard indent;
  pass_graph& graph = *context.graph();
  node_relation_map& relations = context.node_relations();
  connection_port_map& ports = context.connection_ports();
  // The context must already be owned by a shared pointer for this call to succeed.
  std::shared_ptr<grouping_context> self = context.shared_from_this();

  std::vector<model_node_ptr> candidates;
  for (const model_node_ptr& node : context.model()->ordered_nodes()) {
    if (is_layer_node(node)) candidates.push_back(node);
  }
  // Room for every layer node up front: growing these maps step by step on large models costs more
  // than the walks themselves.
  relations.reserve(candidates.size());
  context.node_layers().reserve(candidates.size());
  graph.node_entries().reserve(candidates.size());
  graph.edge_entries().reserve(2 * candidates.size());
  ports.reserve(3 * candidates.size());

  // Counts layer nodes only, in model order from 0, so it equals the layer's position in
  // layer_nodes.
  std::uint64_t index = 0;
  std::vector<std::pair<model_node_ptr, graph_node_ref>> layer_nodes;
  layer_nodes.reserve(candidates.size());
  for (const model_node_ptr& node : candidates) {
    // Every layer node gets its relation here, even if it stays empty, so that the checked lookups
    // below and in later passes find one.
    relations.emplace(node, node_relation());
    graph_node_ref vertex = graph_add_node(graph);
    layer_ptr layer = make_layer_record(node, index, vertex, context.graph(), self);
    layer->append_key(layer_grouping_key(node));
    attribute_insert(graph_entry_of_node(graph, vertex), layer);
    context.set_layer_of_node(node, layer);
    // The vertex is moved only here, after its last use in this pass of the loop.
    layer_nodes.emplace_back(node, std::move(vertex));
    ++index;
  }

  // The pass order of a graph without edges is the reverse order of creation: the walk below
  // visits the layers in that order (so a consumer is seen before its producers) without sorting.
  std::vector<graph::input_port> readers;
  for (auto it = layer_nodes.rbegin(); it != layer_nodes.rend(); ++it) {
    const model_node_ptr& node = it->first;
    const graph_node_ref& vertex = it->second;
    node_relation& relation = checked_node_lookup(relations, node);
    for (std::uint64_t i = 0; i < node->output_count(); ++i) {
      // The readers of output i in input-port order, as `output_target_inputs` gives them.
      readers.clear();
      for (const graph::input_entry* entry : node->output_entries().at(i).readers) {
        readers.emplace_back(entry->owner, entry->index);
      }
      std::sort(readers.begin(), readers.end());
      // A port that is listed more than once is walked once.
      readers.erase(std::unique(readers.begin(), readers.end()), readers.end());
      for (const graph::input_port& reader : readers) {
        model_node_ptr consumer = reader.node()->shared_from_this();
        // Recorded before the layer test, so the consumers also include nodes that form no layer,
        // such as graph results.
        relation.consumers.insert(consumer);
        // The key runs from producer to consumer and the value from output to input: output 0 of
        // this node feeding input 1 of the consumer is stored as (0, 1).
        ports.emplace(node_pair_key(node, consumer), std::make_pair(i, reader.index()));
        if (is_layer_node(consumer)) {
          graph_node_ref target = context.layer_of_node(consumer)->graph_node();
          // Each connection between two layer nodes is met from both ends, and two nodes can be
          // linked through several ports; the test keeps a single edge per pair of vertices.
          if (!graph_has_edge(graph, vertex, target)) graph_add_edge(graph, vertex, target);
        }
      }
    }
    // The same connections seen from the reading side, with key and value in the same
    // producer-first order. Constants and graph inputs are recorded as producers too, but get no
    // edge.
    for (std::uint64_t j = 0; j < node->input_count(); ++j) {
      const graph::const_output_port source = node->input_source(j);
      model_node_ptr producer = node->input_source_node(j);
      relation.producers.insert(producer);
      ports.emplace(node_pair_key(producer, node), std::make_pair(source.index(), j));
      if (is_layer_node(producer)) {
        graph_node_ref origin = context.layer_of_node(producer)->graph_node();
        if (!graph_has_edge(graph, origin, vertex)) graph_add_edge(graph, origin, vertex);
      }
    }
  }
  INFERIUM_TRACE(5, layer_graph_count_text, graph_node_count(graph));
  INFERIUM_TRACE(3, layer_graph_end_text);
}

std::shared_ptr<pass_graph> grouping_context_graph(grouping_context& context) { return context.graph(); }

group_name_map& grouping_context_group_names(grouping_context& context) { return context.group_names(); }

connection_port_map& grouping_context_connection_ports(grouping_context& context) {
  return context.connection_ports();
}

// The reference leads to the recorded set itself, so a change made through it is seen by all later
// readers. The set may hold nodes without a layer, which callers must filter out where that
// matters.
model_node_set& node_producers_of(grouping_context& context, const model_node_ptr& node) {
  return checked_node_lookup(context.node_relations(), node).producers;
}

model_node_set& node_consumers_of(grouping_context& context, const model_node_ptr& node) {
  return checked_node_lookup(context.node_relations(), node).consumers;
}

}  // namespace inferium::transformations
