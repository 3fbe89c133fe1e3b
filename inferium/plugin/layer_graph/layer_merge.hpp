#pragma once
// Merging one layer into another: the absorbing layer A takes over the members, entry and exit
// nodes, per-member groups, key, labels, name and edges of the absorbed layer B, whose vertex
// leaves the graph.

#include <utility>

#include "inferium/plugin/layer_graph/grouping_context.hpp"

namespace inferium::transformations {

// Merges B into A. A must be owned by a shared pointer; B must be another layer of the same run,
// still in the graph (clear errors otherwise). B is left empty.
void layer_record_absorb(layer_record& a, const layer_ptr& b);
// The same for the pair (A, B); R only gives access to the grouping run.
void merge_layer_pair(layer_record& r, const std::pair<layer_ptr, layer_ptr>& pair);

// The single steps of a merge, in the order the merge runs them.
void merge_layer_attributes(layer_record& a, const layer_ptr& b);
void merge_entry_nodes(layer_record& a, const layer_ptr& b);
void merge_exit_nodes(layer_record& a, const layer_ptr& b);
void merge_layer_edges(layer_record& a, const layer_ptr& b);

}  // namespace inferium::transformations
