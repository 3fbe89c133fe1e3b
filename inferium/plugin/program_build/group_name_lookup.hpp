#pragma once
// Lookup of a node key among the name groups of a group map entry.

#include <string>

#include "inferium/plugin/program_build/layer_cache.hpp"

namespace inferium::plugin {

// The first name group of the list that holds the key; null when none does.
inline name_group* find_group_containing(name_group_list& groups, const std::string& key) {
  for (auto& group : groups) {
    if (group.count(key) != 0) return &group;
  }
  return nullptr;
}
inline const name_group* find_group_containing(const name_group_list& groups, const std::string& key) {
  for (const auto& group : groups) {
    if (group.count(key) != 0) return &group;
  }
  return nullptr;
}

}  // namespace inferium::plugin
