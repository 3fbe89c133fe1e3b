// Placing and compiling the execution graph's steps on the devices of its priority list, the
// reference compile for output comparison, the queries about a step's device and weights, and
// the making of inference requests.

#include <algorithm>
#include <exception>

#include "inferium/core/device_name.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/host/executor/promise_task.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/debug_dumps.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/runtime/execution_graph.hpp"
#include "inferium/runtime/execution_graph_properties.hpp"

namespace inferium::runtime {

using plugin::get_typed_option;

plugin::device_plugin& graph_device_plugin(const execution_graph& graph) {
  const auto& base = graph.plugin();
  INFERIUM_CHECK(base != nullptr, "The execution graph has no plugin");
  auto* device = dynamic_cast<plugin::device_plugin*>(base.get());
  INFERIUM_CHECK(device != nullptr, "The execution graph's plugin is not the device plugin");
  return *device;
}

void compile_execution_step(const step_compile_closure& closure, std::uint64_t k) {
  execution_graph& graph = closure.graph;
  INFERIUM_CHECK(k < closure.collected.size(), "No collected step at position ", k);
  const std::uint64_t g = closure.collected[k];
  INFERIUM_CHECK(!closure.program.steps.at(g).skip, "Step ", g, " is skipped and cannot be compiled");
  const std::uint64_t o = owning_step_index(graph, g);
  execution_step& owner = graph.steps[o];
  const std::string& excluded = closure.program.steps.at(o).excluded_devices;
  if (!excluded.empty()) {
    for (auto& piece : core::split_comma_list(excluded)) owner.excluded_devices.insert(piece);
  }
  {
    std::lock_guard<std::mutex> lock(graph.step_lock);
    graph.steps[g].device = (o == g) ? 0 : owner.device;
    if (graph.steps[g].device > graph.device_list.size()) graph.steps[g].device = graph.device_list.size();
  }
  const auto forced = closure.overrides.find(g);
  if (forced != closure.overrides.end()) {
    const auto it = std::find(graph.device_list.begin(), graph.device_list.end(), forced->second);
    if (it != graph.device_list.end()) {
      std::lock_guard<std::mutex> lock(graph.step_lock);
      owner.device = static_cast<std::uint64_t>(it - graph.device_list.begin());
      INFERIUM_TRACE(3, "Step ", g, " is assigned to device ", forced->second);
    } else {
      INFERIUM_TRACE(2, "Step ", g, " is assigned to device ", forced->second,
                     ", which is not in the device list ", closure.device_list_text);
    }
  }
  INFERIUM_TRACE(3, "Compiling step ", g, " (", owner.model ? owner.model->name() : std::string(), ")");
  if (!graph_select_step_device(graph, g)) {
    INFERIUM_THROW("No device compiled the sub-model ", owner.model ? owner.model->name() : std::string(),
                   "; devices tried from the list '", closure.device_list_text, "'");
  }
  if (graph.output_comparator) {
    const std::string name = step_compiled_device_name(graph, g);
    if (name != graph.reference_device) {
      INFERIUM_TRACE(3, "Step ", g, " is compiled again on ", graph.reference_device);
      dispatcher::compiled_model_handle reference;
      {
        plugin::trace_indent_guard indent;
        reference = compile_step_model_on_device(graph, graph.steps[g].model, graph.reference_device);
      }
      std::lock_guard<std::mutex> lock(graph.step_lock);
      graph.steps[g].reference_compiled = std::move(reference);
      INFERIUM_TRACE(3, "Reference compile of step ", g, " done");
    } else {
      INFERIUM_TRACE(3, "Step ", g, " already runs on the reference device");
    }
  }
}

bool graph_select_step_device(execution_graph& graph, std::uint64_t a) {
  INFERIUM_CHECK(a < graph.steps.size(), "Step ", a, " is not a step of the graph");
  execution_step& step = graph.steps[a];
  if (step.owner_index && *step.owner_index != a) {
    plugin::trace_indent_guard indent;
    INFERIUM_TRACE(3, "Step ", a, " is placed with step ", *step.owner_index);
    return true;
  }
  std::uint64_t start;
  {
    std::lock_guard<std::mutex> lock(graph.step_lock);
    start = std::min<std::uint64_t>(step.device, graph.device_list.size());
  }
  for (std::uint64_t p = start; p < graph.device_list.size(); ++p) {
    plugin::trace_indent_guard indent;
    if (step.excluded_devices.count(graph.device_list[p]) != 0) {
      INFERIUM_TRACE(3, "Step ", a, " may not run on ", graph.device_list[p]);
      continue;
    }
    if (try_compile_step_on_device(graph, a, p)) {
      std::lock_guard<std::mutex> lock(graph.step_lock);
      step.device = p;
      return true;
    }
  }
  return false;
}

bool try_compile_step_on_device(execution_graph& graph, std::uint64_t a, std::uint64_t p) {
  plugin::device_plugin& plugin = graph_device_plugin(graph);
  INFERIUM_CHECK(p < graph.device_list.size(), "Device position ", p, " is outside the device list");
  const std::string& device = graph.device_list[p];
  INFERIUM_TRACE(3, "Trying device ", device);
  execution_step& step = graph.steps.at(a);
  INFERIUM_CHECK(!(step.owner_index && *step.owner_index != a), "Step ", a,
                 " is an instance and is compiled with its owner");
  INFERIUM_CHECK(step.model != nullptr, "Step ", a, " has no model to compile");
  if (device == plugin.device_name() && step.model->parameters().empty()) {
    INFERIUM_TRACE(3, "Device ", device, " takes no sub-model without inputs");
    dump_unplaced_step(graph, a, device, own_device_skip_label);
    return false;
  }
  dispatcher::compiled_model_handle compiled;
  try {
    compiled = compile_step_model_on_device(graph, step.model, device);
  } catch (const std::exception& error) {
    // A device that refuses the sub-model passes it on to the next device of the list.
    INFERIUM_TRACE(2, "Device ", device, " did not compile step ", a, ": ", error.what());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(graph.step_lock);
    step.compiled = std::move(compiled);
  }
  INFERIUM_TRACE(3, "Step ", a, " compiled on ", device);
  return true;
}

void dump_unplaced_step(const execution_graph& graph, std::uint64_t a, const std::string& device_name,
                        const char* label) {
  if (plugin::option_text_selects_id(
          a, get_typed_option<plugin::dump_compiled_step_models_option>(graph.options), graph.steps.size())) {
    plugin::dump_model_xml_and_log_line(graph.steps.at(a).model, device_name, label);
  }
}

dispatcher::compiled_model_handle compile_step_model_on_device(execution_graph& graph,
                                                               const std::shared_ptr<graph::model>& model,
                                                               const std::string& device_name) {
  plugin::device_plugin& plugin = graph_device_plugin(graph);
  const std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher = plugin.get_dispatcher();
  INFERIUM_CHECK(dispatcher != nullptr, "The device plugin has no dispatcher to compile step models with");
  const std::string config_text = get_typed_option<plugin::step_device_config_option>(graph.options);
  bool flag_step = false;
  if (graph.steps.size() > 1) {
    const std::vector<std::string> names =
        query_device_list_property(*dispatcher, device_name, step_property_list_key);
    flag_step = std::find(names.begin(), names.end(), program_step_property_name) != names.end();
  }
  core::property_map config;
  {
    // Parallel compiles share device_configs: its entries are added and copied under the lock.
    std::lock_guard<std::mutex> lock(graph.device_config_lock);
    core::property_map& stored = graph.device_configs[device_name];
    if (!config_text.empty()) {
      INFERIUM_TRACE(3, "Device configuration text for ", model ? model->name() : std::string());
      stored.emplace(device_config_text_key, core::any_value(config_text));
    }
    if (flag_step) stored.emplace(program_step_flag_key, core::make_any_value(true));
    config = stored;
  }
  return dispatcher->compile_loaded_model(model, device_name, config);
}

std::vector<std::string> query_device_list_property(dispatcher::plugin_dispatcher& dispatcher,
                                                    const std::string& device_name, const char* key) {
  const core::any_value value = dispatcher.get_property(device_name, key, core::property_map());
  std::vector<std::string> names;
  for (const auto& entry : core::any_as_property_name_list(value)) names.push_back(entry.name);
  return names;
}

std::string graph_step_device_name(const execution_graph& graph, std::uint64_t a) {
  const std::string group = get_typed_option<plugin::device_name_override_option>(graph.options);
  if (!group.empty()) return group;
  std::lock_guard<std::mutex> lock(graph.step_lock);
  const std::uint64_t device = graph.steps.at(a).device;
  INFERIUM_CHECK(device < graph.device_list.size(), "Step ", a, " has no device");
  return graph.device_list[device];
}

std::string step_compiled_device_name(const execution_graph& graph, std::uint64_t a) {
  const std::uint64_t o = owning_step_index(graph, a);
  std::lock_guard<std::mutex> lock(graph.step_lock);
  const execution_step& owner = graph.steps[o];
  if (!owner.compiled) return std::string();
  if (owner.use_reference_device) return graph.reference_device;
  INFERIUM_CHECK(owner.device < graph.device_list.size(), "Step ", o, " points past the device list");
  return graph.device_list[owner.device];
}

bool weight_type_differs(const execution_graph& graph, std::uint64_t a, std::uint64_t w) {
  const execution_step& step = graph.steps.at(a);
  const std::uint64_t o = step.owner_index.value();
  const execution_step& owner = graph.steps.at(o);
  // The owner's gathered input is fed by the request, not by a weight.
  if (plugin::step_links_to(graph, a, w)) return false;
  if (w >= step.weights.size()) return false;
  dispatcher::compiled_model_handle compiled;
  {
    std::lock_guard<std::mutex> lock(graph.step_lock);
    compiled = owner.compiled;
  }
  INFERIUM_CHECK(static_cast<bool>(compiled), "Step ", o, " is not compiled");
  const auto& inputs = compiled->inputs();
  const core::tensor_handle& weight = step.weights[w];
  INFERIUM_CHECK(core::handle_is_set(weight), "Weight ", w, " of step ", a, " is not bound");
  return inputs.at(w + step.weight_input_start).element_type() != core::tensor_handle_element_type(weight);
}

bool step_has_weight_type_mismatch(const execution_graph& graph, std::uint64_t a) {
  const execution_step& step = graph.steps.at(a);
  for (std::uint64_t w = 0; w < step.weights.size(); ++w) {
    if (weight_type_differs(graph, a, w)) return true;
  }
  return false;
}

bool alt_network_eligible(const execution_graph& graph) {
  for (std::uint64_t i = 0; i < graph.steps.size(); ++i) {
    const execution_step& step = graph.steps[i];
    if (!step.owner_index) continue;
    if (graph.steps.at(*step.owner_index).chunking) {
      INFERIUM_TRACE(2, "Step ", i, " is chunked: the alternative network does not run it");
      return false;
    }
    if (step_has_weight_type_mismatch(graph, i)) {
      INFERIUM_TRACE(2, "Step ", i, " has weights of another type than its inputs");
      return false;
    }
  }
  return true;
}

std::shared_ptr<runtime_network> create_infer_request(const execution_graph& graph) {
  const execution_graph_ptr strong(graph.self);
  std::shared_ptr<runtime_network> network;
  if (get_typed_option<plugin::alternate_network_option>(graph.options) && alt_network_eligible(graph)) {
    network = network_alt_construct(strong);
  } else {
    network = network_construct(strong);
  }
  INFERIUM_CHECK(network != nullptr, "No runtime network was made for the request");
  return network;
}

}  // namespace inferium::runtime
