/*
 * Builds the execution graph from a model, its plugin and a property map.
 * execution_graph_construct drives the work: it settles the options, rewrites the model, cuts it
 * into a device program, records the links between steps, fills one execution_step per program
 * step, compiles the steps that own their sub-model and finally binds the weights. Steps with the
 * same sub-model name share one model: the first holds it and the later ones refer to it through
 * owner_index. That sharing decides which steps are compiled and whose device the weights are
 * fetched for. The order of the stages matters, since each one reads what earlier ones stored in
 * the graph.
 */
#include "inferium/runtime/execution_graph.hpp"

#include <tbb/parallel_for.h>

#include <sstream>

#include "inferium/core/device_name.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/executor/cpu_streams_executor.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/debug_dumps.hpp"
#include "inferium/plugin/program_build/device_program_build.hpp"
#include "inferium/plugin/program_build/device_rewrite_sweeps.hpp"
#include "inferium/plugin/program_build/dump_selection.hpp"
#include "inferium/plugin/program_build/device_rewrite_pipeline.hpp"
#include "inferium/plugin/program_build/step_catalogue.hpp"
#include "inferium/plugin/program_build/tensor_comparison.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/runtime/execution_graph_support.hpp"
#include "inferium/runtime/runtime_network.hpp"
#include "inferium/transformations/steps/model_xml_dump.hpp"

