#pragma once
// The plugin dispatcher: one per host. It keeps the map from device name to plugin description
// (linked-in plugins and those of a plugins file), creates each plugin on first use, resolves
// device names and per-device properties for every operation, reads and sets properties, and
// hands imports, contexts and model queries to the plugins.

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/blob_cache.hpp"
#include "inferium/dispatcher/extension.hpp"
#include "inferium/dispatcher/plugin_handle.hpp"
#include "inferium/host/executor/key_lock_table.hpp"
#include "inferium/host/files/aligned_buffer.hpp"
#include "inferium/host/files/utf_codec.hpp"

namespace inferium::dispatcher {

using extension_factory_function = void (*)(extension_list& extensions);

// What the dispatcher knows about one device name.
struct INFERIUM_API plugin_descriptor {
  plugin_descriptor() = default;
  // A plugin library with its defaults and extension libraries.
  plugin_descriptor(host::wide_string library, core::property_map defaults,
                    std::vector<host::wide_string> extensions)
      : library_path(std::move(library)),
        default_properties(std::move(defaults)),
        extension_paths(std::move(extensions)) {}
  // A linked-in plugin.
  plugin_descriptor(plugin_factory_function factory, core::property_map defaults,
                    extension_factory_function extensions_factory)
      : default_properties(std::move(defaults)),
        plugin_factory(factory),
        extension_factory(extensions_factory) {}

  host::wide_string library_path;
  core::property_map default_properties;
  std::vector<host::wide_string> extension_paths;
  plugin_factory_function plugin_factory = nullptr;
  extension_factory_function extension_factory = nullptr;
};

struct INFERIUM_API dispatcher_settings {
  std::mutex mutex;
  cache_config global_cache;
  std::map<std::string, cache_config> device_caches;
  bool memory_mapping = true;
};

// One entry of the linked-in plugin registry.
struct INFERIUM_API static_plugin_entry {
  plugin_factory_function plugin_factory = nullptr;
  extension_factory_function extension_factory = nullptr;
  std::map<std::string, std::string> default_properties;
};

// The linked-in plugins by device name (a copy of the registry built once, with the factories
// registered through register_linked_plugin_factory in place of the placeholders).
INFERIUM_API std::map<std::string, static_plugin_entry> static_plugin_registry();
// Makes `factory` the linked-in plugin of `device_name`. Plugins built above the dispatcher
// register themselves this way when the library is loaded.
INFERIUM_API void register_linked_plugin_factory(const std::string& device_name,
                                                 plugin_factory_function factory);

// Factory of the plugin that serves alias and fallback device names by forwarding to their
// member devices. Forwarding is not part of this build: its plugin refuses every operation.
INFERIUM_API void make_forwarding_plugin(std::shared_ptr<plugin_interface>& plugin);

// Each property map entry becomes a text value.
INFERIUM_API core::property_map property_map_from_text_map(const std::map<std::string, std::string>& texts);

class INFERIUM_API plugin_dispatcher : public std::enable_shared_from_this<plugin_dispatcher> {
 public:
  plugin_dispatcher();
  virtual ~plugin_dispatcher();
  plugin_dispatcher(const plugin_dispatcher&) = delete;
  plugin_dispatcher& operator=(const plugin_dispatcher&) = delete;

  // Reading models through the model readers, with the dispatcher's extensions; files are
  // mapped into memory when the memory-mapping switch is on.
  virtual model_ptr read_model(const std::string& model_path, const std::string& weights_path) const;
  // The last argument is not used; it keeps the operation's form.
  virtual model_ptr read_model_from_memory(const std::string& model_text, const core::tensor_handle& weights,
                                           bool unused) const;
  virtual model_ptr read_model_from_buffers(
      const std::shared_ptr<host::aligned_buffer>& model_buffer,
      const std::shared_ptr<host::aligned_buffer>& weights_buffer) const;

  // Compiling: a model file, model text with its weights, a model object for a device name, and
  // a model object for a device context. When a cache directory applies and the plugin supports
  // caching, a stored blob of the same key is imported instead, or the new compile is stored;
  // compiles of one key are serialised. The model-object compiles may be redirected to the
  // batching device first.
  virtual compiled_model_handle compile_model(const std::string& model_path, const std::string& device_name,
                                              const core::property_map& properties);
  virtual compiled_model_handle compile_model_from_text(const std::string& model_text,
                                                        const core::tensor_handle& weights,
                                                        const std::string& device_name,
                                                        const core::property_map& properties);
  virtual compiled_model_handle compile_loaded_model(const model_ptr& model, const std::string& device_name,
                                                     const core::property_map& properties);
  virtual compiled_model_handle compile_model_with_context(const model_ptr& model,
                                                           const device_context_handle& context,
                                                           const core::property_map& properties);

