#pragma once
// Turning a layer into a record of the layer cache.

#include "inferium/plugin/layer_graph/layer_cache_record.hpp"
#include "inferium/plugin/layer_graph/layer_record.hpp"

namespace inferium::transformations {

// The value every exported layer carries.
inline constexpr float exported_layer_value = 0.0001f;
// Separator of the joined labels.
inline constexpr char exported_label_separator = ',';

// A new cache record from copies of the layer's sets (the layer is not changed): sorted entry,
// exit and member names, the group's identity text (unless the layer is listed), the joined labels
// and the name.
layer_cache_record layer_record_to_cache_record(const layer_record& layer);

// Adds to the members the conversion nodes that feed them (one level, never entries or exits),
// marks members that read a graph input as entries and members that feed a result as exits. A
// producer that is no layer node, constant, graph input, result or conversion is a general error.
void collect_layer_boundary(model_node_set& entries, model_node_set& exits, model_node_set& members);

}  // namespace inferium::transformations
