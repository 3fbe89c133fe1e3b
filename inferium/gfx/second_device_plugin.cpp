/*
 * Compiles, imports and queries models for the GFX devices and answers property requests about
 * them. Construction enumerates the devices and gives each a configuration under its id; device
 * contexts are built together at the first call that needs one. Compiling clones the caller's
 * model, transforms the clone, detaches its constants and hands it over with a private
 * configuration, while importing reads a checked blob against a configuration made the same way.
 * The stored configurations and the default device id are shared state under config_mutex_:
 * readers copy what they need under a shared lock and work on the copy, and set_property writes
 * under the exclusive lock. The batch estimates build trial programs from copies of the model and
 * weigh their memory needs against the device.
 */
#include "inferium/gfx/second_device_plugin.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_set>
#include <sstream>

#include "inferium/compute/run_threads.hpp"
#include "inferium/core/device_name.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/dispatcher/supported_node_query.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/host/readers/shared_weights_block.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/host/files/checksum_trailer.hpp"
#include "inferium/host/libraries/build_version.hpp"
#include "inferium/gfx/batch_estimates.hpp"
#include "inferium/gfx/custom_op_descriptions.hpp"
#include "inferium/gfx/gfx_options.hpp"
#include "inferium/gfx/gfx_builders.hpp"
#include "inferium/gfx/program_builder.hpp"
#include "inferium/gfx/property_answers.hpp"
#include "inferium/gfx/second_compiled_model.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"
#include "inferium/transformations/steps/constant_folding_step.hpp"
#include "inferium/transformations/steps/simplification/graph_simplification_sweep.hpp"
#include "inferium/transformations/steps/model_reshape.hpp"

