/*
 * Merges one layer into another, so that the first takes over the members, attributes, boundary
 * nodes and edges of the second. Both entry points end in one routine that checks the pair,
 * redirects the absorbed layer's cell and then runs the partial merges in a fixed order. Members
 * come first because the entry and exit steps decide by the united member set. The absorbed layer
 * ends up marked and without a vertex, and cannot take part in another merge.
 */
#include "inferium/plugin/layer_graph/layer_merge.hpp"

#include <stdexcept>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"

namespace inferium::transformations {

namespace {

// The caller's holder keeps the context alive, so it must outlive the use of the returned
// reference.
grouping_context& context_of(const layer_record& layer, std::shared_ptr<grouping_context>& holder) {
  holder = std::shared_ptr<grouping_context>(layer.context());
  return *holder;
}

// Inserts every element of `from` into `into`, moving the larger set's storage into `into` first,
// so that repeated merges cost the size of the smaller side.
void union_into(model_node_set& into, model_node_set& from) {
  if (from.size() > into.size()) into.swap(from);
  into.insert(from.begin(), from.end());
  from.clear();
}

void absorb(const layer_ptr& a, const layer_ptr& b) {
  if (b == nullptr) INFERIUM_THROW("layer merge: no layer to absorb");
  if (a.get() == b.get()) INFERIUM_THROW("layer merge: layer ", a->index(), " cannot absorb itself");
  if (a->is_absorbed() || b->is_absorbed()) {
    INFERIUM_THROW("layer merge: layer ", a->is_absorbed() ? a->index() : b->index(),
                   " was already merged into another layer");
  }
  const std::shared_ptr<pass_graph> graph_holder = a->graph();
  pass_graph& graph = *graph_holder;
  // This check and those above come before any change, so a merge refused here leaves both layers
  // as they were.
  if (b->graph() != graph_holder || !graph_contains_node(graph, b->graph_node()) ||
      !graph_contains_node(graph, a->graph_node())) {
    INFERIUM_THROW("layer merge: layers ", a->index(), " and ", b->index(),
                   " are not both vertices of one pass graph");
  }
  // Every member of B now belongs to A: B's cell forwards to A's.
  if (!b->members().empty()) {
    // One write to the cell redirects all members of B together, however many there are, with no
    // entry per node to rewrite.
    std::shared_ptr<layer_cell> b_cell = b->existing_cell();
    if (b_cell == nullptr)
      throw std::out_of_range("layer merge: the members of the absorbed layer have no layer entry");
    std::shared_ptr<layer_cell> a_cell = a->cell();
    b_cell->forward = a_cell;
    b_cell->layer.reset();
  }
  // Must precede the entry and exit steps: while B's members were missing from A, links between
  // the two layers would still count as links to the outside.
  union_into(a->members(), b->members());
  merge_layer_attributes(*a, b);
  merge_entry_nodes(*a, b);
  merge_exit_nodes(*a, b);
  merge_layer_edges(*a, b);
  b->mark_absorbed();
  b->entry_nodes().clear();
  b->exit_nodes().clear();
}

}  // namespace

// Both entry points first lock the grouping run (std::bad_weak_ptr once it is gone), as the entry
// and exit steps need it.
void layer_record_absorb(layer_record& a, const layer_ptr& b) {
  std::shared_ptr<grouping_context> run(a.context());
  absorb(a.shared_from_this(), b);
}

// The record r supplies only the run to lock; the merge concerns the two layers of the pair, of
// which the first survives.
void merge_layer_pair(layer_record& r, const std::pair<layer_ptr, layer_ptr>& pair) {
  std::shared_ptr<grouping_context> run(r.context());
  if (pair.first == nullptr) INFERIUM_THROW("layer merge: no absorbing layer");
  absorb(pair.first, pair.second);
}

void merge_layer_attributes(layer_record& a, const layer_ptr& b) {
  // Group lists: B's lists follow A's for the same node.
  layer_group_map& into = a.node_groups();
  layer_group_map& from = b->node_groups();
  // The smaller map is walked. After the swap it is A's lists that are walked, so they go in at
  // the front to stay ahead of B's. With A {n: [g1]} and B {n: [g2], m: [g3]} the maps are swapped
  // and g1 is put before g2, giving n: [g1, g2].
  if (from.size() > into.size()) {
    into.swap(from);
    for (auto& entry : from) {
      layer_group_list& list = into[entry.first];
      list.insert(list.begin(), entry.second.begin(), entry.second.end());
    }
  } else {
    for (auto& entry : from) {
      layer_group_list& list = into[entry.first];
      list.insert(list.end(), entry.second.begin(), entry.second.end());
    }
  }
  from.clear();
  // Key: B's elements after A's.
  grouping_key_type& key = a.key();
  grouping_key_type& other = b->key();
  // The same swap for the key: A [1] and B [2, 3] become [2, 3] with [1] prepended, thus [1, 2,
  // 3], just as appending would give.
  if (other.size() > key.size()) {
    key.swap(other);
    key.prepend(other);
  } else {
    key.append(other);
  }
  other.clear();
  if (b->labels().size() > a.labels().size()) a.labels().swap(b->labels());
  a.labels().insert(b->labels().begin(), b->labels().end());
  b->labels().clear();
  // The listed flag and the name are not combined: A takes over B's values, whatever its own were.
  a.set_listed(b->is_listed());
  if (&a != b.get()) a.set_name(b->name());
}

// Rebuilds A's entry nodes from the old entries of both layers. No other node needs a look, since
// a merge only adds members and so cannot give a node a new outside producer. If y of B reads only
// x of A, y is dropped, as x is now a member. Passing a itself as b just filters A's own entries
// again.
void merge_entry_nodes(layer_record& a, const layer_ptr& b) {
  std::shared_ptr<grouping_context> holder;
  grouping_context& context = context_of(a, holder);
  model_node_set candidates;
  candidates.swap(a.entry_nodes());
  if (&a != b.get()) union_into(candidates, b->entry_nodes());
  for (const model_node_ptr& node : candidates) {
    for (const model_node_ptr& producer : node_producers_of(context, node)) {
      // Constants and graph inputs do not keep a node in the set; members that read a graph input
      // are added as entries only when the layer is exported.
      if (a.members().count(producer) == 0 && is_layer_node(producer)) {
        a.add_entry_node(node);
        break;
      }
    }
  }
}

void merge_exit_nodes(layer_record& a, const layer_ptr& b) {
  std::shared_ptr<grouping_context> holder;
  grouping_context& context = context_of(a, holder);
  model_node_set candidates;
  candidates.swap(a.exit_nodes());
  if (&a != b.get()) union_into(candidates, b->exit_nodes());
  for (const model_node_ptr& node : candidates) {
    for (const model_node_ptr& consumer : node_consumers_of(context, node)) {
      // Unlike the entry test, this one accepts a consumer of any kind, so a node that feeds a
      // graph result stays an exit.
      if (a.members().count(consumer) == 0) {
        a.add_exit_node(node);
        break;
      }
    }
  }
}

// Moves the edges of B's vertex to A's and removes that vertex. With s to B, A to B and B to t,
// the result is s to A and A to t.
void merge_layer_edges(layer_record& a, const layer_ptr& b) {
  const std::shared_ptr<pass_graph> graph_holder = a.graph();
  pass_graph& graph = *graph_holder;
  std::shared_ptr<graph_node> b_vertex = b->graph_node().lock();
  if (b_vertex == nullptr) INFERIUM_THROW("layer merge: layer ", b->index(), " has no vertex");
  // Both neighbour lists are taken before the vertex goes, because its edges go with it.
  const std::vector<graph_node_ref> sources = node_sources_in_order(*b_vertex);
  const std::vector<graph_node_ref> targets = node_targets_in_order(*b_vertex);
  graph_remove_node(graph, b_vertex);
  const std::shared_ptr<graph_node> own = a.graph_node().lock();
  for (const graph_node_ref& source : sources) {
    // An edge between A and B would turn into a loop on A, so it is dropped.
    if (source.lock() == own) continue;
    // A neighbour that both layers shared already has its edge to A and gets no second one.
    if (!graph_has_edge(graph, source, own)) graph_add_edge(graph, source, own);
  }
  for (const graph_node_ref& target : targets) {
    if (target.lock() == own) continue;
    if (!graph_has_edge(graph, own, target)) graph_add_edge(graph, own, target);
  }
}

}  // namespace inferium::transformations
