#pragma once
// In-place graph edits (letting the readers of one output read another, putting a new node where
// an old one was) and the copy of a whole model onto new nodes and new state variables.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::graph {

// From a node of the source graph to its copy. An entry present before a copy starts stands for
// the copy of its key, so callers can substitute nodes of their own.
using node_map = std::unordered_map<const node_base*, node_ptr, pointer_hasher>;

// A node map with the initial bucket count and load factor of the copies.
node_map make_node_map();

// True when some reader of the port is a result node (or of a class derived from it).
bool output_feeds_result(const output_port& port);

// Lets every reader of `old_port` except the inputs of the new port's own node read `new_port`.
// When the old output feeds a result, the new node takes the old node's name so that the model's
// visible names stay; the replacement is refused (false, nothing changed) when either node has
// other than one output, the new node is a graph input or the new output feeds a result itself.
bool replace_output_port(output_port old_port, const output_port& new_port);

// Output i of the old node is replaced by output i of the new node; the new node takes over the
// old node's control dependencies and dependents.
void replace_node(const node_ptr& old_node, const node_ptr& new_node);
// Output i of the old node is replaced by output order[i] of the new node.
void replace_node_with_output_order(const node_ptr& old_node, const node_ptr& new_node,
                                    const std::vector<std::uint64_t>& order);
// Output i of the old node is replaced by ports[i].
void replace_node_with_outputs(const node_ptr& old_node, const output_port_list& ports);
// replace_node, then the new node takes the old node's name and runtime attributes. Nothing
// happens when that would connect a result straight to a graph input.
void replace_node_keep_name(const node_ptr& old_node, const node_ptr& new_node);

// Copies every listed node (given in dependency order) onto the copies of its sources and
// control dependencies, with names, runtime attributes and output descriptors.
void copy_nodes_into_map(const node_list& nodes, node_map& map);
// A copy of the model over the map's copies of its nodes, with new state variables.
std::shared_ptr<model> model_copy_with_node_map(model& source, node_map& map);
std::shared_ptr<model> model_clone(model& source);

}  // namespace inferium::graph
