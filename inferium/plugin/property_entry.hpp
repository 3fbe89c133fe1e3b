#pragma once
// One row of a property table: a getter over the per-call option set, whether the property may
// be set, and whether it is listed among the supported properties.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/plugin/options/option_set.hpp"

namespace inferium::plugin {

enum property_mutability : std::int32_t { property_read_only = 0, property_read_write = 1 };

struct property_entry {
  std::function<core::any_value(const option_set& options)> getter;
  std::int32_t mutability = property_read_only;
  bool listed = false;
};

// Ordered by byte-wise name comparison.
using property_table = std::map<std::string, property_entry>;

// Empties `table` and inserts the entries in order; of equal names the first one stays.
void property_table_assign(property_table& table,
                           const std::vector<std::pair<std::string, property_entry>>& entries);

core::property_name_entry make_property_name_entry(const std::string& name, std::int32_t mutability);
void push_property_name_entry(std::vector<core::property_name_entry>& list, core::property_name_entry entry);

}  // namespace inferium::plugin
