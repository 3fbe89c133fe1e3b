#include "inferium/graph/model_order.hpp"

#include "inferium/graph/pointer_mark_table.hpp"

namespace inferium::graph {

namespace {
constexpr const char* cycle_message_open = "the graph has a cycle through node '";
constexpr const char* cycle_message_close = "'";
}  // namespace

node_list topological_order_nodes(node_list roots) {
  std::vector<node_base*> stack;
  stack.reserve(roots.size());
  for (const node_ptr& root : roots) stack.push_back(root.get());
  // One table holds both the visit count of a node and whether it is done, so that every test
  // costs a single lookup.
  constexpr std::uint8_t done_mark = 0xFF;
  pointer_mark_table visits;
  const auto is_done = [&](const node_base* n) { return visits.find(n, 0) == done_mark; };
  node_list result;

  while (!stack.empty()) {
    node_base* n = stack.back();
    if (n == nullptr) {
      stack.pop_back();
      continue;
    }
    std::uint8_t& count = visits[n];
    if (count == done_mark) {
      stack.pop_back();
      continue;
    }
    if (++count > 2) INFERIUM_THROW(cycle_message_open, n->given_name(), cycle_message_close);
    const std::size_t before = stack.size();
    const input_entry_list& inputs = n->input_entries();
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) {
      node_base* source = it->source_node.get();
      if (source != nullptr && !is_done(source)) stack.push_back(source);
    }
    for (const node_ptr& dependency : n->control_dependencies()) {
      if (!is_done(dependency.get())) stack.push_back(dependency.get());
    }
    if (stack.size() == before) {
      result.push_back(n->shared_from_this());
      stack.pop_back();
      visits[n] = done_mark;
    }
  }
  return result;
}

void traverse_nodes(const node_list& start, const std::function<void(const node_ptr&)>& callback,
                    const node_list& excluded) {
  pointer_mark_table seen;
  for (const node_ptr& node : excluded) {
    if (node != nullptr) seen.insert(node.get());
  }
  std::vector<node_base*> stack;
  for (const node_ptr& node : start) stack.push_back(node.get());
  while (!stack.empty()) {
    node_base* n = stack.back();
    stack.pop_back();
    if (n == nullptr || !seen.insert(n)) continue;
    callback(n->shared_from_this());
    for (const input_entry& input : n->input_entries()) {
      if (input.source_node) stack.push_back(input.source_node.get());
    }
    for (const node_ptr& dependency : n->control_dependencies()) stack.push_back(dependency.get());
  }
}

void traverse_model_nodes(const model& m, const std::function<void(const node_ptr&)>& callback) {
  node_list start;
  for (const auto& r : m.results()) start.push_back(r);
  for (const auto& s : m.sinks()) start.push_back(s);
  for (const auto& p : m.parameters()) start.push_back(p);
  traverse_nodes(start, callback, {});
}

std::ostream& stream_text_node(std::ostream& out, const std::string& text, const node_base& node) {
  out << text;
  return node_describe(out, node);
}

std::ostream& stream_text_node_text(std::ostream& out, const std::string& text, const node_base& node,
                                    const std::string& tail) {
  return stream_text_node(out, text, node) << tail;
}

std::ostream& stream_text_uint64(std::ostream& out, const std::string& text, std::uint64_t value) {
  return out << text << value;
}

std::ostream& stream_port_mismatch(std::ostream& out, const std::string& text, const const_output_port& port,
                                   const std::string& middle, const core::partial_shape& shape,
                                   const std::string& last, const std::string& tail) {
  out << text;
  output_port_print(out, port) << middle;
  core::partial_shape_print(out, shape) << last << tail;
  return out;
}

}  // namespace inferium::graph
