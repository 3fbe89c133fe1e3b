/*
 * Builds and edits the graph and answers order questions about it. The graph's entry maps own the
 * vertices and edges, and a vertex in the graph holds raw pointers back into its own entry, set
 * after insertion and cleared before erasure. A new edge passes through rank repair before it
 * joins the edge sets of its two ends. Rank repair and the ordered walk draw their stamps from one
 * counter, so an edge added during a stamped walk may overwrite that walk's marks.
 */
#include "inferium/plugin/layer_graph/pass_graph.hpp"

#include <algorithm>

#include "inferium/core/errors.hpp"

namespace inferium::transformations {

namespace {

std::shared_ptr<graph_node> lock_checked(const graph_node_ref& ref, const char* role) {
  std::shared_ptr<graph_node> node = ref.lock();
  if (node == nullptr) INFERIUM_THROW("pass graph: the ", role, " vertex no longer exists");
  return node;
}

}  // namespace

// The graph must already be held by a shared pointer; otherwise shared_from_this throws
// std::bad_weak_ptr.
graph_node_ref graph_add_node(pass_graph& graph) {
  std::shared_ptr<pass_graph> self = graph.shared_from_this();
  auto node = std::make_shared<graph_node>(std::weak_ptr<pass_graph>(self));
  graph_node_ref result = node;
  const graph_node* key = node.get();
  // A number is not handed out again after its vertex is removed. Rank repair only permutes ranks
  // already in use, so this value also exceeds the rank of every vertex present.
  const std::uint64_t sequence = graph.next_sequence_++;
  // A new vertex has no edges: any rank above every other one keeps the order topological.
  node->rank_ = sequence;
  node->sequence_ = sequence;
  node->owner_ = &graph;
  graph_node& vertex = *node;
  auto inserted = graph.node_entries_.emplace(key, graph_entry<graph_node>{std::move(node), attribute_map()});
  vertex.entry_ = &inserted.first->second.attributes;
  vertex.self_ = &inserted.first->second.owner;
  vertex.in_graph_ = true;
  // The lookup checks membership and follows entry_, so it must come after the assignments above;
  // before them it would end the process.
  attribute_insert(graph_entry_of_node(graph, result), node_sequence{sequence});
  return result;
}

// Moves only vertices ranked between the two ends, by redistributing the ranks they already hold.
// With ranks A=0, B=1, C=2 and an edge A -> B, adding C -> A gives the forward region {A, B} and
// the backward region {C}; the pooled ranks 0, 1, 2 go to C, A, B, and both edges then rise.
void pass_graph::repair_ranks(graph_node& source, graph_node& target) {
  // With a cycle no ranking satisfies every edge, so later insertions skip the work. Removing an
  // edge does not set the flag back.
  if (!ranks_topological_) return;
  if (&source == &target) {
    ranks_topological_ = false;
    return;
  }
  if (source.rank_ < target.rank_) return;
  const std::uint64_t lower = target.rank_;
  const std::uint64_t upper = source.rank_;
  const std::uint64_t forward_stamp = ++stamp_;
  // Forward region: what the target reaches below the source's rank.
  std::vector<graph_node*> forward;
  std::vector<graph_node*> work{&target};
  target.stamp_ = forward_stamp;
  while (!work.empty()) {
    graph_node* current = work.back();
    work.pop_back();
    forward.push_back(current);
    for (std::size_t k = 0; k < current->out_edges_.size(); ++k) {
      graph_node* next = current->out_edges_.neighbour(k);
      // This test must precede the rank limit: the source's own rank equals the limit, so the
      // cycle would otherwise go unseen. No rank has been changed yet at this point.
      if (next == &source) {
        // The new edge closes a cycle: no topological rank exists any more.
        ranks_topological_ = false;
        return;
      }
      // Ranks rise along existing edges, so a vertex above the limit cannot lead back to the
      // source.
      if (next->stamp_ != forward_stamp && next->rank_ < upper) {
        next->stamp_ = forward_stamp;
        work.push_back(next);
      }
    }
  }
  // Backward region: what reaches the source above the target's rank.
  const std::uint64_t backward_stamp = ++stamp_;
  // The two regions cannot overlap: a shared vertex would lie on a path from target to source,
  // which the forward walk has just ruled out.
  std::vector<graph_node*> backward;
  work.assign(1, &source);
  source.stamp_ = backward_stamp;
  while (!work.empty()) {
    graph_node* current = work.back();
    work.pop_back();
    backward.push_back(current);
    for (std::size_t k = 0; k < current->in_edges_.size(); ++k) {
      graph_node* next = current->in_edges_.neighbour(k);
      if (next->stamp_ != backward_stamp && next->rank_ > lower) {
        next->stamp_ = backward_stamp;
        work.push_back(next);
      }
    }
  }
  // Handing out ranks in the old rank order keeps the edges inside each region rising.
  auto by_rank = [](const graph_node* a, const graph_node* b) { return a->rank_ < b->rank_; };
  std::sort(forward.begin(), forward.end(), by_rank);
  std::sort(backward.begin(), backward.end(), by_rank);
  std::vector<std::uint64_t> ranks;
  ranks.reserve(forward.size() + backward.size());
  for (const graph_node* n : backward) ranks.push_back(n->rank_);
  for (const graph_node* n : forward) ranks.push_back(n->rank_);
  // The pool holds exactly the ranks of both regions, so ranks stay unique and the other vertices
  // keep theirs.
  std::sort(ranks.begin(), ranks.end());
  // The backward region keeps its inner order and moves before the forward region.
  std::size_t next_rank = 0;
  for (graph_node* n : backward) n->rank_ = ranks[next_rank++];
  for (graph_node* n : forward) n->rank_ = ranks[next_rank++];
}

// A second call with the same ends creates a second, parallel edge. A self-loop or an edge that
// closes a cycle is added too; it only makes the ranks unusable.
graph_edge_ref graph_add_edge(pass_graph& graph, graph_node_ref source, graph_node_ref target) {
  std::shared_ptr<graph_node> from = lock_checked(source, "source");
  std::shared_ptr<graph_node> to = lock_checked(target, "target");
  // The checks run before anything changes, so a rejected edge leaves graph and ranks as they
  // were.
  if (!from->is_element_of(graph) || !to->is_element_of(graph)) {
    INFERIUM_THROW("pass graph: an edge may only join two vertices of the graph that adds it");
  }
  graph.repair_ranks(*from, *to);
  auto edge = std::make_shared<graph_edge>(std::move(source), std::move(target));
  // The weak reference and the key are taken first, because the entry takes over the only owning
  // pointer.
  graph_edge_ref result = edge;
  const graph_edge* key = edge.get();
  graph.edge_entries_.emplace(key, graph_entry<graph_edge>{std::move(edge), attribute_map()});
  from->out_edges_.insert(result, to.get());
  to->in_edges_.insert(result, from.get());
  return result;
}

// The reference comes by value, since erasing from an edge set overwrites the stored element a
// caller may have passed. Ranks need no repair: dropping an edge only removes a constraint.
void graph_remove_edge(pass_graph& graph, graph_edge_ref edge) {
  std::shared_ptr<graph_edge> held = edge.lock();
  // An edge of another graph is left alone: its vertices' edge sets are not this graph's.
  if (held == nullptr || graph.edge_entries().count(held.get()) == 0) return;
  if (std::shared_ptr<graph_node> source = held->source().lock()) source->out_edges().erase(edge);
  if (std::shared_ptr<graph_node> target = held->target().lock()) target->in_edges().erase(edge);
  graph.edge_entries().erase(held.get());
}

void graph_remove_node(pass_graph& graph, graph_node_ref node) {
  std::shared_ptr<graph_node> held = node.lock();
  if (held == nullptr || graph.node_entries().count(held.get()) == 0) return;
  // Iterates over a copy, because each removal reshuffles the vertex's edge set.
  const std::vector<graph_edge_ref> in(held->in_edges().begin(), held->in_edges().end());
  for (const graph_edge_ref& e : in) graph_remove_edge(graph, e);
  // Copied after the in-edges are gone, so a self-loop, which sits in both sets, has already left
  // this one.
  const std::vector<graph_edge_ref> out(held->out_edges().begin(), held->out_edges().end());
  for (const graph_edge_ref& e : out) graph_remove_edge(graph, e);
  held->in_graph_ = false;
  // Both pointers lead into the entry erased below, while another owner may keep the vertex alive
  // beyond it.
  held->entry_ = nullptr;
  held->self_ = nullptr;
  graph.node_entries().erase(held.get());
}

bool graph_contains_node(const pass_graph& graph, graph_node_ref node) {
  std::shared_ptr<graph_node> held = node.lock();
  return held != nullptr && held->is_element_of(graph);
}

bool graph_has_edge(const pass_graph& /*graph*/, graph_node_ref source, graph_node_ref target) {
  std::shared_ptr<graph_node> from = source.lock();
  if (from == nullptr) return false;
  std::shared_ptr<graph_node> to = target.lock();
  for (std::size_t k = 0; k < from->out_edges().size(); ++k) {
    if (from->out_edges().neighbour(k) == to.get()) return true;
  }
  return false;
}

// The reference stays valid until the vertex is removed, because it leads into the graph's own
// map.
attribute_map& graph_entry_of_node(pass_graph& graph, graph_node_ref node) {
  std::shared_ptr<graph_node> held = node.lock();
  if (held == nullptr || !held->is_element_of(graph)) {
    INFERIUM_FATAL("vertex in graph", "the vertex is not in the pass graph");
  }
  return *held->entry_;
}

const attribute_map& graph_entry_of_node_const(const pass_graph& graph, graph_node_ref node) {
  std::shared_ptr<graph_node> held = node.lock();
  if (held == nullptr || !held->is_element_of(graph)) {
    INFERIUM_FATAL("vertex in graph", "the vertex is not in the pass graph");
  }
  return *held->entry_;
}

// The order follows address hashes and can differ between runs; graph_nodes_in_order gives a
// repeatable one.
std::vector<graph_node_ref> graph_all_nodes(const pass_graph& graph) {
  std::vector<graph_node_ref> nodes;
  nodes.reserve(graph.node_entries().size());
  for (const auto& entry : graph.node_entries()) nodes.emplace_back(entry.second.owner);
  return nodes;
}

std::uint64_t graph_node_count(const pass_graph& graph) { return graph.node_entries().size(); }

// Reads the attribute and so ends the process for a vertex outside the graph, whereas
// cached_sequence reads the vertex's copy unchecked.
std::uint64_t graph_node_sequence(const pass_graph& graph, const graph_node_ref& node) {
  return attribute_get_const<node_sequence>(graph_entry_of_node_const(graph, node))->value;
}

bool sequence_less_by_graph(const pass_graph& graph, graph_node_ref a, graph_node_ref b) {
  return graph_node_sequence(graph, a) < graph_node_sequence(graph, b);
}

bool sequence_less_by_node(graph_node& node, graph_node_ref a, graph_node_ref b) {
  // Throws std::bad_weak_ptr when the vertex's graph no longer exists.
  std::shared_ptr<pass_graph> graph(node.graph());
  return attribute_get<node_sequence>(graph_entry_of_node(*graph, std::move(a)))->value <
         attribute_get<node_sequence>(graph_entry_of_node(*graph, std::move(b)))->value;
}

std::uint64_t cached_sequence(const graph_node& node) { return node.sequence_; }

namespace {

// Sorts vertices by sequence number. A vertex of this graph reads its number from the copy it
// keeps; the attribute lookup (which ends the process for a vertex outside the graph) is kept for
// the others.
void sort_by_sequence(const pass_graph& graph, std::vector<graph_node_ref>& nodes) {
  std::vector<std::pair<std::uint64_t, graph_node_ref>> keyed;
  keyed.reserve(nodes.size());
  for (graph_node_ref& n : nodes) {
    std::shared_ptr<graph_node> held = n.lock();
    const bool own = held != nullptr && held->is_element_of(graph);
    // The number must be read before the reference is moved away on the next line.
    const std::uint64_t sequence = own ? cached_sequence(*held) : graph_node_sequence(graph, n);
    keyed.emplace_back(sequence, std::move(n));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) nodes[i] = std::move(keyed[i].second);
}

// Gives one element per edge, so parallel edges repeat a neighbour: ends numbered 4, 1, 4 come
// back as 1, 4, 4.
std::vector<graph_node_ref> neighbours_in_order(graph_node& node, bool sources) {
  const edge_set& edges = sources ? node.in_edges() : node.out_edges();
  std::vector<graph_node_ref> result;
  result.reserve(edges.size());
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const graph_node* end = edges.neighbour(k);
    // A vertex of the graph is reached through its entry; any other through the edge itself.
    if (end->owner_entry() != nullptr) {
      result.emplace_back(*end->owner_entry());
    } else if (std::shared_ptr<graph_edge> edge =
                   std::next(edges.begin(), static_cast<std::ptrdiff_t>(k))->lock()) {
      result.push_back(sources ? edge->source() : edge->target());
    }
  }
  std::shared_ptr<pass_graph> graph(node.graph());
  sort_by_sequence(*graph, result);
  return result;
}

}  // namespace

