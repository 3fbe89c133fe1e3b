/*
 * Grows all layers of a group by one neighbour step at a time. The two entry functions collect the
 * neighbours that may be absorbed and bucket them by connection signature, so that one bucket
 * holds neighbours joined in the same way. They then offer the buckets, largest first, to a merge
 * function, which either refuses before touching the graph or absorbs and assigns new groups. The
 * first bucket accepted ends the step, because the other buckets describe the graph as it was
 * before the merge.
 */
#include "inferium/plugin/layer_graph/group_merge_steps.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "inferium/plugin/layer_graph/connection_description_order.hpp"
#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"
#include "inferium/plugin/layer_graph/grouping_keys.hpp"
#include "inferium/plugin/layer_graph/layer_merge.hpp"
#include "inferium/plugin/layer_graph/layer_reachability.hpp"

namespace inferium::transformations {

namespace {

// The sorted descriptions of the connections that feed `consumer` from `producer`.
connection_signature signature_of(layer_record& consumer, const layer_ptr& producer) {
  // The sort makes signatures comparable: two pairs of layers with equal descriptions must give
  // equal vectors to land in the same bucket, whatever order the set yields.
  const layer_connection_description_set descriptions = layer_connection_descriptions(consumer, producer);
  connection_signature signature(descriptions.begin(), descriptions.end());
  std::sort(signature.begin(), signature.end(), connection_description_less);
  return signature;
}

// The layers of the set, highest index first.
std::vector<layer_ptr> by_index_descending(const layer_set& layers) {
  // The set is hashed by address, so its own iteration order says nothing about the layers; the
  // index gives the walk a defined order.
  std::vector<layer_ptr> sorted(layers.begin(), layers.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const layer_ptr& a, const layer_ptr& b) { return a->index() > b->index(); });
  return sorted;
}

// The tests that a neighbour must pass to be absorbed by a layer of group `group` whose first
// layer is `first`; `reaches` is the cycle test of the pair.
bool is_candidate(const layer_ptr& neighbour, const std::shared_ptr<layer_group>& group,
                  const layer_record& first, const std::string& display_name, bool reaches) {
  if (neighbour->group() == nullptr) return false;
  // If w feeds s directly and also through x, merging w and s would leave x both after and before
  // the merged layer, which is a cycle.
  if (reaches) return false;
  // A neighbour in the same group is itself due to absorb in this step, so it cannot also be
  // absorbed.
  if (neighbour->group() == group) return false;
  if (neighbour->labels() != first.labels()) return false;
  return neighbour->display_name() == display_name;
}

using pair_buckets = std::unordered_map<connection_signature, std::vector<std::pair<layer_ptr, layer_ptr>>,
                                        connection_signature_hasher>;

}  // namespace

std::shared_ptr<layer_group> merge_group_with_producers(grouping_context& context, const layer_set& layers) {
  // Must come before the dereference of `begin()` below, which is undefined for an empty set.
  if (layers.empty()) INFERIUM_THROW("a producer merge step needs the layers of a group, and got none");
  // Whichever layer the set yields first stands for the whole group: its labels and display name
  // are the ones that neighbours of every layer are tested against.
  const layer_ptr first = *layers.begin();
  const std::shared_ptr<layer_group> group = first->group();
  const std::string display_name = first->display_name();
  pass_graph& graph = *context.graph();

  pair_buckets buckets;
  prepare_hash_container(buckets);
  for (const layer_ptr& s : by_index_descending(layers)) {
    for (const graph_node_ref& p : s->producers()) {
      layer_ptr w = layer_of_vertex(graph, p);
      // Tested again inside `is_candidate`, but arguments are evaluated before the call, so
      // skipping here saves the reachability query for ungrouped producers.
      if (w->group() == nullptr) continue;
      if (!is_candidate(w, group, *first, display_name, layer_reaches_indirectly(*w, s))) continue;
      // A producer that feeds two layers of the group in the same way is entered twice;
      // `merge_layer_pairs` then refuses the bucket.
      buckets[signature_of(*s, w)].emplace_back(w, s);
    }
  }

  // Pointers into the map avoid copying the pair lists; they stay valid because `buckets` is not
  // changed after this point.
  std::vector<const std::vector<std::pair<layer_ptr, layer_ptr>>*> lists;
  lists.reserve(buckets.size());
  for (const auto& bucket : buckets) lists.push_back(&bucket.second);
  // Largest bucket first, then the higher producer index of the first pair. `front()` is valid
  // because a bucket is created only together with its first pair.
  std::stable_sort(lists.begin(), lists.end(), [](const auto* a, const auto* b) {
    if (a->size() != b->size()) return a->size() > b->size();
    return a->front().first->index() > b->front().first->index();
  });

  for (const auto* pairs : lists) {
    std::vector<layer_ptr> producers;
    std::vector<layer_ptr> consumers;
    producers.reserve(pairs->size());
    consumers.reserve(pairs->size());
    for (const auto& pair : *pairs) {
      producers.push_back(pair.first);
      consumers.push_back(pair.second);
    }
    if (std::shared_ptr<layer_group> made = merge_layer_pairs(context, producers, consumers)) return made;
  }
  // No bucket led to a merge, so the group is closed and the producer sweep passes over it until
  // it is reopened.
  if (group != nullptr) group->close();
  return nullptr;
}

