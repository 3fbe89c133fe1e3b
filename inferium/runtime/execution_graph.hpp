#pragma once
// The execution graph: what compiling a model for the device yields under the executable model.
// It owns the compile's options, the device program cut out of the model and one execution step
// per program step; every step's sub-model is compiled on a device of the device priority list
// through the plugin dispatcher. Inference requests (runtime networks) share the graph and run
// its steps in order, feeding them through the link tables kept here.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/plugin/options/option_registry.hpp"
#include "inferium/plugin/options/option_set.hpp"
#include "inferium/plugin/program_build/constant_cache.hpp"
#include "inferium/plugin/program_build/device_program.hpp"

namespace inferium::graph {
class model;
}

namespace inferium::plugin {
class device_plugin;
}

namespace inferium::runtime {

using u64_pair = std::pair<std::uint64_t, std::uint64_t>;
inline constexpr std::uint64_t no_step = ~std::uint64_t{0};
inline constexpr u64_pair no_link{no_step, no_step};

struct step_chunking {
  std::vector<u64_pair> sliced_inputs;
  std::uint64_t full_length = 0;
  std::uint64_t chunk_length = 0;
  std::uint64_t output_axis = 0;
  std::uint64_t full_chunks = 0;
  std::uint64_t remainder_length = 0;
};

struct execution_step {
  // Index into the graph's device_list; device_list.size() means no device is chosen.
  std::uint64_t device = no_step;
  std::set<std::string> excluded_devices;
  std::shared_ptr<graph::model> model;
  dispatcher::compiled_model_handle compiled;
  std::optional<std::uint64_t> owner_index;
  std::int64_t gathered_input = -1;
  std::int64_t gather_table_input = -1;
  std::int64_t gather_ids_input = -1;
  std::optional<step_chunking> chunking;
  std::uint64_t weight_input_start = 0;
  std::vector<core::tensor_handle> weights;
  std::vector<plugin::constant_expression_ptr> weight_keys;
  std::vector<core::tensor_handle> weight_scales;
  std::vector<core::tensor_handle> weight_zero_points;
  std::vector<bool> weight_on_device;
  bool weights_flag = false;
  dispatcher::compiled_model_handle reference_compiled;
  bool use_reference_device = false;
  float work = 0.0f;
  std::uint64_t size = 0;
};

// A property getter of the compiled model: reads an option, a member or asks the plugin.
using graph_property_getter = std::function<core::any_value()>;

class execution_graph final : public dispatcher::compiled_model_base {
 public:
  // Only through execution_graph_construct.
  execution_graph(const std::shared_ptr<graph::model>& model,
                  std::shared_ptr<dispatcher::plugin_interface> plugin,
                  std::shared_ptr<host::task_executor> task_executor,
                  std::shared_ptr<host::task_executor> callback_executor);
  ~execution_graph() override;

  // Not supported by the graph: a fixed-context error.
  void export_model(std::ostream& stream) const override;
  // A new runtime network (create_infer_request).
  std::shared_ptr<host::blocking_request> create_sync_infer_request() const override;
  // The host-facing request: a new runtime network run through the asynchronous request.
  std::shared_ptr<dispatcher::infer_request_impl> create_request() override;

  std::shared_ptr<plugin::option_registry> option_registry;
  plugin::option_set options;
  std::map<std::string, graph_property_getter> property_table;
  std::vector<core::property_name_entry> property_list;
  core::property_map forwarded_config;
  std::string model_name;
  bool extra_flag = false;
  std::vector<u64_pair> input_links;
  std::vector<u64_pair> output_links;
  std::map<std::uint64_t, std::vector<u64_pair>> extra_input_links;
  std::map<plugin::program_port, plugin::program_port> step_links;
  std::unordered_map<std::string, core::property_map> device_configs;
  std::vector<std::string> device_list;
  std::vector<execution_step> steps;
  std::function<bool(const core::tensor_handle&, const core::tensor_handle&)> output_comparator;
  std::string reference_device;
  float total_work = 0.0f;
  std::uint64_t total_size = 0;
  plugin::constant_cache_ptr constant_cache;

  // Guards the step members that requests change after construction (device, compiled,
  // reference_compiled, use_reference_device): read and write them under it, copying handles out.
  mutable std::mutex step_lock;
  // Guards the edits of device_configs while steps compile in parallel.
  mutable std::mutex device_config_lock;

