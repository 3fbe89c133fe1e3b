#pragma once
// Small routines that several steps of the device program build share.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inferium/graph/output_port.hpp"
#include "inferium/plugin/program_build/device_program.hpp"

namespace inferium::graph {
class node_base;
}

namespace inferium::plugin {

// FNV-1a of each word's eight bytes (least significant first); the first XOR the second shifted
// left by one bit.
std::uint64_t step_node_key_hash(std::uint64_t a, std::uint64_t b);

// Key of the build's maps: (program step address, node address).
using step_node_key = std::pair<std::uint64_t, std::uint64_t>;
step_node_key make_step_node_key(const program_step* step, const graph::node_base* node);

struct step_node_key_hasher {
  std::size_t operator()(const step_node_key& key) const {
    return static_cast<std::size_t>(step_node_key_hash(key.first, key.second));
  }
};

using step_node_match_map =
    std::unordered_map<step_node_key, std::shared_ptr<graph::node_base>, step_node_key_hasher>;

// Puts the instance's nodes into the order of the reference list: entry p becomes the instance
// node whose match is the reference's entry p. A missing (step, node) pair is std::out_of_range.
// A reference entry without match is a general error when strict; otherwise that entry stays
// empty and the later entries are still filled.
void reorder_by_matches(const program_step& step, const program_node_list& reference,
                        program_node_list& instance, const step_node_match_map& matches, bool strict);

// Given-name order; two different nodes with one name are a general error.
bool node_name_less(const std::shared_ptr<graph::node_base>& x, const std::shared_ptr<graph::node_base>& y);

// Sorts by given name, then reports two entries with one name as a general error (the sort's
// comparator itself never raises).
void sort_nodes_by_name(program_node_list& nodes);

// Hash of an output port: the FNV-1a values of the node address and of the index, combined.
struct output_port_hasher {
  std::size_t operator()(const graph::output_port& port) const;
};
using layer_input_replacements =
    std::unordered_map<graph::output_port, std::shared_ptr<graph::node_base>, output_port_hasher>;

// The node that stands for an output of another layer inside the layer being cut: a constant when
// the port's value bounds give the value exactly, else a new graph input of the port's type and
// shape. The same port always gives the same node.
std::shared_ptr<graph::node_base> make_layer_input_replacement(layer_input_replacements& table,
                                                               const graph::output_port& port);

// True when some consumer of some output of the node is a result node.
bool feeds_result(const graph::node_base& node);

// One trace line of the level: the first text, the node's description and the second text.
void trace_node_between_texts(int level, const std::string& before, const graph::node_base& node,
                              const std::string& after);

}  // namespace inferium::plugin
