/*
 * Fills the context's layer graph in one pass over the model's ordered nodes, where the class of a
 * node decides whether it supplies entries, a member or an exit of the single layer.
 */
#include "inferium/plugin/layer_graph/single_layer_mode.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"
#include "inferium/graph/node_class_tests.hpp"

namespace inferium::transformations {

void build_single_layer(grouping_context& context) {
  INFERIUM_TRACE(3, single_layer_begin_text);
  plugin::trace_indent_guard indent;
  pass_graph& graph = *context.graph();
  graph_node_ref vertex = graph_add_node(graph);
  // The context must already be owned by a shared_ptr, otherwise this call throws
  // std::bad_weak_ptr.
  std::shared_ptr<grouping_context> self = context.shared_from_this();
  layer_ptr layer = make_empty_layer_record(0, vertex, context.graph(), self);
  attribute_insert(graph_entry_of_node(graph, vertex), layer);
  for (const model_node_ptr& node : context.model()->ordered_nodes()) {
    if (node_class_test_b(node)) {
      // Without an output there is no port 0 whose readers could be asked for.
      if (node->output_count() == 0) continue;
      for (const graph::input_port& reader : node->output_target_inputs(0)) {
        layer->add_entry_node(reader.node()->shared_from_this());
      }
    } else if (node_class_test_c(node)) {
      INFERIUM_CHECK(node->input_count() >= 1, "a result node without an input: ", node->given_name());
      layer->add_exit_node(node->input_source_node(0));
    } else if (is_layer_node(node)) {
      layer->add_member(node);
    }
  }
  // Counted after the fill: a graph that came in with one vertex now has two and throws.
  if (graph_node_count(graph) != 1) {
    INFERIUM_THROW("the single-layer mode needs an empty layer graph, but it ends with ",
                   graph_node_count(graph), " vertices");
  }
  INFERIUM_TRACE(3, layer_graph_end_text);
}

}  // namespace inferium::transformations