std::shared_ptr<layer_group> merge_layer_pairs(grouping_context& context,
                                               const std::vector<layer_ptr>& producers,
                                               const std::vector<layer_ptr>& layers) {
  if (producers.size() != layers.size()) {
    INFERIUM_THROW("a group merge step got ", producers.size(), " producer layers for ", layers.size(),
                   " absorbing layers");
  }
  // A single pair would leave a group of one layer, which repeats nothing. All refusals stand
  // before the first absorb, so an empty result means an unchanged graph.
  if (layers.size() == 1) return nullptr;
  const layer_set distinct(producers.begin(), producers.end());
  // The set drops repeats: producers w, w for layers s1, s2 give 1 against 2. Both layers cannot
  // absorb the same w.
  if (distinct.size() != layers.size()) return nullptr;
  // Cannot happen for pairs from `merge_group_with_producers`, where the producers belong to
  // another group than the absorbing layers, so a hit is an error and not a refusal.
  for (const layer_ptr& s : layers) {
    if (distinct.count(s) != 0) {
      INFERIUM_THROW("layer ", s->index(),
                     " is both an absorbing and an absorbed layer of one group merge step");
    }
  }
  // With the default threshold of 10, nine pairs are refused and ten are merged.
  if (producers.size() < context.min_repeats()) return nullptr;

  auto group = std::make_shared<layer_group>();
  for (std::size_t i = 0; i < layers.size(); ++i) {
    layer_record_absorb(*layers[i], producers[i]);
    layers[i]->set_group(group);
  }
  pass_graph& graph = *context.graph();
  // Checked after all pairs are absorbed, when the producer lists show the merged graph; a layer
  // that feeds itself would be a cycle.
  for (const layer_ptr& s : layers) {
    for (const graph_node_ref& p : s->producers()) {
      if (layer_of_vertex(graph, p) == s) {
        INFERIUM_THROW("layer ", s->index(), " became its own producer in a group merge step");
      }
    }
  }
  return group;
}

