#pragma once
// State of an attribute-visiting object that walks nested attribute scopes over a model: a stack
// of context names and a registry of the nodes it met, by name and by node.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "inferium/graph/node_base.hpp"
#include "inferium/core/hashing.hpp"

namespace inferium::ops {

// FNV-1a hashes of name texts and of node addresses.
struct fnv1a_text_hash {
  std::size_t operator()(const std::string& text) const { return core::fnv1a_64(text); }
};
struct fnv1a_address_hash {
  std::size_t operator()(const void* address) const { return core::fnv1a_64(&address, sizeof address); }
};

// Separator between the joined context names.
inline constexpr char context_name_separator = '.';

class visit_context_registry {
 public:
  virtual ~visit_context_registry() = default;

  virtual void context_name_stack_push(const std::string& name) { names_.push_back(name); }
  // Removes the last name and returns it; an empty stack is a check failure.
  virtual std::string context_name_stack_pop();
  // The names from the first to the last, separated; empty for an empty stack.
  virtual std::string context_name_joined() const;

  // Registers the node under `name` (the node's given name when `name` is empty): the name now
  // stands for this node, and the node keeps this name.
  virtual void register_visited_node(const graph::node_ptr& node, const std::string& name);
  virtual graph::node_ptr find_visited_node(const std::string& name) const;
  virtual std::string find_visited_node_name(const graph::node_base* node) const;

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, graph::node_ptr, fnv1a_text_hash> nodes_by_name_;
  std::unordered_map<const graph::node_base*, std::string, fnv1a_address_hash> names_by_node_;
};

}  // namespace inferium::ops