namespace inferium::runtime {
namespace {

using plugin::get_typed_option;

// Executor names: callback executor (8 characters) and task executor (7 characters).
constexpr const char* callback_executor_name = "GraphCbk";
constexpr const char* task_executor_name = "GraphTk";
constexpr const char* step_dump_separator = "_";
constexpr const char* step_dump_suffix = ".xml";

// Every call makes a new executor, so the graph's tasks and its callbacks never share one.
std::shared_ptr<host::task_executor> make_graph_executor(const char* name) {
  return std::make_shared<host::cpu_streams_executor>(host::executor_config(name, 1, 0));
}

// The sub-model of a step without a sub-model name: its results, its second node list and its
// parameters. Entries of another class than the lists hold are a check failure naming the step.
std::shared_ptr<graph::model> make_step_model(const plugin::program_step& step, const std::string& name) {
  graph::result_list results;
  for (const auto& node : step.results) {
    // The cast gives null for a null entry as well as for a node of another class, so the check
    // below covers both.
    auto result = std::dynamic_pointer_cast<graph::result_node>(node);
    INFERIUM_CHECK(result != nullptr, "Step ", name, " lists a result that is not a result node");
    results.push_back(result);
  }
  graph::sink_list sinks;
  for (const auto& node : step.extra_nodes) {
    auto sink = std::dynamic_pointer_cast<graph::sink_node>(node);
    INFERIUM_CHECK(sink != nullptr, "Step ", name, " lists a sink that is not a sink node");
    sinks.push_back(sink);
  }
  graph::parameter_list parameters;
  for (const auto& node : step.parameters) {
    auto parameter = std::dynamic_pointer_cast<graph::graph_input_node>(node);
    INFERIUM_CHECK(parameter != nullptr, "Step ", name, " lists a parameter that is not a graph input");
    parameters.push_back(parameter);
  }
  return graph::model::construct(results, sinks, parameters, name);
}

// Must be called in ascending order of i with the same first_of_name, because the first step to
// bring a name becomes its owner. With steps named A, B, A, the owner indices become 0, 1 and 0.
void assemble_step(execution_graph& graph, const plugin::device_program& program, std::uint64_t i,
                   std::map<std::string, std::uint64_t>& first_of_name) {
  plugin::trace_indent_guard indent;
  const plugin::program_step& source = program.steps[i];
  execution_step& step = graph.steps[i];
  // Copied before the skip test, so a skipped step still reports its work and size.
  step.work = source.work;
  step.size = source.size;
  // A skipped step keeps no model and no owner_index. owning_step_index therefore returns the step
  // itself, and code that looks for owners has to test the skip flag separately.
  if (source.skip) {
    INFERIUM_TRACE(3, "Step ", i, " is skipped");
    return;
  }
  INFERIUM_TRACE(3, "Assembling step ", i);
  if (!source.sub_model_name.empty()) {
    plugin::trace_indent_guard inner;
    const plugin::sub_model_record& record = program.sub_models.at(source.sub_model_name);
    const auto known = first_of_name.find(source.sub_model_name);
    // The owner points at itself and holds the model; an instance leaves its own model null, so
    // code that needs the model must go through the owner.
    if (known == first_of_name.end()) {
      first_of_name.emplace(source.sub_model_name, i);
      step.model = record.model;
      step.owner_index = i;
      // Chunking is stored with the owner only; an instance's chunking stays empty and has to be
      // read from the owner.
      if (record.chunking) {
        step_chunking chunking;
        for (const auto& [node, axis] : record.sliced_inputs) {
          INFERIUM_CHECK(record.model != nullptr, "Sub-model ", source.sub_model_name, " has no model");
          const std::int64_t position = record.model->parameter_index(node.get());
          // Tested while still signed: a negative position cast to an unsigned index would become
          // a huge number.
          INFERIUM_CHECK(position >= 0, "A sliced input of sub-model ", source.sub_model_name,
                         " is not one of its parameters");
          chunking.sliced_inputs.emplace_back(static_cast<std::uint64_t>(position), axis);
        }
        chunking.full_length = record.full_length;
        chunking.chunk_length = record.chunk_length;
        chunking.output_axis = record.output_axis;
        // Has to come before the division and the remainder below, which are undefined for a zero
        // divisor.
        INFERIUM_CHECK(record.chunk_length != 0, "Sub-model ", source.sub_model_name,
                       " has a chunk length of 0");
        // A full length of 10 with chunks of 4 gives 2 full chunks and a remainder of 2; a length
        // of 8 leaves no remainder, and a length of 3 gives no full chunk and a remainder of 3.
        chunking.full_chunks = record.full_length / record.chunk_length;
        chunking.remainder_length = record.full_length % record.chunk_length;
        step.chunking = std::move(chunking);
      }
      INFERIUM_TRACE(3, "Step ", i, " owns sub-model ", source.sub_model_name);
    } else {
      // The map holds owners only, so an instance reaches its model in one hop, never through
      // another instance.
      step.owner_index = known->second;
      INFERIUM_TRACE(3, "Step ", i, " is an instance of step ", known->second);
    }
    // From here on owners and instances are treated alike: they share the model, but each has its
    // own gather positions and weights, taken from its own program step.
    step.gathered_input = source.gathered_input;
    step.gather_table_input = source.gather_table_input;
    step.gather_ids_input = source.gather_ids_input;
    step.weight_input_start = record.step_input_count;
    step.weights = source.constant_tensors;
    step.weight_scales = source.constant_scales;
    step.weight_zero_points = source.constant_zero_points;
    step.weight_keys = source.constant_sources;
    step.weights_flag = source.weights_flag;
    // Placeholder values; bind_step_weights sets the flags once the steps are compiled.
    step.weight_on_device.assign(step.weight_keys.size(), false);
    // Every weight position has a tensor slot, so later passes index all four lists alike.
    step.weights.resize(step.weight_keys.size());
    // The number of keys decides the length: with 3 keys and 1 scale, two default handles are
    // appended, while surplus entries would be cut off.
    step.weight_scales.resize(step.weight_keys.size());
    step.weight_zero_points.resize(step.weight_keys.size());
  } else {
    // An unnamed step shares nothing: owner_index stays empty, which makes it its own owner. Step
    // 3 of a model called "net" gets a model named "net_3".
    step.model = make_step_model(source, graph.model_name + "_" + std::to_string(i));
  }
  INFERIUM_CHECK(step.model != nullptr || step.owner_index.has_value(), "Step ", i,
                 " has neither a model nor a step whose model it shares");
  const std::uint64_t owner = owning_step_index(graph, i);
  // Only the owner holds the model, so its ports are prepared once, however many instances it has.
  // Clearing comes before naming, so that a port whose name set was emptied is already unnamed
  // when name_unnamed_ports runs.
  if (owner == i) {
    clear_long_output_name_sets(graph, step.model);
    name_unnamed_ports(graph, step.model);
  }
  const std::uint64_t count = program.steps.size();
  // Placed after the port names are settled, so the dumped file shows the model with the names it
  // is compiled with.
  if (plugin::option_text_selects_id(i, get_typed_option<plugin::dump_step_models_option>(graph.options),
                                     count)) {
    std::string file = plugin::safe_file_name_component(graph.model_name) + step_dump_separator +
                       plugin::zero_padded_number_text(i, count);
    // Named steps carry the sub-model name as a last part of the file name, which shows which
    // dumps belong to the same sub-model.
    if (!source.sub_model_name.empty()) {
      file += step_dump_separator + plugin::safe_file_name_component(source.sub_model_name);
    }
    file += step_dump_suffix;
    if (owner != i) INFERIUM_TRACE(3, "Step ", i, " dumps the model of step ", owner);
    INFERIUM_TRACE(3, "Dumping step ", i, " to ", file);
    // Reads the owner's model because an instance has none. The owner has a lower index or is this
    // step, so it is already assembled.
    transformations::dump_model_copy_as_xml(*graph.steps[owner].model, file, true);
  }
}

}  // namespace

// options is built over the registry created just before it, which relies on option_registry being
// declared ahead of options in the class. The registry is filled later, in
// execution_graph_construct.
execution_graph::execution_graph(const std::shared_ptr<graph::model>& model,
                                 std::shared_ptr<dispatcher::plugin_interface> plugin,
                                 std::shared_ptr<host::task_executor> task_executor,
                                 std::shared_ptr<host::task_executor> callback_executor)
    : dispatcher::compiled_model_base(model, std::move(plugin), std::move(task_executor),
                                      std::move(callback_executor)),
      option_registry(std::make_shared<plugin::option_registry>()),
      options(option_registry) {}

execution_graph::~execution_graph() = default;

void execution_graph::export_model(std::ostream&) const {
  INFERIUM_NOT_PROVIDED("An execution graph cannot be exported");
}

std::shared_ptr<host::blocking_request> execution_graph::create_sync_infer_request() const {
  return runtime::create_infer_request(*this);
}

void split_config_by_marker(const core::property_map& config, core::property_map& forwarded,
                            core::property_map& plugin_options) {
  for (const auto& [key, value] : config) {
    if (key.size() >= 4 && key.find(plugin::program_option_marker) != std::string::npos) {
      plugin_options.emplace(key, value);
    } else {
      forwarded.emplace(key, value);
    }
  }
}

std::uint64_t owning_step_index(const execution_graph& graph, std::uint64_t i) {
  INFERIUM_CHECK(i < graph.steps.size(), "Step ", i, " is not a step of the graph");
  // A valid result for an owner, an instance, an unnamed step and a skipped one; the last two have
  // no owner_index and yield i.
  return graph.steps[i].owner_index.value_or(i);
}

// The rewriting passes work on the model passed in, with no copy made here, so the caller's model
// is changed. An exception from any stage leaves the caller without a graph.
execution_graph_ptr execution_graph_construct(const std::shared_ptr<graph::model>& model,
                                              const std::shared_ptr<dispatcher::plugin_interface>& plugin,
                                              const core::property_map& config) {
  INFERIUM_CHECK(model != nullptr, "An execution graph needs a model");
  INFERIUM_CHECK(plugin != nullptr, "An execution graph needs a plugin");
  auto callback_executor = make_graph_executor(callback_executor_name);
  auto task_executor = make_graph_executor(task_executor_name);
  auto graph = std::make_shared<execution_graph>(model, plugin, task_executor, callback_executor);
  // Weak on purpose: a shared pointer to itself would keep the graph alive forever.
  graph->self = graph;
  callback_executor.reset();
  task_executor.reset();

  graph->model_name = model->name();
  // The options must be registered before the registry is visited, texts are applied or a typed
  // option is read.
  plugin::register_program_options(*graph->option_registry);
  core::property_map plugin_options;
  split_config_by_marker(config, graph->forwarded_config, plugin_options);
  graph->options.visit_registry();
  plugin::option_text_map texts;
  // Option values are handed over as text, whatever type the caller stored them in; the forwarded
  // properties keep their original values.
  for (const auto& [key, value] : plugin_options) texts.emplace(key, value.as_string());
  if (!texts.empty()) graph->options.apply_string_map(texts, plugin::option_mode::compile_time);

  const plugin::option_set& options = graph->options;
  const std::string device_list_text = get_typed_option<plugin::device_list_option>(options);
  // The order of this list is significant, as a step stores its device as an index into it.
  graph->device_list = core::split_comma_list(device_list_text);
  graph->device_configs =
      plugin::build_device_property_maps(*plugin, device_list_text, graph->forwarded_config);

  // With the check off, output_comparator stays empty and reference_device stays an empty string.
  if (get_typed_option<plugin::reference_check_option>(options)) {
    const double tolerance = get_typed_option<plugin::reference_tolerance_option>(options);
    // The tolerance is captured by value, because the comparator lives in the graph and outlasts
    // this function's locals.
    graph->output_comparator = [tolerance](const core::tensor_handle& a, const core::tensor_handle& b) {
      return plugin::tensors_nearly_equal(tolerance, a, b);
    };
    graph->reference_device = get_typed_option<plugin::reference_device_option>(options);
    INFERIUM_TRACE(3, "Outputs are compared with device ", graph->reference_device, " within ", tolerance);
  }

  graph->constant_cache = plugin::cached_build_by_key(
      get_typed_option<plugin::shared_cache_key_option>(options), plugin->get_dispatcher(),
      get_typed_option<plugin::device_name_override_option>(options));
  INFERIUM_TRACE(4, "Constant cache ready");

  // The level is tested up front so that the node descriptions are not built when nobody would see
  // them.
  if (plugin::verbosity_level() >= 4) {
    INFERIUM_TRACE(4, "Model parameters:");
    {
      plugin::trace_indent_guard indent;
      for (const auto& p : model->parameters()) {
        std::ostringstream text;
        graph::node_describe(text, *p);
        INFERIUM_TRACE(4, text.str());
      }
    }
    INFERIUM_TRACE(4, "Model results:");
    {
      plugin::trace_indent_guard indent;
      for (const auto& r : model->results()) {
        std::ostringstream text;
        graph::node_describe(text, *r);
        INFERIUM_TRACE(4, text.str());
      }
    }
  }

  // Maps bf16 to f16 before the program is cut out, so the steps' sub-models come from the
  // converted model.
  plugin::element_type_remap_step remap(
      plugin::make_element_type_code_map({{core::element_type_bf16.code(), core::element_type_f16.code()}}),
      plugin::element_type_handler_map(), false, true, false);
  remap.run_on_model(model);

  plugin::run_construction_sweeps(model, options);
  plugin::run_device_simplification_pipeline(model);

  // Built after the sweeps and the simplification, since the steps are cut from the model as those
  // passes leave it.
  const plugin::device_program program = plugin::build_device_program(model, graph->options);
  graph->total_work = program.total_work;
  graph->total_size = program.total_size;

  // Sized from the rewritten model, one entry per parameter and per result. An entry that no step
  // claims keeps no_link, whose two halves are both no_step.
  graph->input_links.assign(model->parameters().size(), no_link);
  graph->output_links.assign(model->results().size(), no_link);
  for (std::uint64_t i = 0; i < program.steps.size(); ++i) {
    plugin::trace_indent_guard indent;
    INFERIUM_TRACE(4, "Links of step ", i);
    if (!program.steps[i].skip) {
      record_step_input_links(*graph, i, program.steps[i], model->parameters());
      record_step_output_links(*graph, i, program.steps[i], model->results());
    } else {
      INFERIUM_TRACE(4, "Step ", i, " is skipped");
    }
  }
  // Copied because the program is a local and ends with this function, while requests need the
  // links later.
  graph->step_links = program.links;

  assemble_execution_steps(*graph, program);

  // Compilation of every step that owns itself.
  const std::map<std::uint64_t, std::string> overrides = plugin::parse_step_device_assignment(
      get_typed_option<plugin::step_device_assignment_option>(options), program.steps.size());
  std::vector<std::uint64_t> collected;
  for (std::uint64_t i = 0; i < program.steps.size(); ++i) {
    // Without this test a skipped step would be collected, because it counts as its own owner.
    // With four steps, step 1 skipped and step 3 an instance of step 0, the list becomes 0 and 2.
    if (program.steps[i].skip) continue;
    if (owning_step_index(*graph, i) == i) collected.push_back(i);
  }
  // The closure holds references only, so the collected list, program, overrides and device text
  // must outlive the compilation. They do, as both branches below finish before the function goes
  // on.
  const step_compile_closure closure{collected, program, *graph, overrides, device_list_text};
  const std::uint64_t chunks = get_typed_option<plugin::parallel_step_build_option>(options)
                                   ? plugin::parallel_chunk_count(collected.size())
                                   : 1;
  if (chunks <= 1) {
    for (std::uint64_t k = 0; k < collected.size(); ++k) compile_execution_step(closure, k);
  } else {
    // Works on chunk numbers, each turned into its own range of positions in collected. The call
    // blocks until all chunks are done and rethrows an exception from a chunk here. Compilations
    // may overlap, so whatever they share in the graph needs a lock, such as device_config_lock
    // for device_configs.
    tbb::parallel_for(std::uint64_t{0}, chunks, [&](std::uint64_t d) {
      const auto [begin, end] = plugin::parallel_chunk_range(collected.size(), chunks, d);
      for (std::uint64_t k = begin; k < end; ++k) compile_execution_step(closure, k);
    });
  }

  // Needs the compilation to be finished: it looks at each step's compiled handle and at the
  // device chosen for its owner.
  bind_step_weights(*graph);

  INFERIUM_TRACE(3, "Steps placed");
  {
    plugin::trace_indent_guard indent;
    graph_note_step_devices(*graph);
  }
  graph->property_table = execution_graph_property_getters(*graph);
  graph->property_list.clear();
  // Follows the table's key order, so the names are listed sorted.
  for (const auto& [name, getter] : graph->property_table) graph->property_list.push_back({name, 0});
  check_output_links(*graph);
  return graph;
}

void assemble_execution_steps(execution_graph& graph, const plugin::device_program& program) {
  graph.steps.assign(program.steps.size(), execution_step());
  // Replaces the default no_step by the length of the device list, the value that stands for no
  // chosen device: 2 for a list of two devices.
  for (auto& step : graph.steps) step.device = graph.device_list.size();
  // Lives across the whole loop, so a name is recognised however far apart its steps are.
  std::map<std::string, std::uint64_t> first_of_name;
  for (std::uint64_t i = 0; i < program.steps.size(); ++i) assemble_step(graph, program, i, first_of_name);
}

// Works in two passes: the first registers the keys of all missing weights with the cache, the
// second fetches the tensors after a single refresh.
void bind_step_weights(execution_graph& graph) {
  INFERIUM_TRACE(3, "Binding step weights");
  plugin::constant_cache& cache = *graph.constant_cache;
  // An instance runs its owner's compiled model, so its weights are requested for the owner's
  // device. An empty name stands for an owner without a chosen device.
  auto owner_device = [&](std::uint64_t i) -> std::string {
    const execution_step& owner = graph.steps[owning_step_index(graph, i)];
    return owner.device < graph.device_list.size() ? graph.device_list[owner.device] : std::string();
  };
  // The second operand asks whether the optional holds a value, so an instance of step 0 counts
  // too. Skipped steps, and unnamed ones without a compiled model, are left out.
  auto takes_part = [&](const execution_step& step) {
    return static_cast<bool>(step.compiled) || step.owner_index;
  };
  for (std::uint64_t i = 0; i < graph.steps.size(); ++i) {
    execution_step& step = graph.steps[i];
    if (!takes_part(step)) continue;
    for (std::uint64_t j = 0; j < step.weight_keys.size(); ++j) {
      if (core::handle_is_null(step.weights[j]))
        plugin::keyed_cache_insert(cache, step.weight_keys[j], owner_device(i));
    }
  }
  // Must stand between the passes, so that the refresh sees every key before the first lookup.
  plugin::keyed_cache_refresh(cache);
  const std::string own_device = graph.plugin()->device_name();
  for (std::uint64_t i = 0; i < graph.steps.size(); ++i) {
    execution_step& step = graph.steps[i];
    if (!takes_part(step)) continue;
    for (std::uint64_t j = 0; j < step.weight_keys.size(); ++j) {
      // A tensor that came with the program is kept and never replaced from the cache; only empty
      // slots are filled.
      if (core::handle_is_set(step.weights[j])) {
        step.weight_on_device[j] = false;
      } else {
        step.weights[j] = plugin::keyed_cache_find(cache, step.weight_keys[j], owner_device(i));
        step.weight_on_device[j] =
            plugin::keyed_cache_has_plugin_group(cache, step.weight_keys[j], own_device);
      }
    }
  }
  INFERIUM_TRACE(3, "Step weights bound");
}

}  // namespace inferium::runtime
