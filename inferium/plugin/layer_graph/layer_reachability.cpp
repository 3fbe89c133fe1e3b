#include "inferium/plugin/layer_graph/layer_reachability.hpp"

#include <stdexcept>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/layer_graph/grouping_keys.hpp"
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"
#include "inferium/plugin/layer_graph/node_signature_text.hpp"

namespace inferium::transformations {

namespace {
constexpr std::uint64_t combine_offset = 0x9e3779b9ULL;

std::uint64_t index_hash(std::uint64_t value) { return core::fnv1a_64(&value, sizeof(value)); }
}  // namespace

std::size_t layer_connection_hash::operator()(const layer_connection& c) const {
  std::uint64_t h = 4;
  h = core::hash_combine(h, address_hash(c.producer.get()));
  h = core::hash_combine(h, index_hash(c.output_index));
  h = core::hash_combine(h, address_hash(c.consumer.get()));
  h = core::hash_combine(h, index_hash(c.input_index));
  return static_cast<std::size_t>(h);
}

std::size_t layer_connection_description_hash::operator()(const layer_connection_description& d) const {
  return static_cast<std::size_t>(
      (core::fnv1a_64(d.producer_text) + combine_offset) ^
      (core::fnv1a_64(d.consumer_text) + combine_offset) ^ (index_hash(d.output_index) + combine_offset) ^
      (index_hash(d.input_index) + combine_offset) ^ (group_list_hash(d.producer_groups) + combine_offset) ^
      (group_list_hash(d.consumer_groups) + combine_offset));
}

bool layer_reaches_indirectly(const layer_record& a, const layer_ptr& b) {
  if (b == nullptr) INFERIUM_THROW("layer_reaches_indirectly: no second layer given");
  std::shared_ptr<graph_node> target = a.graph_node().lock();
  std::shared_ptr<graph_node> start = b->graph_node().lock();
  if (target == nullptr || start == nullptr)
    INFERIUM_THROW("layer_reaches_indirectly: a layer has no vertex");
  // Only vertices ranked above A can lie on a path that leaves A (while the ranks are topological).
  std::shared_ptr<pass_graph> graph = start->graph().lock();
  const bool prune = graph != nullptr && graph->ranks_topological();
  const std::uint64_t floor = graph_node_rank(*target);
  auto may_lie_on_path = [&](const graph_node& n) { return !prune || graph_node_rank(n) >= floor; };

  // Vertices already queued carry this walk's stamp (without a graph, a set serves).
  const std::uint64_t stamp = graph != nullptr ? graph->new_walk_stamp() : 0;
  std::unordered_set<const graph_node*, shared_address_hasher> seen;
  auto first_sight = [&](graph_node& n) {
    if (graph != nullptr) return n.mark(stamp);
    return seen.insert(&n).second;
  };
  std::vector<graph_node*> stack;
  for (std::size_t k = 0; k < start->in_edges().size(); ++k) {
    graph_node* source = start->in_edges().neighbour(k);
    if (source == target.get() || !may_lie_on_path(*source)) continue;
    if (first_sight(*source)) stack.push_back(source);
  }
  while (!stack.empty()) {
    graph_node* current = stack.back();
    stack.pop_back();
    if (current == target.get()) return true;
    for (std::size_t k = 0; k < current->in_edges().size(); ++k) {
      graph_node* source = current->in_edges().neighbour(k);
      if (!may_lie_on_path(*source)) continue;
      if (first_sight(*source)) stack.push_back(source);
    }
  }
  return false;
}

layer_connection_set layer_connections(layer_record& a, const layer_ptr& b) {
  if (b == nullptr) INFERIUM_THROW("layer_connections: no producing layer given");
  std::shared_ptr<grouping_context> context(a.context());
  const connection_port_map& ports = context->connection_ports();
  layer_connection_set result;
  prepare_hash_container(result);
  for (const model_node_ptr& consumer : a.members()) {
    for (const model_node_ptr& producer : node_producers_of(*context, consumer)) {
      if (b->members().count(producer) == 0) continue;
      auto found = ports.find(node_pair_key(producer, consumer));
      if (found == ports.end()) {
        throw std::out_of_range("layer_connections: no port pair recorded from " + producer->given_name() +
                                " to " + consumer->given_name());
      }
      result.insert(layer_connection{producer, found->second.first, consumer, found->second.second});
    }
  }
  return result;
}

layer_connection_description_set layer_connection_descriptions(layer_record& a, const layer_ptr& b) {
  const layer_connection_set connections = layer_connections(a, b);
  layer_connection_description_set result;
  prepare_hash_container(result);
  for (const layer_connection& c : connections) {
    auto producer_groups = b->node_groups().find(c.producer);
    auto consumer_groups = a.node_groups().find(c.consumer);
    if (producer_groups == b->node_groups().end() || consumer_groups == a.node_groups().end()) {
      throw std::out_of_range("layer_connection_descriptions: a connected member has no group list");
    }
    result.insert(layer_connection_description{node_signature_text(c.producer), producer_groups->second,
                                               c.output_index, node_signature_text(c.consumer),
                                               consumer_groups->second, c.input_index});
  }
  return result;
}

}  // namespace inferium::transformations
