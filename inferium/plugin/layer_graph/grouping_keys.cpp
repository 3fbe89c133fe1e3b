/*
 * Computes hash values for the composite keys that the grouping passes look up, and compares two
 * layers by size. Each hash starts from a seed and folds its parts in one after another, so the
 * position of a list element counts. Group lists are hashed by address, so the values mean nothing
 * outside the running process.
 */
#include "inferium/plugin/layer_graph/grouping_keys.hpp"

#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"
#include "inferium/plugin/layer_graph/layer_reachability.hpp"

namespace inferium::transformations {

namespace {
constexpr std::uint64_t combine_offset = 0x9e3779b9ULL;

std::uint64_t index_hash(std::uint64_t value) { return core::fnv1a_64(&value, sizeof(value)); }
}  // namespace

std::uint64_t group_list_hash(const layer_group_list& groups) {
  // The size is the seed, so an empty list hashes to 0.
  std::uint64_t h = groups.size();
  for (const std::shared_ptr<layer_group>& g : groups) h = core::hash_combine(h, address_hash(g.get()));
  return h;
}

std::uint64_t connection_signature_hash(const connection_signature& signature) {
  std::uint64_t h = signature.size();
  for (const layer_connection_description& e : signature) {
    // XOR ignores the order of its terms: swapping the two indices gives the same value, and key
    // equality has to tell such connections apart.
    const std::uint64_t x =
        (group_list_hash(e.producer_groups) + combine_offset) ^
        (group_list_hash(e.consumer_groups) + combine_offset) ^ (index_hash(e.input_index) + combine_offset) ^
        (index_hash(e.output_index) + combine_offset) ^ (core::fnv1a_64(e.consumer_text) + combine_offset) ^
        (core::fnv1a_64(e.producer_text) + combine_offset);
    h = core::hash_combine(h, x);
  }
  return h;
}

std::uint64_t layer_key_hash(const layer_signature_key& key) {
  std::uint64_t h = core::fnv1a_64(key.member_signature_text) + combine_offset;
  h = core::hash_combine(h, core::fnv1a_64(key.display_name));
  // The set iterates in sorted order, so equal label sets hash alike whatever the order of
  // insertion.
  for (const std::string& label : key.labels) h = core::hash_combine(h, core::fnv1a_64(label));
  return h;
}

bool layer_member_count_less(grouping_context& context, const graph_node_ref& a, const graph_node_ref& b) {
  pass_graph& graph = *context.graph();
  return layer_of_vertex(graph, a)->member_count() < layer_of_vertex(graph, b)->member_count();
}

}  // namespace inferium::transformations