std::vector<graph_node_ref> node_sources_in_order(graph_node& node) {
  return neighbours_in_order(node, true);
}

std::vector<graph_node_ref> node_targets_in_order(graph_node& node) {
  return neighbours_in_order(node, false);
}

// Reversed depth-first post-order, so without cycles every source precedes its targets; with
// cycles each vertex still appears once. For edges 0 -> 1 and 0 -> 2 the post-order is 1, 2, 0 and
// the result 0, 2, 1: later-created siblings come first.
std::vector<graph_node_ref> graph_nodes_in_order(pass_graph& graph) {
  // The vertices in creation order (sequence numbers are unique and are the creation order).
  std::vector<graph_node*> all;
  all.reserve(graph.node_entries().size());
  for (const auto& entry : graph.node_entries()) all.push_back(entry.second.owner.get());
  std::sort(all.begin(), all.end(),
            [](const graph_node* a, const graph_node* b) { return a->sequence_ < b->sequence_; });
  // Visited vertices carry this walk's stamp.
  const std::uint64_t visited = ++graph.stamp_;
  std::vector<graph_node*> post_order;
  post_order.reserve(all.size());
  // An explicit stack in place of recursion (long chains must not exhaust the thread's stack). The
  // sorted targets of every open frame live in one shared list, each frame owning its tail part.
  struct frame {
    graph_node* node;
    std::size_t begin;
    std::size_t next;
    std::size_t end;
  };
  std::vector<frame> frames;
  std::vector<graph_node*> targets;
  auto enter = [&](graph_node* node) {
    // Marked on entry, so an edge back to a vertex still open does not enter it again.
    node->stamp_ = visited;
    // An index rather than an iterator, because the shared list may reallocate as deeper frames
    // append to it.
    const std::size_t begin = targets.size();
    for (std::size_t k = 0; k < node->out_edges_.size(); ++k) {
      graph_node* target = node->out_edges_.neighbour(k);
      if (!target->is_element_of(graph))
        INFERIUM_FATAL("vertex in graph", "the vertex is not in the pass graph");
      targets.push_back(target);
    }
    std::sort(targets.begin() + static_cast<std::ptrdiff_t>(begin), targets.end(),
              [](const graph_node* a, const graph_node* b) { return a->sequence_ < b->sequence_; });
    frames.push_back(frame{node, begin, begin, targets.size()});
  };
  for (graph_node* start : all) {
    if (start->stamp_ == visited) continue;
    enter(start);
    while (!frames.empty()) {
      frame& top = frames.back();
      if (top.next < top.end) {
        graph_node* next = targets[top.next++];
        // Entering may reallocate the frame list and leave `top` dangling, so its position was
        // advanced beforehand and the loop fetches the frame anew.
        if (next->stamp_ != visited) enter(next);
        continue;
      }
      post_order.push_back(top.node);
      // Deeper frames have already cut off their parts, so this frame's targets are the tail. The
      // pop comes last because `top` is still read here.
      targets.resize(top.begin);
      frames.pop_back();
    }
  }
  std::vector<graph_node_ref> result;
  result.reserve(post_order.size());
  for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
    result.push_back(*(*it)->self_);
  }
  return result;
}

// Meaningful as an order only while ranks_topological() holds; after a cycle the ranks remain
// unique but prove nothing about reachability.
std::uint64_t graph_node_rank(const graph_node& node) { return node.rank_; }

}  // namespace inferium::transformations
