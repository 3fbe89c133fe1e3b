/*
 * Supplies the small operations that property tables and per-device compilation rest on. Entries
 * are made as name and getter pairs, inserted without replacing earlier ones, and looked up
 * against an option set passed in by the caller. For a device list, the dispatcher filters the
 * given properties per device, and the plugin's own prefixed properties are then laid over the
 * result.
 */
#include "inferium/runtime/execution_graph_support.hpp"

#include "inferium/core/device_name.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/plugin/device_plugin.hpp"

namespace inferium::plugin {

graph_property_pair make_graph_property_pair(std::string_view name, const graph_property_entry& entry) {
  return {std::string(name), graph_property_entry{entry.getter, entry.mutability}};
}

// Pairs are taken in order, so a name that occurs twice in the vector also keeps its first entry.
void insert_graph_property_pairs(graph_property_map& map, const std::vector<graph_property_pair>& pairs) {
  for (const auto& [name, entry] : pairs) {
    if (map.find(name) == map.end()) map.emplace(name, graph_property_entry{entry.getter, entry.mutability});
  }
}

core::any_value graph_property_lookup(const graph_property_map& table, const core::property_map& given,
                                      const option_set& options, const std::string& name) {
  if (const auto found = table.find(name); found != table.end()) return found->second.getter(options);
  if (const auto kept = given.find(name); kept != given.end()) return kept->second;
  INFERIUM_THROW(unknown_property_message, name);
}

std::pair<std::string, core::any_value> make_text_property_pair(const char* name, const std::string& value) {
  return {std::string(name), core::any_value(value)};
}

std::pair<std::string, core::any_value> make_bool_property_pair(const char* name, bool value) {
  return {std::string(name), core::make_any_value(value)};
}

// The size test comes first, so a text shorter than the prefix is false. An empty prefix matches
// every text.
bool text_begins_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

device_property_maps build_device_property_maps(const dispatcher::plugin_interface& plugin,
                                                const std::string& device_list,
                                                const core::property_map& properties) {
  const auto dispatcher = plugin.get_dispatcher();
  INFERIUM_CHECK(dispatcher, "The device plugin has no dispatcher to ask for device properties");
  const std::string& own = plugin.device_name();
  device_property_maps maps;
  for (const auto& device : core::split_comma_list(device_list)) {
    // Skips a repeated device before the dispatcher is asked again: a list of A,B,A yields two
    // maps and two filter calls.
    if (maps.count(device)) continue;
    auto map = dispatcher->filter_properties_for_device(device, properties, true);
    // An empty plugin name would be a prefix of every device and every property, so it must not
    // reach the overlay.
    if (!own.empty() && text_begins_with(device, own)) {
      for (const auto& [name, value] : properties) {
        // Assignment, not emplace, lets the caller's value replace the dispatcher's. The test is
        // on the property name: for a plugin named XPU, device XPU.1 receives XPU_MODE but not
        // MODE.
        if (text_begins_with(name, own)) map[name] = value;
      }
    }
    maps.emplace(device, std::move(map));
  }
  return maps;
}

}  // namespace inferium::plugin
