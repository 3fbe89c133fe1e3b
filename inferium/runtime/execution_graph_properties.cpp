// The property table of the execution graph as the device plugin sees it, and the plugin-side
// questions about the graph: its owning plugin, the device its network reports and step links.

#include "inferium/runtime/execution_graph_properties.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/executable_model.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/plugin_options.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/plugin_property_names.hpp"
#include "inferium/runtime/execution_graph.hpp"

namespace inferium::plugin {

namespace {

using getter_type = std::function<core::any_value(const option_set&)>;

// The getter captures nothing and reads the option from whichever set it is handed, so a pair can
// be made without a graph. The mutability of 1 marks it read-write, against 0 for the fixed
// entries.
template <typename Option>
graph_property_pair program_option_pair() {
  const getter_type getter = [](const option_set& set) {
    auto value = get_typed_option<Option>(set);
    if constexpr (std::is_same_v<decltype(value), std::string>) {
      return core::any_value(std::move(value));
    } else {
      // Values other than strings go through make_any_value with the type the option yields; no
      // conversion happens here.
      return core::make_any_value(value);
    }
  };
  return make_graph_property_pair(Option::key, graph_property_entry{getter, 1});
}

// Expands to one pair per option, in argument order. The order matters only if two options share a
// key, as insertion into the map keeps the first.
template <typename... Options>
std::vector<graph_property_pair> program_option_pairs() {
  return {program_option_pair<Options>()...};
}

// Every registered program option, read from the graph's options.
std::vector<graph_property_pair> all_program_option_pairs() {
  // An option added here becomes readable through the graph's table but does not join the
  // supported list, which is filled before these pairs are inserted.
  return program_option_pairs<
      reference_check_option, reference_device_option, reference_tolerance_option, step_device_config_option,
      build_chain_b_option, f16_pass_variant_option, pass_precision_option, device_list_option,
      final_pass_stage_two_option, final_pass_step_flag_option, build_chain_a_option, step_overlap_option,
      pre_build_stage_option, final_pass_first_sweep_option, layer_list_option,
      layer_cache_output_path_option, layer_group_list_option, layer_group_min_size_option,
      layer_group_min_anchor_value_option, layer_group_target_nodes_option, layer_group_keep_list_option,
      layer_group_mode_option, parallel_step_build_option, layer_cache_input_path_option,
      branch_merge_axes_option, pre_build_sweep_option, subgraph_reshape_option, named_input_hook_option,
      subgraph_reshape_value_option, step_device_assignment_option, alternate_network_option,
      shared_cache_key_option, device_name_override_option, compile_execution_graph_option>();
}

}  // namespace

// The getters keep raw pointers to the graph and its plugin, and they are stored both in the graph
// and in the returned set. The graph must therefore stay at the same address, and the plugin
// alive, for as long as either copy is used.
graph_property_set graph_property_table(runtime::execution_graph& graph) {
  const runtime::execution_graph* g = &graph;
  dispatcher::plugin_interface* owner = graph.plugin().get();
  INFERIUM_CHECK(owner != nullptr, "The execution graph has no plugin");
  // The graph's own getter of `name` where it has one, else the plugin's answer.
  auto own_or_plugin = [&](std::string_view name) -> getter_type {
    // The lookup runs now, while the table still holds the graph's own getters, and the lambda
    // keeps a copy of the one found. Looking the name up at call time would find the installed
    // entry, which is this same getter, and recurse without end.
    const auto found = graph.property_table.find(std::string(name));
    if (found != graph.property_table.end()) {
      auto getter = found->second;
      return [getter](const option_set&) { return getter(); };
    }
    // The name is copied into a string so that the getter does not depend on the storage behind
    // the view. The plugin is asked again on every call, with no extra properties.
    const std::string text(name);
    return [owner, text](const option_set&) { return owner->get_property(text, core::property_map()); };
  };
  auto read_only = [](std::string_view name, getter_type getter) {
    return make_graph_property_pair(name, graph_property_entry{std::move(getter), 0});
  };
  const std::vector<graph_property_pair> fixed = {
      read_only(supported_properties_name,
                [g](const option_set&) { return core::make_any_value(g->property_list); }),
      read_only(device_id_option::key, own_or_plugin(device_id_option::key)),
      read_only(backend_switch_option::key, own_or_plugin(backend_switch_option::key)),
      read_only(compiled_network_name_property,
                [g](const option_set&) { return core::any_value(g->model_name); }),
      read_only(optimal_request_count_name, own_or_plugin(optimal_request_count_name)),
      read_only(plugin_device_name_name, own_or_plugin(plugin_device_name_name)),
      read_only(quiet_import_option::key, own_or_plugin(quiet_import_option::key)),
      read_only(performance_mode_option::key, own_or_plugin(performance_mode_option::key)),
      read_only(compiler_mode_option::key, own_or_plugin(compiler_mode_option::key)),
      read_only(count_setting_option::key, own_or_plugin(count_setting_option::key)),
      read_only(element_precision_option::key, own_or_plugin(element_precision_option::key)),
      read_only(dedicated_executor_option::key, own_or_plugin(dedicated_executor_option::key)),
      read_only(queue_priority_option::key, own_or_plugin(queue_priority_option::key)),
  };
  static_assert(graph_read_only_property_count == 13);

  graph_property_set result;
  insert_graph_property_pairs(result.properties, fixed);
  // The list is taken between the two insertions, so it holds the read-only names alone. Walking
  // the map gives them in name order, whatever their order in the vector above.
  for (const auto& [name, entry] : result.properties) {
    result.supported.push_back({name, static_cast<std::uint64_t>(entry.mutability)});
  }
  // Insertion skips names already present, so a program option sharing a key with a fixed entry
  // would leave that entry's getter and its mutability of 0 in place.
  insert_graph_property_pairs(result.properties, all_program_option_pairs());

  // Installed on the graph: every getter reads the graph's options. The graph's getters of other
  // names (for example its cache marker) stay reachable.
  std::map<std::string, runtime::graph_property_getter> installed;
  // Each entry is wrapped to take no argument, with the graph's options supplied at call time. A
  // later change to the options therefore shows in the next read without rebuilding the table.
  for (const auto& [name, entry] : result.properties) {
    auto getter = entry.getter;
    installed.emplace(name, [g, getter]() { return getter(g->options); });
  }
  // Since emplace does not overwrite, an old getter lands only under a name the new table lacks.
  // Moving out of the old map is fine because it is replaced straight afterwards.
  for (auto& [name, getter] : graph.property_table) installed.emplace(name, std::move(getter));
  graph.property_table = std::move(installed);
  // The getter for the supported properties reads this member when called, so it reports the list
  // even though it was created before the assignment.
  graph.property_list = result.supported;
  return result;
}

// The table wins when a name is in both places, so a value kept from compile time cannot hide a
// getter. This is the same order as graph_property_lookup, but the options are already bound into
// the installed getters.
core::any_value graph_get_property(const runtime::execution_graph& graph, const std::string& name) {
  if (const auto found = graph.property_table.find(name); found != graph.property_table.end()) {
    return found->second();
  }
  if (const auto kept = graph.forwarded_config.find(name); kept != graph.forwarded_config.end()) {
    return kept->second;
  }
  INFERIUM_THROW(unknown_property_message, name);
}

std::shared_ptr<device_plugin> graph_owning_plugin(const runtime::execution_graph& graph) {
  const auto& owner = graph.plugin();
  INFERIUM_CHECK(owner != nullptr, "The execution graph has no plugin");
  // The cast pointer shares ownership with the graph's, so a caller holding it keeps the plugin
  // alive. Null is checked first to tell a missing plugin apart from one of another class.
  auto plugin = std::dynamic_pointer_cast<device_plugin>(owner);
  INFERIUM_CHECK(plugin != nullptr, "The execution graph's plugin is not the device plugin");
  return plugin;
}

// A set override is answered before the plugin or the steps are looked at, so it works without an
// owning plugin check and without taking the lock.
std::string network_device_name(const runtime::execution_graph& graph) {
  std::string name = get_typed_option<device_name_override_option>(graph.options);
  if (!name.empty()) return name;
  const std::string& own = graph_owning_plugin(graph)->device_name();
  // Held for the whole walk, because the compiled flag and device index of each step are read
  // here.
  std::lock_guard<std::mutex> lock(graph.step_lock);
  for (const auto& step : graph.steps) {
    // A step's device is an index into device_list. With two devices listed, an index of 2 is
    // skipped instead of reading past the end.
    if (!step.compiled || step.device >= graph.device_list.size()) continue;
    // A prefix match accepts numbered devices too: for a plugin named XPU, both XPU and XPU.1
    // count. The first match settles the answer.
    if (text_begins_with(graph.device_list[step.device], own)) return own;
  }
  return std::string(graph_fallback_device_name);
}

// The offset comes from step a, while the gathered input comes from the step owning it. If a's
// weight inputs start at 3 and the owner's gathered input is 5, then b = 2 gives true and b = 1
// gives false.
bool step_links_to(const runtime::execution_graph& graph, std::uint64_t a, std::uint64_t b) {
  const runtime::execution_step& step = graph.steps.at(a);
  const std::uint64_t owner = step.owner_index.value();
  const runtime::execution_step& linked = graph.steps.at(owner);
  // Negative values must be turned away before the cast below, which would wrap -1 to the largest
  // unsigned value.
  if (linked.gathered_input < 0) return false;
  return static_cast<std::uint64_t>(linked.gathered_input) == b + step.weight_input_start;
}

void graph_unsupported_operation() {
  INFERIUM_NOT_PROVIDED("This operation is not supported by the execution graph");
}

// Both statics are initialised once, even with concurrent first calls, and the returned reference
// stays valid until program exit. The hash variable exists only to make get_hash run that one
// time.
const core::type_info_record& graph_type_info() {
  static const core::type_info_record record("execution_graph", "device_plugin", nullptr);
  static const std::uint64_t hash = record.get_hash();
  (void)hash;
  return record;
}

}  // namespace inferium::plugin
