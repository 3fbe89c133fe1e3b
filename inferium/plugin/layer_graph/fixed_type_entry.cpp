/*
 * Finds the layer pointer among a vertex's typed attributes, and on top of that resolves a vertex
 * to a layer that is not null.
 */
#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"

#include <typeindex>

#include "inferium/core/errors.hpp"

namespace inferium::transformations {

layer_ptr* find_entry_of_fixed_type(attribute_map& attributes) {
  static const std::type_index layer_type(typeid(layer_ptr));
  std::any* found = attributes.find(layer_type);
  if (found == nullptr) INFERIUM_FATAL("layer entry present", "the vertex carries no layer");
  // The pointer form of any_cast returns null on a type mismatch instead of throwing;
  // `layer_of_vertex` turns that null into its error.
  return std::any_cast<layer_ptr>(found);
}

layer_ptr layer_of_vertex(pass_graph& graph, const graph_node_ref& vertex) {
  layer_ptr* layer = find_entry_of_fixed_type(graph_entry_of_node(graph, vertex));
  if (layer == nullptr || *layer == nullptr)
    INFERIUM_THROW("pass graph: the vertex's layer entry holds no layer");
  return *layer;
}

}  // namespace inferium::transformations
