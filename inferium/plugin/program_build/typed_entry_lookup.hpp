#pragma once
// Lookup of the one entry of a fixed type in a node's typed-entry map, and the process end of
// impossible internal states.

#include <any>
#include <memory>
#include <typeindex>
#include <unordered_map>

#include "inferium/plugin/layer_graph/fatal_error.hpp"

namespace inferium::plugin {

using typed_entry_map = std::unordered_map<std::type_index, std::any>;

// Ends the process after writing the site and the message to the error stream.
using transformations::fatal_error_at;

namespace typed_entry_detail {
[[noreturn]] void entry_missing(int line);
[[noreturn]] void entry_mistyped();
}  // namespace typed_entry_detail

// The entry stored under Entry's own type identity. A missing entry ends the process; an empty
// holder or one of another type is a general error (callers use the result without a null test).
template <typename Entry>
Entry* find_entry_of_fixed_type(typed_entry_map& map) {
  const auto it = map.find(std::type_index(typeid(Entry)));
  if (it == map.end()) typed_entry_detail::entry_missing(__LINE__);
  Entry* held = std::any_cast<Entry>(&it->second);
  if (held == nullptr) typed_entry_detail::entry_mistyped();
  return held;
}

}  // namespace inferium::plugin
