#pragma once
// The directed graph that the layer passes walk and rewrite: vertices and edges owned by the
// graph, typed attributes on both, creation sequence numbers that break every ordering tie, and
// the walk order of the passes. Alongside, the graph keeps a topological rank per vertex, repaired
// on every edge insertion, which lets reachability questions skip the vertices that cannot lie on
// a path; it changes no result.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inferium/core/hashing.hpp"
#include "inferium/plugin/layer_graph/attribute_map.hpp"

namespace inferium::transformations {

class pass_graph;
class graph_node;
class graph_edge;

using graph_node_ref = std::weak_ptr<graph_node>;
using graph_edge_ref = std::weak_ptr<graph_edge>;

// FNV-1a over the eight bytes of an address, least significant byte first.
inline std::uint64_t address_hash(const void* address) { return core::fnv1a_64(&address, sizeof(address)); }

// Hash of a weak reference: the address it locks to (0 when expired).
template <typename T>
std::uint64_t weak_ref_hash(const std::weak_ptr<T>& ref) {
  return address_hash(ref.lock().get());
}

template <typename T>
struct weak_ref_hasher {
  std::size_t operator()(const std::weak_ptr<T>& ref) const {
    return static_cast<std::size_t>(weak_ref_hash(ref));
  }
};
template <typename T>
struct weak_ref_equal {
  bool operator()(const std::weak_ptr<T>& a, const std::weak_ptr<T>& b) const { return a.lock() == b.lock(); }
};
// Hash of a shared pointer by the address it holds.
struct shared_address_hasher {
  template <typename T>
  std::size_t operator()(const std::shared_ptr<T>& p) const {
    return static_cast<std::size_t>(address_hash(p.get()));
  }
  template <typename T>
  std::size_t operator()(const T* p) const {
    return static_cast<std::size_t>(address_hash(p));
  }
};

// Every hash container of the layer passes keeps a maximum load factor of 1. Containers are not
// given buckets up front: most sets of a layer graph stay empty or tiny, and an allocation for each
// of them (several per model node) dominated the cost of large models. Iteration orders of these
// address-keyed containers are arbitrary either way.
template <typename Container>
void prepare_hash_container(Container& c) {
  c.max_load_factor(1.0f);
}

// The edges at one end of a vertex: a set of weak edge references, told apart by the edge they
// lock to. Vertices have few edges, so the set is a short list (its order is arbitrary, as a hash
// set's would be) that needs no allocation per element.
class edge_set {
 public:
  using const_iterator = std::vector<graph_edge_ref>::const_iterator;
  const_iterator begin() const { return refs_.begin(); }
  const_iterator end() const { return refs_.end(); }
  std::size_t size() const { return refs_.size(); }
  bool empty() const { return refs_.empty(); }
  std::size_t count(const graph_edge_ref& edge) const {
    return position(edge.lock().get()) < keys_.size() ? 1 : 0;
  }
  // The vertex at the other end of edge i (the source for in-edges, the target for out-edges); it
  // lives as long as the edge is in the set, since vertices leave a graph only after their edges.
  graph_node* neighbour(std::size_t i) const { return ends_[i]; }
  // Adds the edge unless it is present; true when added.
  bool insert(const graph_edge_ref& edge, graph_node* other_end) {
    const graph_edge* key = edge.lock().get();
    if (position(key) < keys_.size()) return false;
    keys_.push_back(key);
    refs_.push_back(edge);
    ends_.push_back(other_end);
    return true;
  }
  // Removes the edge (which must still lock); the number removed.
  std::size_t erase(const graph_edge_ref& edge) {
    const std::size_t i = position(edge.lock().get());
    if (i >= keys_.size()) return 0;
    keys_[i] = keys_.back();
    keys_.pop_back();
    refs_[i] = std::move(refs_.back());
    refs_.pop_back();
    ends_[i] = ends_.back();
    ends_.pop_back();
    return 1;
  }

 private:
  std::size_t position(const graph_edge* key) const {
    if (key == nullptr) return keys_.size();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) return i;
    }
    return keys_.size();
  }

  std::vector<const graph_edge*> keys_;
  std::vector<graph_edge_ref> refs_;
  std::vector<graph_node*> ends_;
};

// The creation sequence number of a vertex, stored as its attribute.
struct node_sequence {
  std::uint64_t value = 0;
};

class graph_node {
 public:
  explicit graph_node(std::weak_ptr<pass_graph> graph) : graph_(std::move(graph)) {}
  edge_set& in_edges() { return in_edges_; }
  edge_set& out_edges() { return out_edges_; }
  const edge_set& in_edges() const { return in_edges_; }
  const edge_set& out_edges() const { return out_edges_; }
  const std::weak_ptr<pass_graph>& graph() const { return graph_; }
  // True while the vertex is an element of `graph`.
  bool is_element_of(const pass_graph& graph) const { return in_graph_ && owner_ == &graph; }
  // The owning reference held by the graph's entry, while the vertex is in a graph.
  const std::shared_ptr<graph_node>* owner_entry() const { return self_; }
  // Walk bookkeeping: marks the vertex with a stamp of `pass_graph::new_walk_stamp`; true when it
  // did not carry that stamp yet.
  bool mark(std::uint64_t stamp) {
    if (stamp_ == stamp) return false;
    stamp_ = stamp;
    return true;
  }