namespace inferium::gfx {

namespace {

const std::string device_id_key(keys::device_id);

std::string text_of(const core::any_value& value) { return core::any_as_string(value); }

// The map text of the engine keeps no white space inside values, so a value that went through
// it is compared with white space left out on both sides.
bool same_value_text(const std::string& a, const std::string& b) {
  auto squeeze = [](const std::string& t) {
    std::string out;
    for (char c : t) {
      // The cast matters because isspace is undefined for a negative char, which a byte above 127
      // is where char is signed.
      if (std::isspace(static_cast<unsigned char>(c)) == 0) out.push_back(c);
    }
    return out;
  };
  return squeeze(a) == squeeze(b);
}

// A held text must be a whole decimal number; other values must read as a signed 64-bit integer.
bool memory_limit_value(const core::any_value& value, std::int64_t& result) {
  if (value.is<std::string>()) {
    const std::string& text = core::any_as_string(value);
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover value from an
    // earlier call would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The end pointer catches trailing text: "12k" stops at the k, one character in front of the
    // end, and is refused. A number too large for 64 bits, such as 99999999999999999999, is caught
    // by errno instead.
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    result = parsed;
    return true;
  }
  try {
    result = value.as<std::int64_t>();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Contexts are not made here but in init_once, so constructing the plugin costs the enumeration
// and the configurations alone.
second_device_plugin::second_device_plugin() : default_device_id_(default_device_id_text) {
  set_device_name(dispatcher::graphics_device_name);
  register_all_primitive_implementations();
  devices_ = enumerate_gfx_devices(device_enumeration_request{});
  // Writes each device's id into its own configuration, so that devices_ and device_configs_ have
  // the same keys. The device id property is later answered from that stored value, and
  // get_device_property and both batch estimates rely on it.
  for (const auto& [id, device] : devices_) {
    device_config config = default_device_config();
    device_config_set_pair(config, device_id_key.c_str(), core::any_value(id));
    device_configs_.emplace(id, std::move(config));
  }
  plugin_properties_.emplace(build_version_key, core::any_value(host::get_build_version().build_text));
}

second_device_plugin::~second_device_plugin() = default;

// Builds the contexts of all devices at the first call; concurrent callers wait in call_once until
// the map is complete. The result is a copy of the map whose entries share the contexts, so
// callers may keep it without a lock.
context_map second_device_plugin::init_once() const {
  // std::call_once leaves the flag unset when the body throws, so the next call builds again.
  std::call_once(contexts_once_, [this] {
    for (const auto& [id, device] : devices_) {
      if (contexts_.count(id) != 0) continue;  // made by an earlier, failed build
      // The id goes after the dot because compile_model_with_context and import_on recover it by
      // splitting the context's name there.
      const std::string name = device_name() + "." + id;
      contexts_.emplace(id, make_second_plugin_context(name, std::vector<gfx_device_ptr>{device}));
    }
  });
  return contexts_;
}

// Throws for an id that was not enumerated. The first call with any id builds the contexts of all
// devices, not just the one asked for.
std::shared_ptr<second_plugin_context> second_device_plugin::get_device_context(const std::string& id) const {
  const context_map contexts = init_once();
  const auto found = contexts.find(id);
  INFERIUM_CHECK(found != contexts.end(), "The device ", id, " has no context");
  return found->second;
}

// Takes config_mutex_ itself, so it must not be called by a thread that already holds that lock.
// It returns a copy, since set_property may replace the stored text as soon as the lock is
// released.
std::string second_device_plugin::default_device_id() const {
  std::shared_lock lock(config_mutex_);
  return default_device_id_;
}

// The copy lets the caller add its own properties without touching the stored configuration. An
// unknown id makes at() throw std::out_of_range.
device_config second_device_plugin::device_config_for(const std::string& id) const {
  std::shared_lock lock(config_mutex_);
  return device_configs_.at(id);
}

// Falls back to the default device, which takes the lock through default_device_id(); code that
// holds config_mutex_ uses device_id_in_properties instead.
std::string second_device_plugin::device_id_from_properties(const core::property_map& properties) const {
  const auto found = properties.find(device_id_key);
  if (found != properties.end()) return text_of(found->second);
  return default_device_id();
}

// Reads the properties alone and takes no lock, which is why set_property can call it under its
// exclusive lock. An empty result means that no device was named.
std::string second_device_plugin::device_id_in_properties(const core::property_map& properties) {
  const auto found = properties.find(device_id_key);
  return found != properties.end() ? text_of(found->second) : std::string();
}

namespace {

// The prepared model's constants that still share their bytes with the caller's model take bytes
// of their own, so that the compiled model keeps no constant of the caller's and releasing the
// caller's model frees them: a view of the same bytes where they lie in memory that is held apart
// from the caller's constants (a mapped weights file, a shared weights block), else a copy. String
// constants stay shared.
void take_own_constants(graph::model& given, graph::model& prepared) {
  // Buffers are compared by the address of the buffer object. The walk over the caller's model
  // comes first because the second walk needs both sets complete before it changes anything.
  std::unordered_set<const host::aligned_buffer*> shared;
  std::unordered_set<const graph::node_base*> given_nodes;
  ops::for_each_node_in_bodies(given, [&](const graph::node_ptr& node) {
    given_nodes.insert(node.get());
    if (const auto* c = dynamic_cast<const graph::constant_node*>(node.get()); c != nullptr && c->buffer())
      shared.insert(c->buffer().get());
  });
  ops::for_each_node_in_bodies(prepared, [&](const graph::node_ptr& node) {
    auto* c = dynamic_cast<graph::constant_node*>(node.get());
    // A node of the caller's own is never changed.
    if (c == nullptr || given_nodes.count(c) != 0) return;
    // A reference to the node's own pointer: assigning to it below swaps the buffer of this
    // constant in place. Two prepared constants that shared one buffer of the caller's each get a
    // replacement of their own.
    std::shared_ptr<host::aligned_buffer>& buffer = c->buffer_for_visit();
    if (buffer == nullptr || shared.count(buffer.get()) == 0) return;
    // A string constant's buffer holds string objects, which its constant alone makes and destroys:
    // it stays shared (such constants are small).
    if (c->element_type() == core::element_type_string) return;
    // The new block points at the same bytes and keeps the holder alive, so no weights are copied.
    // Without a holder the bytes live and die with the caller's buffer, and only a copy can
    // outlast it.
    if (std::shared_ptr<const void> holder = buffer->memory_holder()) {
      buffer = std::make_shared<host::shared_weights_block>(buffer->data(), buffer->size(), std::move(holder),
                                                            buffer->maps_read_only_file());
      return;
    }
    auto own = std::make_shared<host::aligned_buffer>(buffer->size(), graph::constant_data_alignment);
    std::memcpy(own->data(), buffer->data(), buffer->size());
    buffer = std::move(own);
  });
}

}  // namespace

// Returns a transformed clone and leaves the graph of the caller's model as it was. The clone may
// still share constant buffers with the original; compile_on separates them afterwards.
std::shared_ptr<graph::model> second_device_plugin::prepare_model_copy(
    const std::shared_ptr<graph::model>& model, const device_config& config,
    const std::shared_ptr<second_plugin_context>& context) const {
  INFERIUM_CHECK(model != nullptr, "There is no model to compile");
  std::shared_ptr<graph::model> result = graph::model_clone(*model);
  INFERIUM_CHECK(result != nullptr, "The copy of the model is empty");
  second_plugin_transform_model(result, config, context);
  const auto& given = model->parameters();
  const auto& prepared = result->parameters();
  // The loop below pairs parameters by position, so a transformation that dropped or added one
  // would give names to the wrong port or read past the end.
  INFERIUM_CHECK(given.size() == prepared.size(),
                 "The device transformations changed the parameters: the model has ", given.size(),
                 ", the prepared model ", prepared.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Puts the caller's port names and given name back on the prepared parameters, so that inputs
    // are still found under the names the caller knows, whatever the transformations did to them.
    prepared[i]->output_port(0).set_names(given[i]->output_port(0).names());
    prepared[i]->set_given_name(given[i]->given_name());
  }
  return result;
}

// The common path of both compile entry points. The configuration is layered, later steps winning:
// the device's stored settings, the caller's properties, the device's facts, then the weights path
// from the model's attributes.
dispatcher::compiled_model_ptr second_device_plugin::compile_on(
    const dispatcher::model_ptr& model, const core::property_map& properties, const std::string& id,
    std::shared_ptr<second_plugin_context> context) {
  device_config config;
  {
    // The lock covers just the copy. Compilation can take long and runs without it, and a later
    // set_property does not reach a model already being compiled.
    std::shared_lock lock(config_mutex_);
    const auto found = device_configs_.find(id);
    INFERIUM_CHECK(found != device_configs_.end(), "The device ", id, " has no configuration");
    config = found->second;
  }
  device_config_set_user_properties(config, properties);
  device_config_take_device_info(config, context->device_info());
  // Must come before the next line, which dereferences the model; the similar check in
  // prepare_model_copy would be too late.
  INFERIUM_CHECK(model != nullptr, "There is no model to compile");
  copy_model_attribute_option(*model, config);
  std::shared_ptr<graph::model> prepared = prepare_model_copy(model, config, context);
  // Runs after the transformations, so constants that they carried over with the caller's buffers
  // are covered too.
  take_own_constants(*model, *prepared);
  // shared_from_this needs the plugin to be owned by a shared_ptr. The compiled model receives
  // this pointer as its plugin.
  auto self = std::static_pointer_cast<second_device_plugin>(shared_from_this());
  return make_second_compiled_model(prepared, std::move(self), std::move(context), config);
}

dispatcher::compiled_model_ptr second_device_plugin::compile_model(const dispatcher::model_ptr& model,
                                                                   const core::property_map& properties) {
  const std::string id = device_id_from_properties(properties);
  return compile_on(model, properties, id, get_device_context(id));
}

dispatcher::compiled_model_ptr second_device_plugin::compile_model_with_context(
    const dispatcher::model_ptr& model, const core::property_map& properties,
    const dispatcher::device_context_handle& handle) {
  std::shared_ptr<second_plugin_context> context = cast_to_second_plugin_context(handle);
  // The context decides the device here, and a device id in the properties does not redirect the
  // compilation. The id must be taken before the context is moved into the call below; a context
  // whose name ends in ".1" gives the id "1".
  const std::string id = core::split_device_name_at_dot(context->device_name()).suffix;
  return compile_on(model, properties, id, std::move(context));
}

// With no parameters the result is the default device's shared context; otherwise a context is
// made from the parameters and the map of existing ones.
dispatcher::device_context_handle second_device_plugin::create_context(const core::property_map& parameters) {
  if (!parameters.empty()) {
    return dispatcher::device_context_handle(make_second_plugin_context_from_map(init_once(), parameters),
                                             nullptr);
  }
  return dispatcher::device_context_handle(get_device_context(default_device_id()), nullptr);
}

dispatcher::device_context_handle second_device_plugin::get_default_context(
    const core::property_map& parameters) {
  return dispatcher::device_context_handle(get_device_context(device_id_from_properties(parameters)),
                                           nullptr);
}

// Restores a compiled model from a stream. The order is fixed: the configuration first, because it
// sets the thread count for reading, then the checked bytes, then the mode, and the model's own
// fields only once mode and weights path are accepted.
dispatcher::compiled_model_ptr second_device_plugin::import_on(
    std::istream& stream, const std::shared_ptr<second_plugin_context>& context,
    const core::property_map& properties) {
  const std::string id = core::split_device_name_at_dot(context->device_name()).suffix;
  core::property_map copy = properties;
  bool loaded = false;
  // The flag says how the blob was reached and is not a device option, so it is taken out before
  // the remaining properties are applied to the configuration.
  if (const auto found = copy.find(dispatcher::loaded_from_cache_key); found != copy.end()) {
    loaded = core::any_as_bool(found->second);
    copy.erase(found);
  }
  device_config config = device_config_for(id);
  device_config_set_user_properties(config, copy);
  device_config_take_device_info(config, context->device_info());
  // The whole blob is read and its checksum verified before any of its fields is looked at.
  // The memory of a large blob is given on the threads its runs take. A blob of the compiled-model
  // cache is read into memory of the model's own, never shown in the file's pages: a copy over
  // the cache folder or another program's clean-up may change or cut the file later.
  std::uint64_t covered = 0;
  // Sets `covered` to the number of bytes the checksum vouches for. The reader below is limited to
  // that length rather than to the buffer's full size.
  const std::shared_ptr<host::aligned_buffer> bytes = host::read_stream_rest_checked(
      stream, "compiled model", covered, gfx_run_thread_count(config, compute::hardware_thread_count()));
  const auto* data = static_cast<const std::uint8_t*>(bytes->data());
  host::memory_input_buffer memory(data, covered);
  std::istream checked(&memory);
  // The weights and packed weights are shown where they lie in the blob's memory.
  blob_reader reader(checked, data, covered, bytes, bytes->maps_read_only_file());
  // The mode is the first field of the blob, a 32-bit integer, and has to be consumed before the
  // reader is passed on, as the rest of the import continues from the position after it.
  const auto mode = reader.read_value<std::int32_t>();
  // A blob of another mode (or with damaged mode bytes) cannot be read by this configuration: it
  // is refused, not handed back as an empty model the caller would only trip over later.
  const auto configured = static_cast<std::int32_t>(device_config_get_two_state(config, options::blob_mode));
  if (mode != configured) {
    INFERIUM_THROW("The compiled model was exported in blob mode ", mode,
                   "; the device is configured for blob mode ", configured);
  }
  const std::string path = device_config_get_string(config, options::weights_path);
  // A blob of the weights-file mode is nothing without its weights: it is refused, as a blob of
  // another mode is, instead of handing back an empty model.
  if (mode == 0 && !weights_path_usable(path)) {
    INFERIUM_THROW(
        "The compiled model was exported in blob mode 0, whose weights lie in a file; the weights path \"",
        path, "\" cannot be read");
  }
  auto self = std::static_pointer_cast<second_device_plugin>(shared_from_this());
  return make_second_compiled_model_imported(reader, std::move(self), context, config, loaded);
}

dispatcher::compiled_model_ptr second_device_plugin::import_model_with_context(
    std::istream& stream, const dispatcher::device_context_handle& handle,
    const core::property_map& properties) {
  return import_on(stream, cast_to_second_plugin_context(handle), properties);
}

dispatcher::compiled_model_ptr second_device_plugin::import_model(std::istream& stream,
                                                                  const core::property_map& properties) {
  const dispatcher::device_context_handle handle(get_device_context(device_id_from_properties(properties)),
                                                 nullptr);
  return import_model_with_context(stream, handle, properties);
}

// Asks which nodes of the model this device could run, and maps the name of each one found to the
// full device name with its id. The caller's properties affect a local copy of the configuration,
// so a query leaves the plugin's settings unchanged.
dispatcher::query_result second_device_plugin::query_model(const dispatcher::model_ptr& model,
                                                           const core::property_map& properties) const {
  dispatcher::query_result result;
  const std::string id = device_id_from_properties(properties);
  const std::shared_ptr<second_plugin_context> context = get_device_context(id);
  device_config config = device_config_for(id);
  device_config_set_user_properties(config, properties);
  device_config_take_device_info(config, context->device_info());
  auto builder = std::make_shared<program_builder>(context->engine(), config);
  const float ratio = device_config_get_float(config, options::query_ratio);
  // The first callback prepares the model with the same transformations as a compilation, so
  // support is judged on the operations that would really be built; the second asks the builder
  // about a single node.
  const auto names = dispatcher::query_supported_node_names(
      model, [&](std::shared_ptr<graph::model>& m) { second_plugin_transform_model(m, config, context); },
      [&](const std::shared_ptr<graph::node_base>& node) { return builder->is_op_supported(node); }, ratio);
  for (const std::string& name : names) result.emplace(name, context->device_name());
  return result;
}

// Three routes, tried in order: a device index changes that device's settings and leaves the
// default device alone; a device id changes that device's settings and makes it the default; with
// neither, or with an empty id, the settings of all devices change.
void second_device_plugin::set_property(const core::property_map& properties) {
  std::unique_lock lock(config_mutex_);
  if (const auto found = properties.find(std::string(keys::device_index)); found != properties.end()) {
    const std::string id = text_of(found->second);
    core::property_map copy = properties;
    // The index only selects the target and is not an option of the configuration, so it is
    // removed from the copy before the rest is applied.
    copy.erase(std::string(keys::device_index));
    apply_properties_to_device_config(device_configs_.at(id), copy);
    return;
  }
  const std::string id = device_id_in_properties(properties);
  if (id.empty()) {
    for (auto& [device_id, config] : device_configs_) apply_properties_to_device_config(config, properties);
    return;
  }
  default_device_id_ = id;
  apply_properties_to_device_config(device_configs_.at(id), properties);
}

// Adds the runtime version of the current default device. The entry is built at each request
// instead of being stored with plugin_properties_, because set_property can change the default
// device.
void second_device_plugin::add_device_runtime_entry(core::property_map& map) const {
  const std::string id = default_device_id();
  const auto found = devices_.find(id);
  INFERIUM_CHECK(found != devices_.end(), "The default device ", id, " does not exist");
  map[std::string(keys::runtime_version)] = core::any_value(found->second->info().runtime_text);
}

// Answers in stages: lists that need no device, then the configuration text and compatibility,
// then facts about a device, and last the options stored in a device's configuration. Earlier
// stages take precedence over later ones.
core::any_value second_device_plugin::get_property(const std::string& name,
                                                   const core::property_map& arguments) const {
  if (name == keys::supported_properties) return core::make_any_value(supported_property_list());
  if (name == keys::internal_properties) return core::make_any_value(internal_property_list());
  if (name == keys::available_devices) {
    std::vector<std::string> ids;
    for (const auto& entry : devices_) ids.push_back(entry.first);
    return core::make_any_value(ids);
  }
  if (name == keys::caching_properties) return core::make_any_value(caching_property_list());
  if (name == keys::configuration_text || name == keys::compatibility) {
    core::property_map runtime;
    add_device_runtime_entry(runtime);
    if (name == keys::configuration_text) {
      core::property_map merged = plugin_properties_;
      // insert keeps an existing entry, so on an equal key the plugin's own property would win
      // over the runtime entry.
      for (const auto& entry : runtime) merged.insert(entry);
      return core::any_value(core::any_as_string(core::make_any_value(merged)));
    }
    // Compatibility without a configuration text to compare is answered with false, not with an
    // error.
    const auto given = arguments.find(std::string(keys::configuration_text));
    if (given == arguments.end()) return core::make_any_value(false);
    const core::property_map& map = core::any_as_property_map(given->second);
    for (const core::property_map* own :
         std::initializer_list<const core::property_map*>{&plugin_properties_, &runtime}) {
      // The comparison runs one way: each property of this plugin must be in the given map with
      // the same text, while extra entries in the given map are ignored. A build version or a
      // runtime version that differs is enough for false.
      for (const auto& [key, value] : *own) {
        const auto other = map.find(key);
        if (other == map.end() || !same_value_text(text_of(other->second), text_of(value))) {
          return core::make_any_value(false);
        }
      }
    }
    return core::make_any_value(true);
  }
  INFERIUM_CHECK(!devices_.empty(), "The device GFX has no devices to answer ", name, " for");
  // A true result means that the device answers the property; a false one sends the name on to the
  // stored configuration below.
  if (require_supported_property(name)) return get_device_property(name, arguments);
  // The id is worked out before the lock is taken, because device_id_from_properties may lock
  // config_mutex_ itself and a thread must not lock it twice.
  const std::string id = device_id_from_properties(arguments);
  std::shared_lock lock(config_mutex_);
  const auto found = device_configs_.find(id);
  INFERIUM_CHECK(found != device_configs_.end(), "The device ", id, " has no configuration");
  return found->second.get(name);
}

// Tries the device's information record first; an empty answer means that the record does not know
// the name, and the computed properties below are tried. A name that none of them handles throws.
core::any_value second_device_plugin::get_device_property(const std::string& name,
                                                          const core::property_map& arguments) const {
  // Goes back through get_property, which reads the id from the configuration that the arguments
  // select, or from the default device's when they name none.
  const std::string id = text_of(get_property(device_id_key, arguments));
  auto chosen = devices_.find(id);
  if (chosen == devices_.end()) chosen = devices_.begin();
  INFERIUM_CHECK(chosen != devices_.end(), "The device GFX has no devices");
  const device_info_record info = device_info_record_copy(chosen->second->info());
  if (core::any_value answer = device_info_property(name, info); !answer.is_empty()) return answer;
  if (name == keys::type_rates) {
    std::map<core::element_type, float> rates;
    for (core::element_type t :
         {core::element_type_f16, core::element_type_f32, core::element_type_i8, core::element_type_u8}) {
      rates[t] = chosen->second->element_type_figure(static_cast<std::int32_t>(t.code()));
    }
    return core::make_any_value(rates);
  }
  if (name == keys::optimal_batch) return core::make_any_value(optimal_batch_estimate(arguments));
  if (name == keys::batch_limit) return core::make_any_value(batch_limit_estimate(arguments));
  if (name == keys::memory_statistics)
    return make_size_map_value(get_device_context(id)->engine()->memory_statistics());
  if (name == keys::description) return core::any_value(device_description_text(info));
  INFERIUM_THROW("The device GFX does not answer the property ", name);
}

// Estimates the largest batch that fits in memory: the model is rebuilt at a trial batch, its
// constant and value bytes are measured, and batch_limit_from_needs sets them against the free
// memory and the concurrency. The answer is 1 when no model is given, when a parameter has a
// dynamic shape or when no dimension looks like a batch.
std::int32_t second_device_plugin::batch_limit_estimate(const core::property_map& arguments) const {
  const std::string id = text_of(get_property(device_id_key, arguments));
  const std::shared_ptr<second_plugin_context> context = init_once().at(id);
  const device_info_record info = context->device_info();
  const device_config config = device_config_for(id);
  // The stream count is the default number of concurrent requests; a concurrency argument replaces
  // it below.
  std::int32_t concurrency = device_config_get_int32(config, options::stream_count);
  const size_map stats = context->engine()->memory_statistics();
  const auto used_entry = stats.find(used_memory_entry);
  const std::uint64_t used = used_entry != stats.end() ? used_entry->second : 0;
  // Both sides are made signed before subtracting. With unsigned values, more memory in use than
  // the capacity would wrap round to a huge amount of free memory instead of going below zero.
  std::int64_t free = static_cast<std::int64_t>(info.memory_capacity()) - static_cast<std::int64_t>(used);
  const auto model_entry = arguments.find(std::string(keys::model));
  // Leaves before the other arguments are read, so an unreadable memory limit is reported only
  // when a model is given as well.
  if (model_entry == arguments.end()) return 1;
  if (const auto c = arguments.find(std::string(keys::concurrency)); c != arguments.end()) {
    concurrency =
        requested_concurrency(any_as_int32(c->second), static_cast<std::uint32_t>(info.parallel_units));
  }
  if (const auto limit = arguments.find(std::string(keys::memory_limit)); limit != arguments.end()) {
    std::int64_t value = 0;
    if (!memory_limit_value(limit->second, value)) {
      INFERIUM_THROW("The memory limit is not a signed 64-bit number of bytes");
    }
    free = limit_free_memory(free, value);
  }
  if (!any_holds_model_pointer(model_entry->second))
    INFERIUM_THROW("The model argument does not hold a model");
  const model_pointer model = any_as_model_pointer(model_entry->second);
  INFERIUM_CHECK(model != nullptr, "The model argument holds no model");
  // A is reshaped and built; B only tells which dimensions are batch-like.
  std::shared_ptr<graph::model> a = graph::model_clone(*model);
  // The steps run on the second clone alone, since they may rewrite the graph, while the program
  // whose memory is measured must come from an otherwise unchanged model.
  std::shared_ptr<graph::model> b = graph::model_clone(*a);
  transformations::step_sequence sequence;
  step_sequence_register_builtin_step(sequence);
  step_sequence_register_two_flag_step(sequence, true, false);
  transformations::run_step_sequence(sequence, b);
  std::set<std::pair<std::size_t, std::size_t>> marked;
  for (std::size_t i = 0; i < b->parameters().size(); ++i) {
    const core::partial_shape& shape = b->parameters()[i]->declared_shape();
    if (!core::partial_shape_is_static(shape)) return 1;
    const auto& dims = core::partial_shape_dimensions(shape);
    for (std::size_t j = 0; j < dims.size(); ++j) {
      // A symbol left on a dimension by the steps marks it as batch-like. For a first parameter of
      // shape [1, 3, 224, 224] with a symbol on its first dimension, the pair (0, 0) is recorded.
      if (core::dimension_symbol(dims[j]) != nullptr) marked.emplace(i, j);
    }
  }
  if (marked.empty()) return 1;
  transformations::position_shape_map shapes;
  // All parameters are listed, also those without a batch dimension, and then only the marked
  // dimensions are replaced. In the example above, [1, 3, 224, 224] becomes [analysed_batch, 3,
  // 224, 224].
  for (std::size_t i = 0; i < a->parameters().size(); ++i)
    shapes[i] = a->parameters()[i]->output_partial_shape(0);
  for (const auto& [i, j] : marked) {
    core::partial_shape_at_mutable(shapes[i], static_cast<std::int64_t>(j)) =
        core::dimension_from_length(analysed_batch);
  }
  transformations::model_reshape_by_position(*a, shapes);
  const device_context_binding binding(config, context);
  (void)binding;  // the host device needs no preparation of the reshaped copy
  const std::shared_ptr<program_builder> builder = make_program_builder(a, context->engine(), config, true);
  // The constants are passed on as the need that stays fixed and the values as the need measured
  // at the trial batch, which is why the two are kept apart.
  const std::int64_t fixed_need = builder->program()->constant_bytes();
  const std::int64_t batch_need = builder->program()->value_bytes();
  return batch_limit_from_needs(free, fixed_need, batch_need, concurrency);
}

// Combines two figures: how often the model's data fits the architecture's memory, and the batch
// limit of the same device. Without a model the answer is 1; a null model is refused by
// prepare_model_copy.
std::int32_t second_device_plugin::optimal_batch_estimate(const core::property_map& arguments) const {
  const std::string id = text_of(get_property(device_id_key, arguments));
  const std::shared_ptr<second_plugin_context> context = init_once().at(id);
  const device_info_record info = context->device_info();
  const auto model_entry = arguments.find(std::string(keys::model));
  if (model_entry == arguments.end()) return 1;
  const model_pointer model = any_as_model_pointer(model_entry->second);
  const std::uint64_t memory =
      architecture_memory(info.version_major, info.version_minor, info.factor_a, info.factor_b);
  const device_config config = device_config_for(id);
  std::shared_ptr<graph::model> prepared = prepare_model_copy(model, config, context);
  // The footprint: how many times the model's data fits the architecture's memory. The program
  // is released before the batch limit builds its own.
  std::int64_t bytes = 0;
  {
    program_builder builder(prepared, context->engine(), config, true);
    bytes = builder.program()->constant_bytes() + std::max<std::int64_t>(builder.program()->value_bytes(), 0);
  }
  // Guards the division: a program that reports no bytes gets the fixed no-result value. The
  // footprint is a ratio, so twice the bytes give half the footprint.
  const float footprint = bytes > 0
                              ? static_cast<float>(memory) * footprint_parameter / static_cast<float>(bytes)
                              : footprint_no_result;
  // The inner request carries the caller's device, so the limit is that device's.
  core::property_map inner{{std::string(keys::concurrency), core::make_any_value(optimal_batch_concurrency)},
                           {std::string(keys::model), make_model_pointer_value(model)},
                           {device_id_key, core::any_value(id)}};
  const auto limit = any_as_int32(get_device_property(std::string(keys::batch_limit), inner));
  // The limit is raised to at least 0 before the cast, because a limit of -1 would turn into
  // 4294967295 as an unsigned number and count as an enormous batch.
  return static_cast<std::int32_t>(
      optimal_batch_from(footprint, static_cast<std::uint32_t>(std::max(limit, 0))));
}

// Applies the properties and, when they name a description file, loads that file at once. The
// loaded map is local and dropped afterwards, so the load serves to bring up its errors here, when
// the property is set.
void apply_properties_to_device_config(device_config& config, const core::property_map& properties) {
  device_config_set_user_properties(config, properties);
  const auto found = properties.find(options::description_file);
  if (found != properties.end()) {
    const std::string path = text_of(found->second);
    description_map checked;
    load_description_xml(path, checked, path.empty());
  }
}

// Changes the model behind the reference, so callers pass a copy they may alter. The context only
// supplies a name for the step sequence and may be null; the configuration is not used.
void second_plugin_transform_model(std::shared_ptr<graph::model>& model, const device_config&,
                                   const std::shared_ptr<second_plugin_context>& context) {
  INFERIUM_CHECK(model != nullptr, "There is no model to prepare for the device");
  // What the host can compute once becomes constant data of the program, and operations that
  // change nothing are dropped, so the device runs only the work that depends on the inputs.
  transformations::step_sequence pipeline(context != nullptr ? context->device_name() + " device preparation"
                                                             : std::string("device preparation"));
  transformations::register_step<transformations::constant_folding_step>(pipeline);
  transformations::register_step<transformations::graph_simplification_sweep>(pipeline, false);
  transformations::run_step_sequence(pipeline, model);
  // Checks the graph after the steps have replaced and removed nodes, before anything is built
  // from it.
  model->validate();
}

// Applies to one of the two blob modes only. A weights path among the model's attributes
// overwrites the configured one, even one from the caller's properties, since compile_on calls
// this after applying them; without the attribute the configured path stays.
void copy_model_attribute_option(const graph::model& model, device_config& config) {
  if (device_config_get_two_state(config, options::blob_mode) != two_state_option::first) return;
  const auto found = model.attributes().find(weights_path_attribute);
  if (found == model.attributes().end()) return;
  device_config_set_pair(config, options::weights_path, found->second);
}

// The cast gives null for a context of another type, and the check turns that into an error, so
// callers can use the result without testing it.
std::shared_ptr<second_plugin_context> cast_to_second_plugin_context(
    const dispatcher::device_context_handle& handle) {
  auto context = dynamic_cast_context_handle(handle);
  INFERIUM_CHECK(context != nullptr, "The context does not belong to the device GFX");
  return context;
}

}  // namespace inferium::gfx
