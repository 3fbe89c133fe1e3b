#pragma once
// Type promotion for host evaluation: nodes over 16-bit floats (brain or half) are evaluated on
// 32-bit floats.

#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// True when the node has inputs and outputs, is neither a conversion nor a constant, and reads or
// produces a 16-bit float.
bool node_needs_type_promotion(const graph::node_base& node);
// A copy of the node on the given inputs, each 16-bit float input first converted to f32 (a
// constant input into a new f32 constant).
graph::node_ptr node_with_promoted_types(const graph::node_base& node, const graph::output_port_list& inputs);

}  // namespace inferium::ops
