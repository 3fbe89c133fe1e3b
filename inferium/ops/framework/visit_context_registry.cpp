/*
 * Joins a stack of scope names into one path and records visited nodes in two maps, name to node
 * and node address to name. A registration writes both maps, and each lookup reads one of them,
 * answering an unknown key with a null pointer or an empty string.
 */
#include "inferium/ops/framework/visit_context_registry.hpp"

#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {
constexpr const char* empty_stack_text = "no context name to remove";
}  // namespace

std::string visit_context_registry::context_name_stack_pop() {
  INFERIUM_CHECK(!names_.empty(), empty_stack_text);
  // The text is moved out first because pop_back destroys the element.
  std::string last = std::move(names_.back());
  names_.pop_back();
  return last;
}

std::string visit_context_registry::context_name_joined() const {
  std::string joined;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    // The separator goes before every name but the first, so "a" and "b" give "a.b" with none at
    // either end.
    if (i != 0) joined += context_name_separator;
    joined += names_[i];
  }
  return joined;
}

void visit_context_registry::register_visited_node(const graph::node_ptr& node, const std::string& name) {
  const std::string key = name.empty() ? node->given_name() : name;
  nodes_by_name_[key] = node;
  names_by_node_[node.get()] = key;
}

graph::node_ptr visit_context_registry::find_visited_node(const std::string& name) const {
  auto found = nodes_by_name_.find(name);
  return found == nodes_by_name_.end() ? graph::node_ptr() : found->second;
}

std::string visit_context_registry::find_visited_node_name(const graph::node_base* node) const {
  auto found = names_by_node_.find(node);
  return found == names_by_node_.end() ? std::string() : found->second;
}

}  // namespace inferium::ops
