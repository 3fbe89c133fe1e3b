#pragma once
// One group of the device program build: the program steps that share a group key (or, in the
// second chain, one step of its own), the model built from each step, and what the chain steps
// record about them.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "inferium/core/hashing.hpp"
#include "inferium/plugin/program_build/device_program.hpp"
#include "inferium/plugin/program_build/shared_functions.hpp"

namespace inferium::graph {
class model;
class node_base;
}  // namespace inferium::graph

namespace inferium::plugin {

// Node identity: FNV-1a over the eight bytes of the node's address.
struct node_address_hasher {
  std::size_t operator()(const std::shared_ptr<graph::node_base>& node) const {
    const void* address = node.get();
    return static_cast<std::size_t>(core::fnv1a_64(&address, sizeof(address)));
  }
};
using program_node_set = std::unordered_set<std::shared_ptr<graph::node_base>, node_address_hasher>;

struct program_group {
  // One model per instance, parallel to `steps` (index i of one belongs to index i of the other).
  std::vector<std::shared_ptr<graph::model>> instance_models;
  // The instances' steps inside the program's step vector, in step order.
  std::vector<program_step*> steps;
  // Constants and nodes that stay inside the group's sub-model.
  program_node_set kept_nodes;
  // (instance step, node) -> the node of the first instance that stands for it.
  step_node_match_map input_matches;
  step_node_match_map result_matches;
};

// The entry of a new group key: an empty group whose hash containers start with 8 buckets and a
// maximum load factor of 1.
std::pair<std::string, program_group> make_group_entry(const std::string& key);

}  // namespace inferium::plugin
