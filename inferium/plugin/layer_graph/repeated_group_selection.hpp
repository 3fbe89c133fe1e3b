#pragma once
// Deciding which groups are real repetitions: kept groups freeze their layers and record, per
// position inside the repeated layer, the names of the nodes at that position; the others are
// dissolved. Last, layers whose names the user listed are marked.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/plugin/layer_graph/group_bookkeeping.hpp"

namespace inferium::transformations {

inline constexpr const char* select_groups_begin_text = "selecting repeated groups";
inline constexpr const char* mark_listed_begin_text = "marking listed layers";

// The key that sorts the members of a group's layers into positions.
struct member_position_key {
  std::string signature_text;
  layer_group_list groups;
  friend bool operator==(const member_position_key& a, const member_position_key& b) {
    return a.signature_text == b.signature_text && a.groups == b.groups;
  }
};

// (group-list hash + 0x9e3779b9) XOR (FNV-1a of the text + 0x9e3779b9).
std::uint64_t member_position_hash(const member_position_key& key);

void select_repeated_groups(grouping_context& context);
// True (and the layers frozen) for a group with a labelled or listed layer, or with at least
// `min_repeats` layers of which the first has at least `min_layer_size` members; otherwise the
// layers leave the group.
bool accept_layer_group(grouping_context& context, const layer_set& layers);
// One `group_names` entry for the group; an error when the layers are not exact repetitions.
void record_group_names(grouping_context& context, const std::shared_ptr<layer_group>& group,
                        const layer_set& layers);
void mark_listed_layers(grouping_context& context);

}  // namespace inferium::transformations
