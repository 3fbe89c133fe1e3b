#pragma once
// Small factories and accessors shared by shape inference, bound evaluation and rewrite steps:
// constants from integer lists, the constant class test, equality over two nodes and the shared
// copy of value symbols.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/tensor_descriptor.hpp"
#include "inferium/ops/comparison/equality_op.hpp"

namespace inferium::ops {

// A constant of the type and shape filled from the values: one value fills every element (range
// checked against the type), otherwise there must be one value per element (a check failure
// naming the node when the counts differ).
std::shared_ptr<graph::constant_node> make_constant_node_from_int64_values(
    core::element_type type, const core::static_shape& shape, const std::vector<std::int64_t>& values);
std::shared_ptr<graph::constant_node> make_constant_node_from_int32_values(
    core::element_type type, const core::static_shape& shape, const std::vector<std::int32_t>& values);

// True when the node's class is the constant class or derives from it; false for no node.
bool shared_node_is_constant(const graph::node_ptr& node);

// An equality node over the default outputs of the two nodes, in that order, with numpy-style
// broadcasting; validated.
std::shared_ptr<equality_op> make_equality_op(const graph::node_ptr& first, const graph::node_ptr& second);

// A new list sharing the descriptor's value symbols, element by element; empty when it has none.
std::vector<core::symbol_ref> descriptor_shared_list_copy(const graph::tensor_descriptor& descriptor);

}  // namespace inferium::ops