 private:
  friend class pass_graph;
  friend std::uint64_t graph_node_rank(const graph_node& node);
  friend std::uint64_t cached_sequence(const graph_node& node);
  friend graph_node_ref graph_add_node(pass_graph& graph);
  friend void graph_remove_node(pass_graph& graph, graph_node_ref node);
  friend attribute_map& graph_entry_of_node(pass_graph& graph, graph_node_ref node);
  friend const attribute_map& graph_entry_of_node_const(const pass_graph& graph, graph_node_ref node);
  friend std::vector<graph_node_ref> graph_nodes_in_order(pass_graph& graph);
  friend graph_edge_ref graph_add_edge(pass_graph& graph, graph_node_ref source, graph_node_ref target);

  edge_set in_edges_;
  edge_set out_edges_;
  std::weak_ptr<pass_graph> graph_;
  // Bookkeeping of the owning graph: its address, whether the vertex is still one of its elements,
  // and the vertex's attributes inside the graph's entry (entries never move).
  const pass_graph* owner_ = nullptr;
  bool in_graph_ = false;
  attribute_map* entry_ = nullptr;
  const std::shared_ptr<graph_node>* self_ = nullptr;
  // Copy of the `node_sequence` attribute, so that sorting reads no attribute map.
  std::uint64_t sequence_ = 0;
  // Topological rank (unique in the graph) and the stamp of the last walk that saw the vertex.
  std::uint64_t rank_ = 0;
  std::uint64_t stamp_ = 0;
};

class graph_edge {
 public:
  graph_edge(graph_node_ref source, graph_node_ref target)
      : source_(std::move(source)), target_(std::move(target)) {}
  const graph_node_ref& source() const { return source_; }
  const graph_node_ref& target() const { return target_; }

 private:
  graph_node_ref source_;
  graph_node_ref target_;
};

template <typename T>
struct graph_entry {
  std::shared_ptr<T> owner;
  attribute_map attributes;
};

class pass_graph : public std::enable_shared_from_this<pass_graph> {
 public:
  pass_graph() {
    prepare_hash_container(node_entries_);
    prepare_hash_container(edge_entries_);
  }
  pass_graph(const pass_graph&) = delete;
  pass_graph& operator=(const pass_graph&) = delete;

  attribute_map& attributes() { return attributes_; }
  std::unordered_map<const graph_node*, graph_entry<graph_node>, shared_address_hasher>& node_entries() {
    return node_entries_;
  }
  const std::unordered_map<const graph_node*, graph_entry<graph_node>, shared_address_hasher>& node_entries()
      const {
    return node_entries_;
  }
  std::unordered_map<const graph_edge*, graph_entry<graph_edge>, shared_address_hasher>& edge_entries() {
    return edge_entries_;
  }
  std::uint64_t next_sequence() const { return next_sequence_; }
  // False once an edge closed a cycle: ranks are then no longer topological.
  bool ranks_topological() const { return ranks_topological_; }
  // A stamp that no vertex carries yet, for one walk that marks the vertices it has seen.
  std::uint64_t new_walk_stamp() { return ++stamp_; }

 private:
  friend graph_node_ref graph_add_node(pass_graph& graph);
  friend graph_edge_ref graph_add_edge(pass_graph& graph, graph_node_ref source, graph_node_ref target);
  friend std::vector<graph_node_ref> graph_nodes_in_order(pass_graph& graph);
  // Restores source rank < target rank before the edge source -> target is added.
  void repair_ranks(graph_node& source, graph_node& target);

  attribute_map attributes_;
  std::unordered_map<const graph_node*, graph_entry<graph_node>, shared_address_hasher> node_entries_;
  std::unordered_map<const graph_edge*, graph_entry<graph_edge>, shared_address_hasher> edge_entries_;
  std::uint64_t next_sequence_ = 0;
  bool ranks_topological_ = true;
  std::uint64_t stamp_ = 0;
};

graph_node_ref graph_add_node(pass_graph& graph);
// Both vertices must be alive and in this graph (a clear error otherwise).
graph_edge_ref graph_add_edge(pass_graph& graph, graph_node_ref source, graph_node_ref target);
void graph_remove_edge(pass_graph& graph, graph_edge_ref edge);
void graph_remove_node(pass_graph& graph, graph_node_ref node);
bool graph_contains_node(const pass_graph& graph, graph_node_ref node);
bool graph_has_edge(const pass_graph& graph, graph_node_ref source, graph_node_ref target);
// The vertex's attributes; a vertex that is not in the graph ends the process.
attribute_map& graph_entry_of_node(pass_graph& graph, graph_node_ref node);
const attribute_map& graph_entry_of_node_const(const pass_graph& graph, graph_node_ref node);
std::vector<graph_node_ref> graph_all_nodes(const pass_graph& graph);
// The number of vertices (the length of `graph_all_nodes`, without building the list).
std::uint64_t graph_node_count(const pass_graph& graph);
std::vector<graph_node_ref> node_sources_in_order(graph_node& node);
std::vector<graph_node_ref> node_targets_in_order(graph_node& node);
std::vector<graph_node_ref> graph_nodes_in_order(pass_graph& graph);
bool sequence_less_by_graph(const pass_graph& graph, graph_node_ref a, graph_node_ref b);
bool sequence_less_by_node(graph_node& node, graph_node_ref a, graph_node_ref b);
// The vertex's sequence number (its `node_sequence` attribute).
std::uint64_t graph_node_sequence(const pass_graph& graph, const graph_node_ref& node);

// The topological rank of a vertex: while `ranks_topological` holds, every edge runs from a lower
// to a higher rank, so a vertex of lower rank than v is never reachable from v.
std::uint64_t graph_node_rank(const graph_node& node);

}  // namespace inferium::transformations