  // Properties: of a device, or of the dispatcher itself for an empty device name.
  virtual core::any_value get_property(const std::string& device_name, const std::string& name,
                                       const core::property_map& arguments) const;
  virtual void set_property(const std::string& device_name, const core::property_map& properties);
  // The entries of `properties` that the device accepts (plus the dispatcher's own keys when
  // `keep_dispatcher_keys` is set).
  virtual core::property_map filter_properties_for_device(const std::string& device_name,
                                                          const core::property_map& properties,
                                                          bool keep_dispatcher_keys) const;
  // Every device the dispatcher can offer: NAME, or NAME.ID for each id of a multi-id device.
  virtual std::vector<std::string> available_devices() const;

  // Forwarded to the device's plugin with the parsed properties.
  virtual device_context_handle create_context(const std::string& device_name,
                                               const core::property_map& properties);
  virtual device_context_handle get_default_context(const std::string& device_name);
  virtual compiled_model_handle import_model(std::istream& stream, const std::string& device_name,
                                             const core::property_map& properties);
  virtual compiled_model_handle import_model_with_context(std::istream& stream,
                                                          const device_context_handle& context,
                                                          const core::property_map& properties);
  virtual query_result query_model(const model_ptr& model, const std::string& device_name,
                                   const core::property_map& properties) const;
  virtual bool device_supports_caching(const std::string& device_name) const;

  // Registration.
  void register_builtin_plugins();
  // Reads a plugins file and enters each plugin of it.
  void register_plugins_from_xml(const std::string& plugins_file_path, bool absolute_only);
  // Enters one description under `device_name`, applying the alias and fallback keys (which are
  // removed from the description). The caller holds the global lock.
  void register_plugin_descriptor(const std::string& device_name, plugin_descriptor& descriptor);
  void add_device_mutex(const std::string& device_name);
  std::mutex& device_mutex_for(const std::string& device_name) const;

  // The plugin of a plain device name, created on first use.
  plugin_handle get_or_create_plugin(const std::string& device_name) const;
  bool is_alias_device(const std::string& device_name) const;
  // Whether a plain device name is registered.
  bool has_device(const std::string& device_name) const;
  host::key_lock_table& cache_key_locks() { return cache_key_locks_; }
  bool plugin_supports_cache_dir(const plugin_handle& plugin) const;
  // The cache configuration that applies to a plugin; a cache directory in `properties` wins
  // and is removed from them unless the plugin takes it.
  cache_config resolve_cache_config(const plugin_handle& plugin, core::property_map& properties) const;

  // Extensions.
  void add_extensions(const extension_list& extensions) const;
  // An empty path, or a library without the extension entry point when `required` is clear,
  // adds nothing.
  void add_extensions_from_library(const host::wide_string& library_path, bool required) const;
  extension_list extensions() const;

  // Snapshots for callers and tests.
  std::map<std::string, plugin_descriptor> device_descriptors() const;
  std::vector<std::string> registered_device_names() const;
  bool is_hidden_device(const std::string& device_name) const;
  core::any_value own_property(const std::string& name) const;
  bool memory_mapping() const;

 private:
  // Applies the defaults of the registered "name.id" entries (with the id) and then the
  // descriptor's own defaults to a new plugin.
  void apply_device_id_defaults(const plugin_handle& plugin, const std::string& device_name,
                                const plugin_descriptor& descriptor) const;
  void configure_forwarding_plugin(const plugin_handle& plugin, const std::string& device_name,
                                   const core::property_map& defaults) const;
  void apply_properties_to_device(const core::property_map& properties, const std::string& device_name);
  void apply_dispatcher_settings(core::property_map& properties);
  void set_device_cache_dir(const std::string& directory, const std::string& base_device_name);
  void push_properties_to_plugin(const std::string& name, const plugin_handle& plugin,
                                 const core::property_map& properties, const std::string& device_id) const;
  std::mutex& global_lock() const { return device_mutex_for(std::string()); }

  mutable std::map<std::string, plugin_handle> created_plugins_;
  mutable std::mutex lock_table_mutex_;
  mutable std::unordered_map<std::string, std::mutex> device_mutexes_;
  mutable dispatcher_settings settings_;
  host::key_lock_table cache_key_locks_;
  std::shared_ptr<host::executor_manager> executor_manager_;
  std::unordered_set<std::string> op_set_names_;
  mutable extension_list extensions_;
  std::map<std::string, plugin_descriptor> device_map_;
  // Counts property settings (under the global lock), so that a plugin being created can tell
  // whether one landed after it read its descriptor.
  std::uint64_t property_generation_ = 0;
};

// Check failure for a name that starts with a virtual device name and ':' (a device list).
INFERIUM_API void refuse_virtual_device_list(const std::string& device_name);

// A new dispatcher that has read the plugins file (when a path is given) and then registered
// the linked-in plugins.
INFERIUM_API std::shared_ptr<plugin_dispatcher> create_plugin_dispatcher(
    const std::string& plugins_file_path);

}  // namespace inferium::dispatcher
