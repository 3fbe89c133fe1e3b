#pragma once
// Nodes whose value bounds a walk found unknowable: a walk back from the node reached a graph
// input (a node without inputs that is not a constant) through producers whose bounds are not
// known. A later walk that meets such a node declines at once, instead of walking the whole way to
// the graph input again, so that asking for the bounds of every node of a long chain costs time in
// proportion to the chain, not to its square.
//
// A mark stays true while the producers behind the node are connected as they were: connecting an
// input or a control dependency of a node anew forgets its mark and the marks of the nodes after
// it that a mark of theirs may rest on. Every marked node has a path of marked nodes to a graph
// input, so forgetting runs only along marked readers. A node's destruction drops its mark.

#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

bool bound_walk_declined(const node_base& node);
void mark_bound_walk_declined(const node_base& node);
// Forgets the marks of the node and of the marked nodes that read it, directly or through other
// marked nodes.
void forget_bound_walk_declines(const node_base& node);
// The node is going away: only its own mark is dropped.
void drop_bound_walk_decline(const node_base* node);
// How many nodes are marked (for tests).
std::size_t bound_walk_declined_count();

}  // namespace inferium::graph
