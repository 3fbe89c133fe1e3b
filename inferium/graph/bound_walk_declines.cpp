#include "inferium/graph/bound_walk_declines.hpp"

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace inferium::graph {

namespace {

// One table for every model of the process: marks are few beside the nodes, and the table's lock
// is held only for a look-up or a short walk along marked readers.
struct decline_table {
  std::mutex mutex;
  std::unordered_set<const node_base*> nodes;
  // The size of `nodes`, read without the lock so that a process without marks never takes it.
  std::atomic<std::size_t> count{0};
};

decline_table& table() {
  // Never destroyed: nodes of static models may go away after the table's own destructor ran.
  static decline_table* const instance = new decline_table;
  return *instance;
}

}  // namespace

bool bound_walk_declined(const node_base& node) {
  decline_table& t = table();
  if (t.count.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.nodes.count(&node) != 0;
}

void mark_bound_walk_declined(const node_base& node) {
  decline_table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.nodes.insert(&node).second) t.count.store(t.nodes.size(), std::memory_order_release);
}

void forget_bound_walk_declines(const node_base& node) {
  decline_table& t = table();
  if (t.count.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.nodes.erase(&node) == 0) return;
  std::vector<const node_base*> work = {&node};
  while (!work.empty()) {
    const node_base* current = work.back();
    work.pop_back();
    for (std::uint64_t k = 0; k < current->output_count(); ++k) {
      for (const input_port& reader : current->output_target_inputs(k)) {
        if (t.nodes.erase(reader.node()) != 0) work.push_back(reader.node());
      }
    }
    for (const node_base* dependent : current->control_dependents()) {
      if (t.nodes.erase(dependent) != 0) work.push_back(dependent);
    }
  }
  t.count.store(t.nodes.size(), std::memory_order_release);
}

void drop_bound_walk_decline(const node_base* node) {
  decline_table& t = table();
  if (t.count.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.nodes.erase(node) != 0) t.count.store(t.nodes.size(), std::memory_order_release);
}

std::size_t bound_walk_declined_count() { return table().count.load(std::memory_order_acquire); }

}  // namespace inferium::graph
