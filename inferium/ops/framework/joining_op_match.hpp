#pragma once
// Type tests for the joining operation (concatenation along an axis): rewrite steps and the
// target-shape rules of other operations look through such a node to the inputs it joins. Also
// the checked access to one entry of a list of input shapes.

#include <cstdint>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// The record the tests compare against: the joining operation's own (its name, the version text
// of the first operation set, the common operation record as parent).
const core::type_info_record& joining_op_type_info();

// True when the node's class is the joining operation or derives from it; false for no node.
bool is_joining_op(graph::node_ptr node);
// One more reference to the node when the test holds, an empty pointer otherwise; the given
// pointer is not changed.
graph::node_ptr cast_to_joining_op(const graph::node_ptr& node);

// Entry i of a list of input shapes, the element itself. An index past the end is a check failure
// naming the index and the list's length.
const core::partial_shape& partial_shape_list_at(const std::vector<core::partial_shape>& list,
                                                 std::uint64_t i);
core::partial_shape& partial_shape_list_at(std::vector<core::partial_shape>& list, std::uint64_t i);

}  // namespace inferium::ops
