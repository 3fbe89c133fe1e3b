/*
 * Decides which groups of repeated layers survive and records the node names found at each
 * position of the survivors. The groups are collected once, then judged one by one; a rejected
 * group loses its layers, an accepted one has them frozen and its names stored in the context.
 * Layers with listed names are marked last, so the judging in the same call sees only marks set
 * earlier.
 */
#include "inferium/plugin/layer_graph/repeated_group_selection.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "inferium/core/hashing.hpp"
#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"
#include "inferium/plugin/layer_graph/grouping_keys.hpp"
#include "inferium/plugin/layer_graph/node_signature_text.hpp"
#include "inferium/plugin/layer_graph/pointer_address_text.hpp"

namespace inferium::transformations {

namespace {

constexpr std::uint64_t position_hash_offset = 0x9e3779b9ULL;
constexpr const char* kept_text = "kept a group of ";
constexpr const char* dissolved_text = "dissolved a group of ";
constexpr const char* layers_of_text = " layers of ";
constexpr const char* marked_suffix = " members: it holds marked layers";
constexpr const char* too_small_suffix = " members: too few repeats or too small layers";
constexpr const char* kept_suffix = " members";

struct member_position_hasher {
  std::size_t operator()(const member_position_key& key) const {
    return static_cast<std::size_t>(member_position_hash(key));
  }
};

}  // namespace

// Both parts of the key feed the hash, so members with equal signatures but different groups can
// land apart. The unsigned additions may wrap, which is well defined.
std::uint64_t member_position_hash(const member_position_key& key) {
  return (group_list_hash(key.groups) + position_hash_offset) ^
         (core::fnv1a_64(key.signature_text) + position_hash_offset);
}

void select_repeated_groups(grouping_context& context) {
  INFERIUM_TRACE(3, select_groups_begin_text);
  plugin::trace_indent_guard indent;
  const layers_by_group_map groups = layers_by_group(context);
  for (const auto& entry : groups) {
    if (accept_layer_group(context, entry.second)) record_group_names(context, entry.first, entry.second);
  }
  mark_listed_layers(context);
  INFERIUM_TRACE(3, node_count_trace_text, context.node_count());
  INFERIUM_TRACE(3, plugin::trace_section_end_text);
}

// The first layer's member count stands for the whole group; for a kept group, record_group_names
// then checks it layer by layer.
bool accept_layer_group(grouping_context& context, const layer_set& layers) {
  if (layers.empty()) INFERIUM_THROW("a group to judge holds no layers");
  const std::uint64_t count = layers.size();
  const std::uint64_t members = (*layers.begin())->member_count();
  const bool marked = std::any_of(layers.begin(), layers.end(),
                                  [](const layer_ptr& l) { return !l->labels().empty() || l->is_listed(); });
  // One labelled or listed layer keeps the entire group, which is why this comes before the size
  // limits.
  if (marked) {
    INFERIUM_TRACE(5, kept_text, count, layers_of_text, members, marked_suffix);
    for (const layer_ptr& layer : layers) layer->freeze();
    return true;
  }
  // Reaching a limit exactly is enough. With min_repeats 3, two layers are dissolved whatever
  // their size, while three go on to depend on the member count.
  if (count < context.min_repeats() || members < context.min_layer_size()) {
    for (const layer_ptr& layer : layers) layer->set_group(nullptr);
    INFERIUM_TRACE(5, dissolved_text, count, layers_of_text, members, too_small_suffix);
    return false;
  }
  INFERIUM_TRACE(5, kept_text, count, layers_of_text, members, kept_suffix);
  for (const layer_ptr& layer : layers) layer->freeze();
  return true;
}

// A position is a signature text together with the member's groups, and each layer must fill every
// position once. Three layers of four members give four positions of three nodes each.
void record_group_names(grouping_context& context, const std::shared_ptr<layer_group>& group,
                        const layer_set& layers) {
  std::unordered_map<member_position_key, model_node_set, member_position_hasher> positions;
  prepare_hash_container(positions);
  for (const layer_ptr& layer : layers) {
    for (const model_node_ptr& member : layer->members()) {
      member_position_key key{node_signature_text(member), layer->groups_of_member(member)};
      positions[std::move(key)].insert(member);
    }
  }
  for (const auto& entry : positions) {
    // Two members of one layer sharing a key show up here as a position with too many nodes.
    if (entry.second.size() != layers.size()) {
      INFERIUM_THROW("a position of a repeated group holds ", entry.second.size(), " nodes where ",
                     layers.size(), " were expected, one per layer");
    }
  }
  for (const layer_ptr& layer : layers) {
    // Catches uneven layers that pass the check above: with two layers and four positions of two
    // nodes, one layer may hold three members and the other five.
    if (layer->member_count() != positions.size()) {
      INFERIUM_THROW("a repeated group has ", positions.size(), " positions but its layer ", layer->index(),
                     " has ", layer->member_count(), " members");
    }
  }
  std::vector<std::set<std::string>> lists;
  lists.reserve(positions.size());
  for (const auto& entry : positions) {
    // Equal names collapse in the set, so it can be smaller than the number of layers.
    std::set<std::string> names;
    for (const model_node_ptr& node : entry.second) names.insert(node->given_name());
    lists.push_back(std::move(names));
  }
  // The lists follow the hash map's iteration order, so their indexes carry no meaning. A null
  // group raises an error when its key is made.
  context.group_names().emplace(pointer_address_text(group), std::move(lists));
}

void mark_listed_layers(grouping_context& context) {
  INFERIUM_TRACE(3, mark_listed_begin_text);
  plugin::trace_indent_guard indent;
  pass_graph& graph = *context.graph();
  const std::vector<std::string>& listed = context.listed_names();
  for (const graph_node_ref& vertex : graph_nodes_in_order(graph)) {
    const layer_ptr layer = layer_of_vertex(graph, vertex);
    const std::string& name = layer->name();
    // Unnamed layers are skipped, so an empty entry among the listed names matches nothing.
    if (name.empty()) continue;
    // The whole name must match exactly, and every layer bearing a listed name is marked, not just
    // the first.
    if (std::find(listed.begin(), listed.end(), name) != listed.end()) layer->mark_listed();
  }
  INFERIUM_TRACE(3, plugin::trace_section_end_text);
}

}  // namespace inferium::transformations
