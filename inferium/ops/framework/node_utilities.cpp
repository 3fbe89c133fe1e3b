/*
 * Forwards small node-building and node-inspecting requests to the graph and comparison code,
 * fixing the choices callers should not have to repeat, such as the broadcast rule of an equality
 * node. Nothing is cached.
 */
#include "inferium/ops/framework/node_utilities.hpp"

#include "inferium/graph/constant_fill.hpp"

namespace inferium::ops {

std::shared_ptr<graph::constant_node> make_constant_node_from_int64_values(
    core::element_type type, const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return graph::make_constant_node_from_values(type, shape, values);
}

std::shared_ptr<graph::constant_node> make_constant_node_from_int32_values(
    core::element_type type, const core::static_shape& shape, const std::vector<std::int32_t>& values) {
  return graph::make_constant_node_from_values(type, shape, values);
}

bool shared_node_is_constant(const graph::node_ptr& node) {
  // The null test must come first, because the type lookup dereferences the node.
  return node != nullptr && node->node_type_info().is_castable(graph::constant_node::type_info());
}

std::shared_ptr<equality_op> make_equality_op(const graph::node_ptr& first, const graph::node_ptr& second) {
  return make_equality_op_with_spec(graph::output_port::from_node(first),
                                    graph::output_port::from_node(second), default_broadcast_spec);
}

std::vector<core::symbol_ref> descriptor_shared_list_copy(const graph::tensor_descriptor& descriptor) {
  // Returning by value gives the caller its own list, so adding or removing entries leaves the
  // descriptor's list as it was.
  return descriptor.value_symbols();
}

}  // namespace inferium::ops
