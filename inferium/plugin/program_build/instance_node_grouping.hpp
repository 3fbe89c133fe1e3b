#pragma once
// Matching of the nodes of a group's instance models: a node of a later instance stands for the
// node of an earlier one whose consumers (through their representatives, at the same input
// indices) are the same. The four grouping steps of the first chain call the worker below with
// their own node predicates and target lists.

#include <functional>
#include <memory>
#include <string>

#include "inferium/plugin/program_build/program_build_context.hpp"

namespace inferium::plugin {

using grouping_predicate = std::function<bool(const std::shared_ptr<graph::node_base>&)>;

// The key by which the build names a node: the constant match key of a constant, else the given
// name.
std::string node_key(const std::shared_ptr<graph::node_base>& node);

// Groups the nodes that the predicate selects in every instance model of the group key into the
// target list, and maps every grouped key to its group's representative in the name map.
void group_matching_nodes(program_build_context& context, const std::string& key,
                          const grouping_predicate& predicate, name_group_list& target);

}  // namespace inferium::plugin
