#pragma once
// Operations that create, connect and disconnect the input entries of a node. Entries are built
// in their final place (a node's entry list), since output entries point at them.

#include <cstdint>
#include <memory>

#include "inferium/graph/node_entries.hpp"

namespace inferium::graph {
class node_base;
}

namespace inferium::graph {

// Appends an unconnected entry {owner, index} to `inputs`; registers nothing.
graph::input_entry& input_entry_construct_unconnected(graph::input_entry_list& inputs,
                                                      graph::node_base* owner, std::uint64_t index);
// Appends an entry reading `output`: its source node is the output's owner, locked from its weak
// self reference, and the new entry becomes one of the output's readers.
graph::input_entry& input_entry_construct(graph::input_entry_list& inputs, graph::node_base* owner,
                                          std::uint64_t index, graph::output_entry* output);
// Leaves the entry unconnected; an unconnected entry is left as it is.
void input_entry_disconnect(graph::input_entry& entry);
// Re-points the entry to output k of `source` (standard out-of-range error, nothing changed,
// when k is not below its output count) and clears the order flags held by the entry's owner.
void input_entry_set_source(graph::input_entry& entry, const std::shared_ptr<graph::node_base>& source,
                            std::uint64_t k);

}  // namespace inferium::graph
