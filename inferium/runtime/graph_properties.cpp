// The property getters of the execution graph: keys forwarded to the plugin, the graph's options
// read each time a getter is called, and fixed values and members.

#include "inferium/plugin/options/program_options.hpp"
#include "inferium/runtime/execution_graph.hpp"

namespace inferium::runtime {
namespace {

using plugin::get_typed_option;

// Keys whose answers come from the plugin unchanged.
constexpr const char* forwarded_keys[] = {
    "PERFORMANCE_GOAL",    "DRIVER_VERSION_NUM",       "HIGH_YIELD", "OLD_ACCEL_NAME",
    "COMPILATION_PROFILE", "INFERENCE_PRECISION_HINT", "LOG_LEVEL",  "INFERENCE_REQUEST_COUNT_LIMIT"};

// The getter holds the address of the graph's option set, not a value, so each call sees the
// current options. The graph must outlive the table and must not move. No cast is made, so the
// stored type is whatever the option yields.
template <typename Option>
void add_bool(std::map<std::string, graph_property_getter>& table, const execution_graph& graph) {
  const plugin::option_set* options = &graph.options;
  table.emplace(std::string(Option::key),
                [options] { return core::make_any_value(get_typed_option<Option>(*options)); });
}

// Works like add_bool, but the text is wrapped by the any_value constructor directly.
template <typename Option>
void add_text(std::map<std::string, graph_property_getter>& table, const execution_graph& graph) {
  const plugin::option_set* options = &graph.options;
  table.emplace(std::string(Option::key),
                [options] { return core::any_value(get_typed_option<Option>(*options)); });
}

// The cast gives readers one type, a 64-bit unsigned integer, whatever integer type the option
// itself uses. Code that extracts these values can rely on that.
template <typename Option>
void add_u64(std::map<std::string, graph_property_getter>& table, const execution_graph& graph) {
  const plugin::option_set* options = &graph.options;
  table.emplace(std::string(Option::key), [options] {
    return core::make_any_value(static_cast<std::uint64_t>(get_typed_option<Option>(*options)));
  });
}

}  // namespace

// Nothing is read from the graph while the table is built; the getters only keep its address and
// look at members when called. Because emplace keeps the first entry for a name, the order of the
// blocks below decides which getter stays if two keys are equal.
std::map<std::string, graph_property_getter> execution_graph_property_getters(const execution_graph& graph) {
  using namespace plugin;
  std::map<std::string, graph_property_getter> table;
  const execution_graph* g = &graph;
  for (const char* key : forwarded_keys) {
    const std::string name = key;
    // Each getter owns a copy of its key and fetches the plugin from the graph at call time, so
    // the answer is the plugin's current one and the plugin is not needed yet at this point.
    table.emplace(name, [g, name] { return g->plugin()->get_property(name, core::property_map()); });
  }
  // A new program option needs a line in the block matching its type, since the getters are
  // registered one by one and an option left out has no entry in this table.
  add_bool<reference_check_option>(table, graph);
  add_bool<alternate_network_option>(table, graph);
  add_bool<parallel_step_build_option>(table, graph);
  add_bool<pre_build_sweep_option>(table, graph);
  add_bool<build_chain_a_option>(table, graph);
  add_bool<build_chain_b_option>(table, graph);
  add_bool<pre_build_stage_option>(table, graph);
  add_bool<step_overlap_option>(table, graph);
  add_bool<f16_pass_variant_option>(table, graph);
  add_bool<final_pass_first_sweep_option>(table, graph);
  add_bool<named_input_hook_option>(table, graph);
  add_bool<final_pass_step_flag_option>(table, graph);
  add_bool<subgraph_reshape_option>(table, graph);
  add_bool<compile_execution_graph_option>(table, graph);
  add_bool<final_pass_stage_two_option>(table, graph);

  add_text<device_list_option>(table, graph);
  add_text<step_device_assignment_option>(table, graph);
  add_text<reference_device_option>(table, graph);
  add_text<step_device_config_option>(table, graph);
  add_text<shared_cache_key_option>(table, graph);
  add_text<device_name_override_option>(table, graph);
  add_text<layer_cache_input_path_option>(table, graph);
  add_text<layer_cache_output_path_option>(table, graph);
  add_text<branch_merge_axes_option>(table, graph);
  add_text<pass_precision_option>(table, graph);
  add_text<layer_list_option>(table, graph);
  add_text<layer_group_list_option>(table, graph);
  add_text<layer_group_keep_list_option>(table, graph);
  add_text<layer_group_mode_option>(table, graph);

  // These options go through the widening helper, so they must hold whole, non-negative numbers to
  // be reported unchanged.
  add_u64<layer_group_target_nodes_option>(table, graph);
  add_u64<subgraph_reshape_value_option>(table, graph);
  add_u64<layer_group_min_anchor_value_option>(table, graph);
  add_u64<layer_group_min_size_option>(table, graph);

  const plugin::option_set* options = &graph.options;
  // Registered by hand to keep the type the option yields; the cast in add_u64 would drop any
  // fraction.
  table.emplace(std::string(reference_tolerance_option::key), [options] {
    return core::make_any_value(get_typed_option<reference_tolerance_option>(*options));
  });

  table.emplace(graph_device_name_property, [g] { return core::any_value(g->plugin()->device_name()); });
  table.emplace(graph_model_name_property, [g] { return core::any_value(g->model_name); });
  table.emplace(graph_extra_flag_property, [g] { return core::make_any_value(g->extra_flag); });
  // Returns the list as it stands at the time of the call, so one assigned after this table was
  // built, as graph_property_table does, is the one reported.
  table.emplace(graph_supported_properties_property, [g] { return core::make_any_value(g->property_list); });
  // A constant that needs no graph. The explicit 32-bit type matters, because the type is stored
  // with the value and differs from the 64-bit counts above.
  table.emplace(graph_optimal_requests_property, [] { return core::make_any_value(std::int32_t{1}); });
  return table;
}

}  // namespace inferium::runtime
