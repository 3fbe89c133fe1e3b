#pragma once
// Support operations of the execution graph that the direct compile route builds: its property
// entries and their insertion, the (name, value) pairs it hands to per-step compilation and the
// per-device property maps it builds from a device list.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/dispatcher/plugin_interface.hpp"
#include "inferium/plugin/options/option_set.hpp"

namespace inferium::plugin {

struct graph_property_entry {
  std::function<core::any_value(const option_set&)> getter;
  std::int32_t mutability = 0;  // 0 read-only, 1 read-write
};
using graph_property_map = std::map<std::string, graph_property_entry>;
using graph_property_pair = std::pair<std::string, graph_property_entry>;

graph_property_pair make_graph_property_pair(std::string_view name, const graph_property_entry& entry);
// Inserts each pair whose name is not present yet; present names keep their entry.
void insert_graph_property_pairs(graph_property_map& map, const std::vector<graph_property_pair>& pairs);
// The value of `name`: the table's getter on `options`, else a value kept as given, else a
// general error naming it.
core::any_value graph_property_lookup(const graph_property_map& table, const core::property_map& given,
                                      const option_set& options, const std::string& name);

std::pair<std::string, core::any_value> make_text_property_pair(const char* name, const std::string& value);
std::pair<std::string, core::any_value> make_bool_property_pair(const char* name, bool value);

// True when the first prefix.size() characters of `text` are `prefix`.
bool text_begins_with(std::string_view text, std::string_view prefix);

using device_property_maps = std::unordered_map<std::string, core::property_map>;
// For each device of the comma-separated list, once: the dispatcher's property map for it; for a
// device of this plugin, the given properties whose names begin with the plugin's device name
// replace the dispatcher's values. A plugin without a live dispatcher is a check failure.
device_property_maps build_device_property_maps(const dispatcher::plugin_interface& plugin,
                                                const std::string& device_list,
                                                const core::property_map& properties);

}  // namespace inferium::plugin
