#pragma once
// The passes of the repeated-layer grouping that walk the whole graph: forming groups of alike
// single-node layers, the two sweeps that hand every group to its growth step, and the naming of
// grouped layers from their neighbours.

#include "inferium/plugin/layer_graph/group_bookkeeping.hpp"

namespace inferium::transformations {

// The 7-character layer name that grouped layers take over from their neighbours and that the
// name-clearing sequence removes again after each grouping cycle.
inline constexpr const char* shared_layer_name_text = "CHUNKED";

inline constexpr const char* group_by_signature_begin_text = "grouping alike layers";
inline constexpr const char* producer_sweep_begin_text = "growing groups by their producers";
inline constexpr const char* consumer_sweep_begin_text = "growing groups by their consumers";
inline constexpr const char* neighbour_naming_begin_text = "naming grouped layers from their neighbours";

// Every set of two or more layers with equal display name, labels and member signature gets a new
// common group. Every layer must still have exactly one member.
void group_layers_by_signature(grouping_context& context);
// The layers still in the graph, not frozen, that carry K's group (empty when K has none).
layer_set layers_of_group(grouping_context& context, const layer_ptr& layer);
// One producer-side growth step per open group.
void merge_groups_with_producers(grouping_context& context);
// One consumer-side growth step per group.
void merge_groups_with_consumers(grouping_context& context);
// An unnamed grouped layer whose neighbours all show one display name takes the shared layer name
// when its first producer carries it.
void name_layers_from_neighbours(grouping_context& context);

}  // namespace inferium::transformations
