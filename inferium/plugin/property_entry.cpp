/*
 * Fills property tables from ordered lists and builds the name records reported for properties.
 */
#include "inferium/plugin/property_entry.hpp"

namespace inferium::plugin {

void property_table_assign(property_table& table,
                           const std::vector<std::pair<std::string, property_entry>>& entries) {
  table.clear();
  for (const auto& [name, entry] : entries) table.emplace(name, entry);
}

core::property_name_entry make_property_name_entry(const std::string& name, std::int32_t mutability) {
  // Going through the unsigned 32-bit type prevents sign extension: -1 would become 4294967295,
  // not a value with all 64 bits set.
  return core::property_name_entry{name, static_cast<std::uint64_t>(static_cast<std::uint32_t>(mutability))};
}

void push_property_name_entry(std::vector<core::property_name_entry>& list, core::property_name_entry entry) {
  list.push_back(std::move(entry));
}

}  // namespace inferium::plugin
