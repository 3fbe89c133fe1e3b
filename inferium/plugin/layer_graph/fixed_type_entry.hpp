#pragma once
// The typed lookup of the layer that a vertex of the pass graph carries.

#include "inferium/plugin/layer_graph/attribute_map.hpp"
#include "inferium/plugin/layer_graph/layer_record.hpp"

namespace inferium::transformations {

// The address of the layer pointer stored on a vertex's attributes, or null when the value under
// that type's key holds another type; a map without the entry ends the process.
layer_ptr* find_entry_of_fixed_type(attribute_map& attributes);

// The layer of a vertex of `graph`: through `graph_entry_of_node` and the lookup above; a vertex
// whose entry holds no layer is a general error.
layer_ptr layer_of_vertex(pass_graph& graph, const graph_node_ref& vertex);

}  // namespace inferium::transformations
