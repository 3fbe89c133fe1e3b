#include "inferium/graph/model_order.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "inferium/graph/pointer_mark_table.hpp"

namespace inferium::graph {

namespace {
constexpr const char* cycle_message_open = "the graph has a cycle through node '";
constexpr const char* cycle_message_close = "'";

// A node is usually followed in memory by what was allocated while it was built: its input list
// and input entries. Asking for those lines as soon as the walk learns the node's address lets
// their fetches overlap instead of following one another; a wrong guess costs only bandwidth.
inline void prefetch_node_block(const node_base* node) {
  const char* at = reinterpret_cast<const char*>(node) - 16;
  for (int line = 0; line < 12; ++line) __builtin_prefetch(at + 64 * line);
}

// A stack entry is marked `expanded` once its node, on top, pushed the sources that were not
// done yet. Each of those entries leaves the stack only when its node is done, so when an
// expanded entry is on top again every source of its node is done: the walk then counts the
// visit and finishes the node without reading its inputs a second time, exactly as a fresh
// look at them would.
struct walk_entry {
  node_base* node;
  bool expanded;
};

// The stack and the visit table of an ordering walk, kept by each thread for its next walk so
// that ordering a large model again allocates nothing (and takes no page faults). A walk never
// calls out of the ordering code, but a walk finding the thread's storage taken (it cannot
// happen today) uses storage of its own. Storage larger than `kept_bytes_limit` is released
// when its walk ends, so an idle thread holds at most that much.
// `discovered` lists the nodes of the thread's last walk in the order it first reached them; a
// walk from the same first root expecting as many nodes is most likely the same graph again and
// asks early for the lines of the nodes it will probably reach next (a stale guess costs only
// bandwidth: addresses are prefetched, never read).
struct walk_storage {
  std::vector<walk_entry> stack;
  pointer_state_table visits;
  std::vector<const node_base*> discovered;
  const node_base* discovered_root = nullptr;
  bool taken = false;
};
constexpr std::size_t kept_bytes_limit = std::size_t{16} << 20;

class walk_storage_lease {
 public:
  walk_storage_lease() {
    thread_local walk_storage kept;
    if (kept.taken) own_ = std::make_unique<walk_storage>();
    storage_ = own_ ? own_.get() : &kept;
    storage_->taken = true;
  }
  ~walk_storage_lease() {
    storage_->taken = false;
    storage_->stack.clear();
    if (storage_->stack.capacity() * sizeof(walk_entry) > kept_bytes_limit) {
      std::vector<walk_entry>().swap(storage_->stack);
    }
    if (storage_->visits.storage_bytes() > kept_bytes_limit) storage_->visits = pointer_state_table();
    if (storage_->discovered.capacity() * sizeof(const node_base*) > kept_bytes_limit) {
      std::vector<const node_base*>().swap(storage_->discovered);
      storage_->discovered_root = nullptr;
    }
  }
  walk_storage_lease(const walk_storage_lease&) = delete;
  walk_storage_lease& operator=(const walk_storage_lease&) = delete;
  walk_storage& operator*() { return *storage_; }

 private:
  std::unique_ptr<walk_storage> own_;
  walk_storage* storage_;
};
}  // namespace

node_list topological_order_nodes(node_list roots) { return topological_order_nodes(std::move(roots), 0); }

node_list topological_order_nodes(node_list roots, std::size_t expected_nodes) {
  using entry = walk_entry;
  walk_storage_lease lease;
  std::vector<entry>& stack = (*lease).stack;
  stack.reserve(std::max(roots.size(), expected_nodes));
  for (const node_ptr& root : roots) stack.push_back({root.get(), false});
  // One table holds both the visit count of a node and whether it is done, so that every test
  // costs a single lookup.
  // (Visit counts never pass 2, so the done state fits beside them.)
  constexpr unsigned done_mark = pointer_state_table::max_state;
  // How far below the top the walk asks for the nodes it will come back to.
  constexpr std::size_t prefetch_depth = 16;
  pointer_state_table& visits = (*lease).visits;
  visits.reset(expected_nodes);
  const auto is_done = [&](const node_base* n) { return visits.find(n) == done_mark; };
  node_list result;
  result.reserve(expected_nodes);
  std::vector<const node_base*>& discovered = (*lease).discovered;
  const node_base* first_root = roots.empty() ? nullptr : roots.front().get();
  // How many nodes ahead of the walk the last walk's discovery order is prefetched.
  constexpr std::size_t guess_distance = 24;
  // The number of guesses (0: none, and the walk prefetches from its stack only).
  const std::size_t guesses =
      (*lease).discovered_root == first_root && discovered.size() == expected_nodes ? discovered.size() : 0;
  (*lease).discovered_root = nullptr;
  std::size_t discovered_count = 0;

  while (!stack.empty()) {
    const entry top = stack.back();
    node_base* n = top.node;
    if (n == nullptr) {
      stack.pop_back();
      continue;
    }
    if (stack.size() > prefetch_depth) {
      const entry& later = stack[stack.size() - 1 - prefetch_depth];
      if (later.node != nullptr) {
        visits.prefetch(later.node);
        // A node coming back needs its first line and reference counts; a node seen for the
        // first time its inputs too.
        if (later.expanded) {
          __builtin_prefetch(reinterpret_cast<const char*>(later.node) - 16);
          __builtin_prefetch(later.node);
        } else if (guesses == 0) {
          prefetch_node_block(later.node);
        }
      }
    }
    std::uintptr_t& slot = visits.slot(n);
    unsigned count = pointer_state_table::state_of(slot);
    if (count == done_mark) {
      stack.pop_back();
      continue;
    }
    if (++count > 2) INFERIUM_THROW(cycle_message_open, n->given_name(), cycle_message_close);
    pointer_state_table::set_state(slot, count);
    if (count == 1) {
      if (discovered_count + guess_distance < guesses) {
        const node_base* guess = discovered[discovered_count + guess_distance];
        prefetch_node_block(guess);
        visits.prefetch(guess);
      }
      if (discovered_count < discovered.size()) {
        discovered[discovered_count] = n;
      } else {
        discovered.push_back(n);
      }
      ++discovered_count;
    }
    if (!top.expanded) {
      const std::size_t before = stack.size();
      const input_entry_list& inputs = n->input_entries();
      for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) {
        node_base* source = it->source_node.get();
        if (source != nullptr && !is_done(source)) stack.push_back({source, false});
      }
      for (const node_ptr& dependency : n->control_dependencies()) {
        if (!is_done(dependency.get())) stack.push_back({dependency.get(), false});
      }
      if (stack.size() != before) {
        stack[before - 1].expanded = true;
        // (With guesses, the next node's lines were asked for already.)
        if (guesses == 0) prefetch_node_block(stack.back().node);
        continue;
      }
    }
    result.push_back(n->shared_from_this());
    stack.pop_back();
    pointer_state_table::set_state(visits.slot(n), done_mark);
  }
  discovered.resize(discovered_count);
  (*lease).discovered_root = first_root;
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
