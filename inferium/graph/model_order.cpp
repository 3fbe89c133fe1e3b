#include "inferium/graph/model_order.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/graph/pointer_mark_table.hpp"

namespace inferium::graph {

namespace {
constexpr const char* cycle_message_open = "the graph has a cycle through node '";
constexpr const char* cycle_message_close = "'";

// The lines an ordering walk reads of a node: its control block, which sits just before it, up to
// the control dependency list.
inline void prefetch_node_lines(const node_base* node) {
  const char* at = reinterpret_cast<const char*>(node) - 16;
  __builtin_prefetch(at);
  __builtin_prefetch(at + 64);
  __builtin_prefetch(at + 87);
}

// What a walk learnt of a node when it first reached it; a later walk of the same graph asks for
// those lines ahead of time (a stale hint costs only bandwidth: its addresses are prefetched,
// never read).
struct discovery_hint {
  const node_base* node;
  // The source array when it lives outside the node, else null.
  const void* sources;
};

// A stack entry is marked `expanded` once its node, on top, pushed the sources that were not
// done yet. Each of those entries leaves the stack only when its node is done, so when an
// expanded entry is on top again every source of its node is done: the walk then counts the
// visit and finishes the node without reading its inputs a second time, exactly as a fresh
// look at them would.
// An entry takes its node's reference when the walk first reaches the node (reading the node's
// first lines anyway), so that finishing the node later needs only the stack and the node's visit
// state.
struct walk_entry {
  node_base* node;
  bool expanded;
  node_ptr held;
};

// The stack and the visit table of an ordering walk (the table serves a walk that cannot use the
// node marks, see below), kept by each thread for its next walk so that ordering a large model
// again allocates nothing (and takes no page faults). A walk never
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
  std::vector<discovery_hint> discovered;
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
    if (storage_->discovered.capacity() * sizeof(discovery_hint) > kept_bytes_limit) {
      std::vector<discovery_hint>().swap(storage_->discovered);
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

// The walk's way to a node's own visit mark.
struct ordering_walk_access {
  static std::uint64_t& mark(node_base& node) { return node.walk_mark_; }
  static const std::uint64_t& mark(const node_base& node) { return node.walk_mark_; }
};

namespace {
// Visit states kept in the thread's table, keyed by node address.
class table_visits {
 public:
  using slot_type = std::uintptr_t;
  explicit table_visits(pointer_state_table& table) : table_(table) {}
  slot_type& slot(const node_base* n) { return table_.slot(n); }
  static unsigned state_of(slot_type slot) { return pointer_state_table::state_of(slot); }
  static void set_state(slot_type& slot, unsigned state) { pointer_state_table::set_state(slot, state); }
  unsigned find(const node_base* n) const { return table_.find(n); }
  void prefetch(const node_base* n) const { table_.prefetch(n); }

 private:
  pointer_state_table& table_;
};

// Visit states kept in the nodes' own marks: a mark holds the generation of the walk that wrote
// it beside the state, so a mark left by any other walk reads as not visited and no mark is ever
// cleared. (Generations have 62 bits: they do not wrap.)
class mark_visits {
 public:
  using slot_type = std::uint64_t;
  explicit mark_visits(std::uint64_t generation) : base_(generation << 2) {}
  static slot_type& slot(node_base* n) { return ordering_walk_access::mark(*n); }
  unsigned state_of(slot_type slot) const {
    return (slot & ~slot_type{3}) == base_ ? static_cast<unsigned>(slot & 3) : 0;
  }
  void set_state(slot_type& slot, unsigned state) const { slot = base_ | state; }
  unsigned find(const node_base* n) const { return state_of(ordering_walk_access::mark(*n)); }
  // The mark shares its line with what the walk reads of the node first.
  static void prefetch(const node_base* n) { __builtin_prefetch(&ordering_walk_access::mark(*n)); }

 private:
  slot_type base_;
};

// The node marks serve one walk at a time in the whole process; a walk that finds them taken
// keeps its visit states in its thread's table instead. Taking the lease orders the marks of
// successive walks on different threads.
std::atomic<bool> node_marks_taken{false};
std::uint64_t node_mark_generation = 0;  // (only changed by the lease's holder)

class node_mark_lease {
 public:
  node_mark_lease() : held_(!node_marks_taken.exchange(true, std::memory_order_acquire)) {
    if (held_) generation_ = ++node_mark_generation;
  }
  ~node_mark_lease() {
    if (held_) node_marks_taken.store(false, std::memory_order_release);
  }
  node_mark_lease(const node_mark_lease&) = delete;
  node_mark_lease& operator=(const node_mark_lease&) = delete;
  bool held() const { return held_; }
  std::uint64_t generation() const { return generation_; }

 private:
  bool held_;
  std::uint64_t generation_ = 0;
};

template <typename Visits>
node_list walk_in_order(const node_list& roots, std::size_t expected_nodes, walk_storage& storage,
                        Visits& visits);
}  // namespace

node_list topological_order_nodes(node_list roots) { return topological_order_nodes(std::move(roots), 0); }

node_list topological_order_nodes(node_list roots, std::size_t expected_nodes) {
  walk_storage_lease lease;
  node_mark_lease marks;
  if (marks.held()) {
    mark_visits visits(marks.generation());
    return walk_in_order(roots, expected_nodes, *lease, visits);
  }
  (*lease).visits.reset(expected_nodes);
  table_visits visits((*lease).visits);
  return walk_in_order(roots, expected_nodes, *lease, visits);
}

namespace {
template <typename Visits>
node_list walk_in_order(const node_list& roots, std::size_t expected_nodes, walk_storage& storage,
                        Visits& visits) {
  using entry = walk_entry;
  std::vector<entry>& stack = storage.stack;
  stack.reserve(std::max(roots.size(), expected_nodes));
  for (const node_ptr& root : roots) stack.push_back({root.get(), false, nullptr});
  // One place holds both the visit count of a node and whether it is done, so that every test
  // costs a single look.
  // (Visit counts never pass 2, so the done state fits beside them.)
  constexpr unsigned done_mark = pointer_state_table::max_state;
  // How far below the top the walk asks for the nodes it will come back to.
  constexpr std::size_t prefetch_depth = 16;
  // How far ahead of its reads a walk through a long source list asks for the sources' states.
  constexpr std::size_t source_prefetch_distance = 64;
  const auto is_done = [&](const node_base* n) { return visits.find(n) == done_mark; };
  node_list result;
  result.reserve(expected_nodes);
  std::vector<discovery_hint>& discovered = storage.discovered;
  const node_base* first_root = roots.empty() ? nullptr : roots.front().get();
  // How many nodes ahead of the walk the last walk's discovery order is prefetched.
  constexpr std::size_t guess_distance = 24;
  // The number of guesses (0: none, and the walk prefetches from its stack only).
  const std::size_t guesses =
      storage.discovered_root == first_root && discovered.size() == expected_nodes ? discovered.size() : 0;
  storage.discovered_root = nullptr;
  std::size_t discovered_count = 0;

  while (!stack.empty()) {
    const std::size_t top = stack.size() - 1;
    node_base* n = stack[top].node;
    if (n == nullptr) {
      stack.pop_back();
      continue;
    }
    if (stack.size() > prefetch_depth) {
      const entry& later = stack[top - prefetch_depth];
      if (later.node != nullptr) {
        visits.prefetch(later.node);
        // A node coming back needs only its visit state; a node seen for the first time its
        // own lines too.
        if (!later.expanded && guesses == 0) prefetch_node_lines(later.node);
      }
    }
    auto& slot = visits.slot(n);
    unsigned count = visits.state_of(slot);
    if (count == done_mark) {
      stack.pop_back();
      continue;
    }
    if (++count > 2) INFERIUM_THROW(cycle_message_open, n->given_name(), cycle_message_close);
    visits.set_state(slot, count);
    const input_source_cache& sources = n->cached_input_sources();
    if (count == 1) {
      if (discovered_count + guess_distance < guesses) {
        const discovery_hint& guess = discovered[discovered_count + guess_distance];
        prefetch_node_lines(guess.node);
        if (guess.sources != nullptr) __builtin_prefetch(guess.sources);
        visits.prefetch(guess.node);
      }
      const discovery_hint hint{n, sources.size() > 2 ? sources.data() : nullptr};
      if (discovered_count < discovered.size()) {
        discovered[discovered_count] = hint;
      } else {
        discovered.push_back(hint);
      }
      ++discovered_count;
      stack[top].held = n->shared_from_this();
    }
    if (!stack[top].expanded) {
      node_base* const* source_at = sources.data();
      for (std::size_t i = sources.size(); i-- > 0;) {
        if (i >= source_prefetch_distance && source_at[i - source_prefetch_distance] != nullptr) {
          visits.prefetch(source_at[i - source_prefetch_distance]);
        }
        node_base* source = source_at[i];
        if (source != nullptr && !is_done(source)) stack.push_back({source, false, nullptr});
      }
      for (const node_ptr& dependency : n->control_dependencies()) {
        if (!is_done(dependency.get())) stack.push_back({dependency.get(), false, nullptr});
      }
      if (stack.size() != top + 1) {
        stack[top].expanded = true;
        // (With guesses, the next node's lines were asked for already.)
        if (guesses == 0) prefetch_node_lines(stack.back().node);
        continue;
      }
    }
    // (Only an entry that reached its node first holds it; another entry of a node in progress
    // finishes nothing in a graph without cycles, but takes the reference itself all the same.)
    node_ptr& held = stack[top].held;
    result.push_back(held != nullptr ? std::move(held) : n->shared_from_this());
    stack.pop_back();
    // (Only slot() adds to the table, so the slot found above is still the node's.)
    visits.set_state(slot, done_mark);
  }
  discovered.resize(discovered_count);
  storage.discovered_root = first_root;
  return result;
}
}  // namespace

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