  // The weak self reference that requests hold the graph through.
  std::weak_ptr<execution_graph> self;
};

using execution_graph_ptr = std::shared_ptr<execution_graph>;

// Builds the graph: options, device program, steps, placement and compilation, weights.
execution_graph_ptr execution_graph_construct(const std::shared_ptr<graph::model>& model,
                                              const std::shared_ptr<dispatcher::plugin_interface>& plugin,
                                              const core::property_map& config);

// Entries whose key (of at least four characters) holds the program-option marker anywhere go to
// plugin_options, the others to forwarded; an entry already there is never replaced.
void split_config_by_marker(const core::property_map& config, core::property_map& forwarded,
                            core::property_map& plugin_options);

// One default step per program step, each filled from its program step: work and size; for a
// named step the sub-model (the first step of a name owns it, later ones are its instances),
// chunking, gather positions and weights; for an unnamed one a model of its own.
void assemble_execution_steps(execution_graph& graph, const plugin::device_program& program);

// The owning step of step i: its owner_index when present, else i.
std::uint64_t owning_step_index(const execution_graph& graph, std::uint64_t i);

// Links and sub-model preparation.
void record_step_input_links(execution_graph& graph, std::uint64_t i, const plugin::program_step& step,
                             const graph::parameter_list& parameters);
void record_step_output_links(execution_graph& graph, std::uint64_t i, const plugin::program_step& step,
                              const graph::result_list& results);
void clear_long_output_name_sets(const execution_graph& graph, const std::shared_ptr<graph::model>& model);
void name_unnamed_ports(const execution_graph& graph, const std::shared_ptr<graph::model>& model);
void graph_note_step_devices(const execution_graph& graph);
void check_output_links(const execution_graph& graph);

// Result sets of more than this many names are cleared before a sub-model is compiled.
inline constexpr std::size_t longest_kept_name_set = 32;
inline constexpr const char* unnamed_parameter_prefix = "step_parameter_";
inline constexpr const char* unnamed_result_prefix = "step_result_out_";
inline constexpr const char* unplaced_group_label = "(not placed) ";
inline constexpr float device_share_scale = 100.0f;

// Placement and compilation.
struct step_compile_closure {
  const std::vector<std::uint64_t>& collected;
  const plugin::device_program& program;
  execution_graph& graph;
  const std::map<std::uint64_t, std::string>& overrides;
  const std::string& device_list_text;
};
void compile_execution_step(const step_compile_closure& closure, std::uint64_t k);
bool graph_select_step_device(execution_graph& graph, std::uint64_t a);
bool try_compile_step_on_device(execution_graph& graph, std::uint64_t a, std::uint64_t p);
dispatcher::compiled_model_handle compile_step_model_on_device(execution_graph& graph,
                                                               const std::shared_ptr<graph::model>& model,
                                                               const std::string& device_name);
std::vector<std::string> query_device_list_property(dispatcher::plugin_dispatcher& dispatcher,
                                                    const std::string& device_name, const char* key);
void dump_unplaced_step(const execution_graph& graph, std::uint64_t a, const std::string& device_name,
                        const char* label);
std::string graph_step_device_name(const execution_graph& graph, std::uint64_t a);
std::string step_compiled_device_name(const execution_graph& graph, std::uint64_t a);
bool weight_type_differs(const execution_graph& graph, std::uint64_t a, std::uint64_t w);
bool step_has_weight_type_mismatch(const execution_graph& graph, std::uint64_t a);
bool alt_network_eligible(const execution_graph& graph);
// The graph's plugin as the device plugin class (a check failure for no plugin or another class).
plugin::device_plugin& graph_device_plugin(const execution_graph& graph);

// Property keys of the compile configuration handed to the devices: A carries the
// device-configuration option's text; B is the list-valued property asked of a device when the
// graph has more than one step; C is added (true) when B's list names program_step_property_name.
inline constexpr const char* device_config_text_key = "DEVICE_CONFIG_TEXT";
inline constexpr const char* step_property_list_key = dispatcher::internal_supported_properties_key;
inline constexpr const char* program_step_property_name = "PROGRAM_STEP_COMPILATION";
inline constexpr const char* program_step_flag_key = "PROGRAM_STEP_COMPILATION";
inline constexpr const char* own_device_skip_label = "skipped without inputs";

// The synchronous request and the asynchronous one around it. Runtime networks are built by
// runtime/runtime_network*.
class runtime_network;
std::shared_ptr<runtime_network> create_infer_request(const execution_graph& graph);
std::shared_ptr<host::promise_task> create_async_infer_request(const execution_graph& graph);
// Makers of the two network variants over a strong pointer to the graph.
std::shared_ptr<runtime_network> network_construct(const execution_graph_ptr& graph);
std::shared_ptr<runtime_network> network_alt_construct(const execution_graph_ptr& graph);

// Weights: every step's missing weights from the constant cache.
void bind_step_weights(execution_graph& graph);

// The getters of the property table, by property name.
std::map<std::string, graph_property_getter> execution_graph_property_getters(const execution_graph& graph);
// Property names of the fixed-value getters.
inline constexpr const char* graph_device_name_property = "DEVICE_NAME";
inline constexpr const char* graph_model_name_property = "NETWORK_NAME";
inline constexpr const char* graph_extra_flag_property = "LOADED_FROM_CACHE";
inline constexpr const char* graph_supported_properties_property = dispatcher::supported_properties_key;
inline constexpr const char* graph_optimal_requests_property = "OPTIMAL_NUMBER_OF_INFER_REQUESTS";

}  // namespace inferium::runtime
