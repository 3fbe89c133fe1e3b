#pragma once
// The hashes of the composite keys of the grouping passes, the ordering of layers by member count
// and the helper that adds a pattern step to a temporary rewrite sweep.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "inferium/plugin/layer_graph/grouping_context.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

struct layer_connection_description;

// The sorted descriptions of the connections between two layers.
using connection_signature = std::vector<layer_connection_description>;

// The key under which alike single-node layers are grouped.
struct layer_signature_key {
  std::string display_name;
  std::set<std::string> labels;
  std::string member_signature_text;
  friend bool operator==(const layer_signature_key& a, const layer_signature_key& b) {
    return a.display_name == b.display_name && a.labels == b.labels &&
           a.member_signature_text == b.member_signature_text;
  }
};

// h := element count, then combine(h, FNV-1a of each group's address) in list order.
std::uint64_t group_list_hash(const layer_group_list& groups);
std::uint64_t connection_signature_hash(const connection_signature& signature);
std::uint64_t layer_key_hash(const layer_signature_key& key);

struct connection_signature_hasher {
  std::size_t operator()(const connection_signature& s) const {
    return static_cast<std::size_t>(connection_signature_hash(s));
  }
};
struct layer_signature_key_hasher {
  std::size_t operator()(const layer_signature_key& k) const {
    return static_cast<std::size_t>(layer_key_hash(k));
  }
};

// True when a's layer has fewer members than b's (layers read from the context's graph).
bool layer_member_count_less(grouping_context& context, const graph_node_ref& a, const graph_node_ref& b);

// Makes the step in one shared block, hands it the sweep's settings and appends it to the sweep.
template <typename Step, typename... Args>
std::shared_ptr<Step> rewrite_sweep_add_step(rewrite_sweep& sweep, Args&&... args) {
  auto step = std::make_shared<Step>(std::forward<Args>(args)...);
  step->adopt_settings(sweep.settings());
  sweep.steps().push_back(step);
  return step;
}

}  // namespace inferium::transformations
