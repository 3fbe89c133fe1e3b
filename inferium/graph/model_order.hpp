#pragma once
// Dependency order of a graph's nodes, depth-first traversal, and the message writers of the
// model checks.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

// Every node reachable from the roots once, each after its input sources and control
// dependencies; a cycle is a general error naming a node of it.
node_list topological_order_nodes(node_list roots);
// The same order; `expected_nodes` (e.g. the size of the last order of the same graph) sizes the
// walk's storage and the result up front. Any value gives the same result.
node_list topological_order_nodes(node_list roots, std::size_t expected_nodes);
// Reports each node once, before the nodes it reads from; excluded nodes are not passed.
void traverse_nodes(const node_list& start, const std::function<void(const node_ptr&)>& callback,
                    const node_list& excluded = {});
void traverse_model_nodes(const model& m, const std::function<void(const node_ptr&)>& callback);

std::ostream& stream_text_node(std::ostream& out, const std::string& text, const node_base& node);
std::ostream& stream_text_node_text(std::ostream& out, const std::string& text, const node_base& node,
                                    const std::string& tail);
std::ostream& stream_text_uint64(std::ostream& out, const std::string& text, std::uint64_t value);
std::ostream& stream_port_mismatch(std::ostream& out, const std::string& text, const const_output_port& port,
                                   const std::string& middle, const core::partial_shape& shape,
                                   const std::string& last, const std::string& tail);

}  // namespace inferium::graph
