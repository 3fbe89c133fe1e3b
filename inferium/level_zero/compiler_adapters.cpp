/*
 * Turns models and stored blobs into compiled graphs, and tells which layers of a model are
 * supported, by one of two routes. The driver route serializes the model, builds a text of flags
 * and has the driver's graph extension create the handle. The plugin route calls a compiler object
 * made by a loaded library, and creates a handle from the resulting blob only when there is a
 * device. On both routes the handle and its metadata end in a graph object that owns them and may
 * initialize itself at once, depending on the settings. Each new graph also gets a weak reference
 * to itself.
 */
#include "inferium/level_zero/compiler_adapters.hpp"

#include "inferium/compute/execution_plan.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/host/libraries/shared_library.hpp"

namespace inferium::level_zero {
namespace {

constexpr std::string_view adapter_logger_name = "level_zero_comp_adapt";
// Changing the name's length stops the build here.
static_assert(adapter_logger_name.size() == 21);

}  // namespace

driver_compiler_adapter::driver_compiler_adapter(std::shared_ptr<level_zero_device_state> state)
    : state_(std::move(state)), log_(logger_init(adapter_logger_name, default_logger().level)) {
  // Everything below reaches the device and the extension through the state, so unlike the plugin
  // adapter this one cannot do without it.
  INFERIUM_CHECK(state_ != nullptr && state_->graph_extension != nullptr,
                 "The driver compiler adapter needs a Level Zero device state");
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Creating the adapter of the driver compiler");
  const uint32_t version = state_->graph_extension->version;
  properties_.stype = ZE_STRUCTURE_TYPE_DEVICE_GRAPH_PROPERTIES;
  const ze_graph_ext_entry_t slot = state_->graph_extension->entries.pfnDeviceGetGraphProperties;
  // The wrapper comes before the query because it both looks up the entry and raises the
  // extension's errors.
  wrapper_ = std::make_shared<graph_extension_wrapper>(state_);
  const auto get = wrapper_->entry<ze_pfnDeviceGetGraphProperties_ext_t>(slot);
  if (get == nullptr)
    wrapper_->raise_extension_error(__LINE__, "pfnDeviceGetGraphProperties",
                                    ZE_RESULT_ERROR_UNSUPPORTED_FEATURE);
  // The properties are read once here; compile and query take the compiler version and the highest
  // operation set from this copy.
  const int32_t result = get(state_->device, &properties_);
  if (result != ZE_RESULT_SUCCESS)
    wrapper_->raise_extension_error(__LINE__, "pfnDeviceGetGraphProperties", result);
  if (logger_enabled(log_, 2)) {
    log_line(log_, 2, "The driver compiler is reached through the driver's graph extension");
    log_line(log_, 2,
             format_printf("Graph extension version %u.%u", version_major(version), version_minor(version)));
  }
}

uint32_t driver_compiler_adapter::compiler_version() const {
  // Packed in the form that version_major and version_minor take apart again, as compile does
  // below.
  return make_version(properties_.compilerVersion.major, properties_.compilerVersion.minor);
}

std::shared_ptr<compiled_graph_base> driver_compiler_adapter::compile(std::shared_ptr<graph::model> m,
                                                                      const compile_settings& settings) {
  INFERIUM_CHECK(m != nullptr, "No model to compile");
  check_no_string_ports(*m);
  if (logger_enabled(log_, 2)) {
    log_line(log_, 2,
             format_printf("Highest supported operation set: %u", properties_.maxOVOpsetVersionSupported));
  }
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Serializing.");
  // The model is written for this driver: its compiler version and the highest operation set it
  // supports both go into the serialization.
  serialized_model model =
      serialize_model_blob(m, compiler_version(), properties_.maxOVOpsetVersionSupported);
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Serialized.");
  // The serialized model holds the weights now: the pages of a mapped weights file that its
  // writing read go back before the graph's blob and plan take memory of their own.
  compute::release_file_pages_of_constants(*m);
  const uint32_t version = compiler_version();
  // Indices are used from compiler version 5.9 on: 5.8 gives false, 5.9 and 6.0 give true. The
  // minor number counts only when the major one is 5.
  const bool use_indices =
      version_major(version) > 5 || (version_major(version) == 5 && version_minor(version) >= 9);
  // The text on the model's inputs and outputs comes first, then the separator, then the
  // configuration. It is built while the model is still held, since the first part reads it.
  const std::string build_flags =
      compiler_io_text(*m, use_indices) + option_entry_separator +
      compiler_config_text(settings.graph.option_text, settings.compiler_parameters, settings.keys, version);
  if (logger_enabled(log_, 3)) log_line(log_, 3, format_printf("Build flags: %s", build_flags.c_str()));
  // Either a device compiler text or the program creation setting is enough to set the flag.
  const uint32_t graph_flags =
      (!settings.device_compiler_text.empty() || settings.program_creation_flag) ? 1u : 0u;
  // Nothing else is read of the model: its nodes go before the device compiles and prepares the
  // graph, the largest part of the compile.
  const std::string name = m->name();
  // The name was copied first because `m` is null from here on. This gives up only this function's
  // reference, so the nodes are freed now only if the caller kept none.
  m.reset();
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Creating graph.");
  // The serialized model is moved in, so this function does not hold on to its copy of the
  // weights.
  ze_graph_handle_t handle = wrapper_->graph_create_from_model(std::move(model), build_flags, graph_flags);
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Graph made.");
  network_metadata metadata;
  // No graph object owns the handle yet, so a failure to read the metadata has to destroy it here
  // before the error goes on.
  try {
    metadata = read_network_metadata(*wrapper_, handle);
  } catch (...) {
    wrapper_->graph_destroy_handle(handle);
    throw;
  }
  // The name is taken from the model, replacing whatever the metadata read from the handle had
  // there.
  metadata.name = name;
  // The graph gets an empty blob: the driver has the compiled bytes, and an export asks it for
  // them.
  auto graph = std::make_shared<driver_compiled_graph>(wrapper_, state_, handle, std::move(metadata),
                                                       settings.graph, compiled_blob_bytes());
  // `self` is a weak pointer, so the graph does not keep itself alive. It can be set only once
  // make_shared has returned, thus after any initialization in the constructor.
  graph->self = graph;
  return graph;
}

std::shared_ptr<compiled_graph_base> driver_compiler_adapter::parse(compiled_blob_bytes blob,
                                                                    const compile_settings& settings) {
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Importing.");
  // The handle is created from the bytes where they lie, and `blob` holds them until it moves into
  // the graph below.
  ze_graph_handle_t handle = wrapper_->graph_create_from_native(blob.data(), blob.size());
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Imported.");
  network_metadata metadata;
  try {
    // As in compile, the handle has no owner until the graph is made, so an error here destroys it
    // first.
    metadata = read_network_metadata(*wrapper_, handle);
  } catch (...) {
    wrapper_->graph_destroy_handle(handle);
    throw;
  }
  // The graph takes over the blob and, depending on the settings and the driver, releases it once
  // it is initialized.
  auto graph = std::make_shared<driver_compiled_graph>(wrapper_, state_, handle, std::move(metadata),
                                                       settings.graph, std::move(blob));
  graph->self = graph;
  return graph;
}

std::map<std::string, std::string> driver_compiler_adapter::query(const std::shared_ptr<graph::model>& m,
                                                                  const compile_settings& settings) {
  INFERIUM_CHECK(m != nullptr, "No model to query");
  if (logger_enabled(log_, 2)) {
    log_line(log_, 2,
             format_printf("Highest supported operation set: %u", properties_.maxOVOpsetVersionSupported));
  }
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Serializing.");
  serialized_model model =
      serialize_model_blob(m, compiler_version(), properties_.maxOVOpsetVersionSupported);
  // Unlike compile, this leaves out the text on the model's inputs and outputs and passes the
  // configuration alone.
  const std::string build_flags = compiler_config_text(
      settings.graph.option_text, settings.compiler_parameters, settings.keys, compiler_version());
  if (logger_enabled(log_, 3)) log_line(log_, 3, format_printf("Build flags: %s", build_flags.c_str()));
  const auto layers = wrapper_->query_supported_layers(std::move(model), build_flags);
  std::map<std::string, std::string> result;
  // The map keeps one entry per name, so a layer reported twice counts once in the number logged
  // below.
  for (const auto& layer : layers) result.emplace(layer, device_plugin_name);
  if (logger_enabled(log_, 2)) log_line(log_, 2, format_printf("Supported layers: %zu", result.size()));
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Queried.");
  return result;
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<compiler_object> compiler_from_library(std::shared_ptr<void> library) {
  auto make = reinterpret_cast<compiler_creation_function>(
      host::shared_library_symbol(library, compiler_creation_entry));
  std::shared_ptr<compiler_object> compiler;
  // The library's function hands its object back through the pointer. If it leaves the pointer
  // null, the check below turns that into an error, so callers get a usable object or an
  // exception.
  make(&compiler);
  if (compiler == nullptr) INFERIUM_THROW("The compiler library made no compiler object");
  return compiler;
}

compiler_pair load_compiler_library(const std::string& path) {
  compiler_pair pair;
  // The pair carries the library along with the compiler object, because the object's code lives
  // in that library and must stay loaded while it is used.
  pair.library = host::load_shared_library_utf8(path.c_str());
  pair.compiler = compiler_from_library(pair.library);
  return pair;
}

plugin_compiler_adapter::plugin_compiler_adapter(std::shared_ptr<level_zero_device_state> state,
                                                 std::string library_path)
    : state_(std::move(state)), log_(logger_init(adapter_logger_name, default_logger().level)) {
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Creating the adapter of the plugin compiler");
  if (logger_enabled(log_, 2)) log_line(log_, 2, "Loading the compiler library");
  // Without a given path the library is looked for under its base name in the module's own
  // directory.
  const std::string path = library_path.empty()
                               ? host::make_library_path(host::module_directory(), compiler_library_base_name)
                               : library_path;
  // The compiler is loaded whether or not there is a device, and a failure ends the construction
  // before a wrapper is made.
  compiler_ = load_compiler_library(path);
  // A null state is allowed: the wrapper then stays null, and the graphs made here can be exported
  // but not run.
  if (state_ != nullptr) {
    const uint32_t version = state_->graph_extension->version;
    if (logger_enabled(log_, 2))
      log_line(log_, 2, "Compiled graphs are created on the device through the graph extension");
    wrapper_ = std::make_shared<graph_extension_wrapper>(state_);
    if (logger_enabled(log_, 2)) {
      log_line(
          log_, 2,
          format_printf("Graph extension version %u.%u", version_major(version), version_minor(version)));
    }
  }
}

std::shared_ptr<compiled_graph_base> plugin_compiler_adapter::make_graph(network_metadata metadata,
                                                                         compiled_blob_bytes blob,
                                                                         const compile_settings& settings) {
  // The handle stays null without a device, which plugin_compiled_graph takes as a compilation for
  // export only.
  ze_graph_handle_t handle = nullptr;
  if (wrapper_ != nullptr) handle = wrapper_->graph_create_from_native(blob.data(), blob.size());
  // The blob moves into the graph only now, after the handle was created from its bytes. The
  // compiler pair is copied, so the graph can still process profiling data when this adapter is
  // gone.
  auto graph = std::make_shared<plugin_compiled_graph>(wrapper_, compiler_, state_, handle,
                                                       std::move(metadata), std::move(blob), settings.graph);
  graph->self = graph;
  return graph;
}

std::shared_ptr<compiled_graph_base> plugin_compiler_adapter::compile(std::shared_ptr<graph::model> m,
                                                                      const compile_settings& settings) {
  INFERIUM_CHECK(m != nullptr, "No model to compile");
  check_no_string_ports(*m);
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Creating graph.");
  // The compiler object takes the model as it is, with no serialization here, and returns the
  // metadata and the blob together.
  compiled_network network = compiler_.compiler->compile(m, settings.graph.option_text);
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Graph made.");
  // Both parts are moved, so a large blob is not copied on its way into the graph.
  return make_graph(std::move(network.metadata), compiled_blob_bytes(std::move(network.blob)), settings);
}

std::shared_ptr<compiled_graph_base> plugin_compiler_adapter::parse(compiled_blob_bytes blob,
                                                                    const compile_settings& settings) {
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Importing.");
  // The compiler object reads the metadata from the blob itself, so this works without a device.
  // It has to come before the blob is moved into make_graph.
  network_metadata metadata = compiler_.compiler->parse(blob.data(), blob.size(), settings.graph.option_text);
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Imported.");
  return make_graph(std::move(metadata), std::move(blob), settings);
}

std::map<std::string, std::string> plugin_compiler_adapter::query(const std::shared_ptr<graph::model>& m,
                                                                  const compile_settings& settings) {
  // The compiler object's answer is returned unchanged; the device is not asked.
  return compiler_.compiler->query(m, settings.graph.option_text);
}

}  // namespace inferium::level_zero
