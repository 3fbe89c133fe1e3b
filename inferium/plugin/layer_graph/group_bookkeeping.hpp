#pragma once
// Recovering the layers of every group, and splitting groups whose layers have different grouping
// keys.

#include <unordered_map>
#include <unordered_set>

#include "inferium/plugin/layer_graph/grouping_context.hpp"

namespace inferium::transformations {

inline constexpr const char* split_groups_begin_text = "splitting groups by grouping key";
inline constexpr const char* split_group_text = "new group of ";
inline constexpr const char* split_group_suffix = " layers";

using layer_set = std::unordered_set<layer_ptr, shared_address_hasher>;
using layers_by_group_map =
    std::unordered_map<std::shared_ptr<layer_group>, layer_set, shared_address_hasher>;

// h := element count; h := combine(h, e sign-extended) for each element in order.
struct grouping_key_hash {
  std::size_t operator()(const grouping_key_type& key) const;
};

// The layers of every group; layers without a group do not appear.
layers_by_group_map layers_by_group(grouping_context& context);
// Gives each distinct key of a group's layers a new group of its own (a group whose layers share
// one key is kept).
void split_groups_by_key(grouping_context& context);

}  // namespace inferium::transformations
