#pragma once
// Building blocks of the supported-operation query: tests of a node against a set of node names
// and moves of names between such sets. A node's name is its given name.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "inferium/graph/input_port.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

using node_name_set = std::unordered_set<std::string>;
using node_predicate = std::function<bool(const std::shared_ptr<graph::node_base>&)>;

// The names of the node's name-set attribute plus its own name.
node_name_set node_recorded_names(const graph::node_base& node);
// Adds the node's recorded names to `out` when the predicate accepts the node; an empty
// predicate raises the standard bad-function-call error.
void collect_names_if(const node_predicate& predicate, node_name_set& out,
                      const std::shared_ptr<graph::node_base>& node);
void remove_recorded_names(node_name_set& names, const graph::node_base& node);
void copy_name_set(const node_name_set& from, node_name_set& to);

// The node whose output the input reads.
std::shared_ptr<graph::node_base> input_source_node(const graph::input_port& port);

// True when the node has a consumer and none of its consumers is named in the set.
bool consumers_all_outside(const node_name_set& names, const graph::node_base& node);
// True when some consumer (one per reading input) is not named in the set and is not a result.
bool some_consumer_outside_not_of_class(const node_name_set& names, const graph::node_base& node);

// True when some input's source node passes the filter and is not named in the set. With
// `only_constants` only constant sources pass; with `skip_constants_and_inputs` neither constants
// nor graph inputs do.
bool some_input_outside(const node_name_set& names, const graph::node_base& node, bool only_constants,
                        bool skip_constants_and_inputs);

// For each listed node named in the set that reads or writes a state, counts its state's
// identifier; true when every identifier then has exactly two such nodes.
bool pair_keys_complete(const std::vector<std::shared_ptr<graph::node_base>>& nodes,
                        std::map<std::string, std::int32_t>& counts, const node_name_set& names);
// True when every count is 2 (also for no counts).
bool all_counts_two(std::map<std::string, std::int32_t> counts);

}  // namespace inferium::graph
