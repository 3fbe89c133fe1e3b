#pragma once
// What every node does unless its class overrides it: bound evaluation on exactly known inputs and
// constant folding over constant inputs (members of node_base, defined in the source beside this
// header), plus the users of a node, whether a graph output is reachable from it, and the
// folding-disabled test.

#include <vector>

#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

// For every output in order, the nodes of the inputs that read it (in input-port order); with
// `only_used`, only those from which a graph output can be reached. A node that reads the node
// through several inputs is listed once per input.
node_list node_users(const node_base& node, bool only_used);
// Whether a result node is reachable from the node through its users (the node itself counts).
bool node_reaches_graph_output(const node_base& node);
// True when the node carries the folding-disabled marker; a null node is a check failure.
bool node_folding_disabled(const node_base* node);

}  // namespace inferium::graph
