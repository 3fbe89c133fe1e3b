#pragma once
// The device plugin's side of the execution graph that the direct compile route returns: its
// property table and lookup, the checked access to its owning plugin, the device name its
// runtime network reports, the step-link test and the graph's type record.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/runtime/execution_graph_support.hpp"

namespace inferium::runtime {
class execution_graph;
}

namespace inferium::plugin {

class device_plugin;

// The graph's reading of the 13 read-only properties it shares with the executable model and of
// its program options (read-write).
struct graph_property_set {
  graph_property_map properties;
  std::vector<core::property_name_entry> supported;
};

// Number of read-only entries, which are also the listed ones.
inline constexpr std::size_t graph_read_only_property_count = 13;
// The device named when no step of the graph runs on this plugin's device.
inline constexpr std::string_view graph_fallback_device_name = "HST";
static_assert(graph_fallback_device_name.size() == 3);

// Builds the table: 13 read-only entries (their names make the supported list, in name order),
// then one read-write entry per program option. It is installed on the graph as its property
// table and list (entries the graph had under other names are kept) and returned.
graph_property_set graph_property_table(runtime::execution_graph& graph);

// The graph's value of `name`: its table's getter, else a property it kept as given at compile
// time, else a general error naming the property.
core::any_value graph_get_property(const runtime::execution_graph& graph, const std::string& name);

// The graph's plugin as the device plugin; none, or a plugin of another class, is a check failure.
std::shared_ptr<device_plugin> graph_owning_plugin(const runtime::execution_graph& graph);

// The device override option when it is set; else the plugin's device name when a compiled step
// runs on a device of this plugin; else graph_fallback_device_name.
std::string network_device_name(const runtime::execution_graph& graph);

// Whether input b of step a (counted from a's first weight input) is the gathered input of the
// step that owns a's sub-model. An index out of range or a step without an owner is the standard
// out-of-range or bad-optional-access error.
bool step_links_to(const runtime::execution_graph& graph, std::uint64_t a, std::uint64_t b);

// The operation the graph refuses: always a fixed-context error.
[[noreturn]] void graph_unsupported_operation();

// The graph's type record, with its hash computed on the first call.
const core::type_info_record& graph_type_info();

}  // namespace inferium::plugin
