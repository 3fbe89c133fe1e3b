#pragma once
// A gather over three nodes' first outputs (data, indices, axis), no batch dimensions.

#include "inferium/graph/node_base.hpp"

namespace inferium::transformations {

graph::node_ptr make_gather_from_nodes(const graph::node_ptr& data, const graph::node_ptr& indices,
                                       const graph::node_ptr& axis);

}  // namespace inferium::transformations