std::shared_ptr<layer_group> merge_group_with_consumers(grouping_context& context, const layer_set& layers) {
  if (layers.empty()) INFERIUM_THROW("a consumer merge step needs the layers of a group, and got none");
  const layer_ptr first = *layers.begin();
  const std::shared_ptr<layer_group> group = first->group();
  const std::string display_name = first->display_name();
  // One layer cannot form a repeated family; the group is left as it is, not closed.
  if (layers.size() < 2) return nullptr;
  pass_graph& graph = *context.graph();

  using consumer_map = std::unordered_map<layer_ptr, layer_set, shared_address_hasher>;
  // Two levels: signature, then absorbing layer, then the consumers it has with that signature. A
  // layer may have several alike consumers, which is why pairs do not suffice here.
  std::unordered_map<connection_signature, consumer_map, connection_signature_hasher> buckets;
  prepare_hash_container(buckets);
  for (const layer_ptr& r : by_index_descending(layers)) {
    for (const graph_node_ref& c : r->consumers()) {
      layer_ptr w = layer_of_vertex(graph, c);
      if (w->group() == nullptr) continue;
      // The roles are reversed from the producer step: here the group's layer r is the producer,
      // so the path is tested from r to w, and the signature is taken with w as the consumer.
      if (!is_candidate(w, group, *first, display_name, layer_reaches_indirectly(*r, w))) continue;
      auto inserted = buckets.try_emplace(signature_of(*w, r));
      if (inserted.second) prepare_hash_container(inserted.first->second);
      auto per_layer = inserted.first->second.try_emplace(r);
      if (per_layer.second) prepare_hash_container(per_layer.first->second);
      per_layer.first->second.insert(w);
    }
  }

  // The maps are copied into vectors because they cannot be sorted; the order by descending index
  // then decides ties between buckets.
  struct entry {
    layer_ptr layer;
    std::vector<layer_ptr> consumers;
  };
  std::vector<std::vector<entry>> lists;
  lists.reserve(buckets.size());
  for (const auto& bucket : buckets) {
    std::vector<entry> entries;
    entries.reserve(bucket.second.size());
    for (const auto& per_layer : bucket.second) {
      entries.push_back(
          entry{per_layer.first, std::vector<layer_ptr>(per_layer.second.begin(), per_layer.second.end())});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const entry& a, const entry& b) { return a.layer->index() > b.layer->index(); });
    lists.push_back(std::move(entries));
  }
  // The size here is the number of absorbing layers, not of consumers, so the bucket that covers
  // most of the group is tried first.
  std::stable_sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a.front().layer->index() > b.front().layer->index();
  });

  for (const auto& entries : lists) {
    std::vector<layer_ptr> owners;
    std::vector<std::vector<layer_ptr>> consumers;
    owners.reserve(entries.size());
    consumers.reserve(entries.size());
    for (const entry& e : entries) {
      owners.push_back(e.layer);
      consumers.push_back(e.consumers);
    }
    if (std::shared_ptr<layer_group> made = merge_consumer_lists(context, owners, consumers)) return made;
  }
  return nullptr;
}

std::shared_ptr<layer_group> merge_consumer_lists(grouping_context& context,
                                                  const std::vector<layer_ptr>& layers,
                                                  const std::vector<std::vector<layer_ptr>>& consumers) {
  if (layers.size() != consumers.size()) {
    INFERIUM_THROW("a consumer merge step got ", consumers.size(), " consumer lists for ", layers.size(),
                   " absorbing layers");
  }
  if (layers.size() < 2 || layers.size() < context.min_repeats()) return nullptr;
  pass_graph& graph = *context.graph();
  // Every consumer must be a plain link of a chain: one producer and exactly one consumer of its
  // own. A consumer without a consumer has no onward connection to compare, so such a list is
  // refused like one whose consumer has two.
  for (const std::vector<layer_ptr>& list : consumers) {
    // Every layer must absorb the same number of consumers, or the results would differ: lists of
    // 2, 2 and 1 are refused.
    if (list.size() != consumers.front().size()) return nullptr;
    for (const layer_ptr& w : list) {
      if (w->consumers().size() != 1 || w->producers().size() > 1) return nullptr;
    }
  }

  // Onward signatures are all taken before the first absorb, since merging changes the connections
  // they describe.
  std::unordered_map<connection_signature, std::vector<layer_ptr>, connection_signature_hasher> onward;
  prepare_hash_container(onward);
  for (const std::vector<layer_ptr>& list : consumers) {
    for (const layer_ptr& w : list) {
      layer_ptr x = layer_of_vertex(graph, w->consumers().front());
      onward[signature_of(*x, w)].push_back(w);
    }
  }
  // Each consumer has one owner: it was checked to have at most one producer, so it cannot be in
  // the consumer lists of two different layers.
  std::unordered_map<layer_ptr, layer_ptr, shared_address_hasher> owner;
  prepare_hash_container(owner);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    for (const layer_ptr& w : consumers[i]) owner[w] = layers[i];
  }

  std::shared_ptr<layer_group> result;
  // Layers whose consumers lead on in different ways are no longer alike after the merge, so each
  // kind of onward connection gets its own group.
  for (const auto& bucket : onward) {
    auto group = std::make_shared<layer_group>();
    result = group;
    for (const layer_ptr& w : bucket.second) {
      const layer_ptr& r = owner.at(w);
      layer_record_absorb(*r, w);
      r->set_group(group);
    }
  }
  return result;
}

}  // namespace inferium::transformations
