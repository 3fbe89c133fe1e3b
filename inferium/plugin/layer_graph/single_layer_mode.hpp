#pragma once
// The single-layer mode of the layer grouping: one layer that holds the whole model.

#include "inferium/plugin/layer_graph/grouping_context.hpp"

namespace inferium::transformations {

inline constexpr const char* single_layer_begin_text = "building one layer for the whole model";

// Adds one vertex whose layer has every layer node as a member, every reader of a graph input as an
// entry node and every producer of a result as an exit node. A graph that does not end with exactly
// one vertex is a general error.
void build_single_layer(grouping_context& context);

}  // namespace inferium::transformations
