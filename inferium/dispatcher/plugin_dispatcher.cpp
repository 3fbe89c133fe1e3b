/*
 * Keeps the registered device descriptions, turns one into a configured plugin when its device is
 * first asked for, and hands model reading to the readers with a snapshot of the extensions.
 * Registration fills device_map_; get_or_create_plugin reads an entry, builds and configures the
 * plugin, then lists it in created_plugins_ along with its extensions. The global lock, which is
 * the mutex stored under the empty device name, guards these tables, and a mutex per device
 * serialises creation. Where both are needed, the device mutex comes first. Neither is recursive,
 * so code holding the global lock must not call a method that takes it.
 */
#include "inferium/dispatcher/plugin_dispatcher.hpp"

#include "inferium/core/device_name.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/device_name_parsing.hpp"
#include "inferium/dispatcher/executor_access.hpp"
#include "inferium/dispatcher/model_reading.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/dispatcher/property_values.hpp"
#include "inferium/host/libraries/shared_library.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* dotted_builtin_name = "A linked-in plugin's device name must not contain '.'";
constexpr const char* legacy_name_unregistered =
    "The old accelerator device name is no longer served: no plugin is registered for its successor";
constexpr const char* unregistered_lead = "No plugin is registered for the device '";
constexpr const char* unregistered_tail = "'";
constexpr const char* library_name_mismatch_a = "The plugin library '";
constexpr const char* library_name_mismatch_b = "' serves another device than the requested '";
constexpr const char* library_name_mismatch_c = "'";
constexpr const char* alias_without_internal_a = "The alias device '";
constexpr const char* alias_without_internal_b =
    "' lists itself in its device order but names no real plugin";

std::string wide_path_text(const host::wide_string& path) { return host::wide_to_utf8(path); }

}  // namespace

// The values stay text: an entry "1" arrives as the string "1", and whoever reads the property
// converts it.
core::property_map property_map_from_text_map(const std::map<std::string, std::string>& texts) {
  core::property_map result;
  for (const auto& [key, text] : texts) result.emplace(key, core::any_value(text));
  return result;
}

plugin_dispatcher::plugin_dispatcher() {
  {
    std::lock_guard<std::mutex> lock(lock_table_mutex_);
    // The empty name is the key of the global lock. It has to exist before anything calls
    // global_lock(), because the lookup there throws for a missing key.
    device_mutexes_.try_emplace(std::string());
  }
  executor_manager_ = acquire_executor_manager();
}

// Members go in reverse order of declaration, so the plugins in created_plugins_, declared first,
// are released last.
plugin_dispatcher::~plugin_dispatcher() = default;

model_ptr plugin_dispatcher::read_model(const std::string& model_path,
                                        const std::string& weights_path) const {
  // extensions() returns a copy made under the global lock, so the lock is free again while the
  // model is being read.
  return load_model_from_file(model_path, weights_path, extensions(), memory_mapping());
}

model_ptr plugin_dispatcher::read_model_from_memory(const std::string& model_text,
                                                    const core::tensor_handle& weights, bool) const {
  return load_model_from_text(model_text, weights, extensions());
}

model_ptr plugin_dispatcher::read_model_from_buffers(
    const std::shared_ptr<host::aligned_buffer>& model_buffer,
    const std::shared_ptr<host::aligned_buffer>& weights_buffer) const {
  return load_model_from_buffers(model_buffer, weights_buffer, extensions());
}

void plugin_dispatcher::add_device_mutex(const std::string& device_name) {
  std::lock_guard<std::mutex> lock(lock_table_mutex_);
  // A name that already has a mutex keeps it, so a repeated registration cannot replace a mutex
  // that a thread is holding.
  device_mutexes_.try_emplace(device_name);
}

// The table mutex covers just the lookup, not the use of the result. The returned reference
// outlives that hold because an unordered_map does not move its elements when it grows. A name
// without a mutex raises std::out_of_range.
std::mutex& plugin_dispatcher::device_mutex_for(const std::string& device_name) const {
  std::lock_guard<std::mutex> lock(lock_table_mutex_);
  return device_mutexes_.at(device_name);
}

void plugin_dispatcher::register_builtin_plugins() {
  // Held over the whole loop, since register_plugin_descriptor expects its caller to own the
  // global lock.
  std::lock_guard<std::mutex> lock(global_lock());
  for (const auto& [name, entry] : static_plugin_registry()) {
    // A dot separates a device name from its id, as in "NAME.0", so a dotted plugin name would be
    // taken for an id entry of another device.
    if (name.find('.') != std::string::npos) INFERIUM_THROW(dotted_builtin_name);
    // An earlier registration of the same name wins; this is how an entry of the plugins file
    // takes the place of a linked-in plugin.
    if (device_map_.count(name) != 0) continue;
    plugin_descriptor descriptor(entry.plugin_factory, property_map_from_text_map(entry.default_properties),
                                 entry.extension_factory);
    register_plugin_descriptor(name, descriptor);
  }
}

// Creation runs in stages: look the name up, build the plugin under its device mutex, configure
// it, load its extensions, and list it at the very end. If a stage throws, nothing has been listed
// and the next call starts afresh.
plugin_handle plugin_dispatcher::get_or_create_plugin(const std::string& requested) const {
  std::string name = requested;
  const bool legacy = name == legacy_device_name;
  if (legacy) name = legacy_device_target;
  if (!name.empty() && name.front() == device_name_prefix) name.erase(0, 1);

  {
    // This hold ends before the device mutex is taken. Keeping it would reverse the lock order
    // used below, where the global lock is taken under the device mutex, and two threads could
    // then block each other.
    std::lock_guard<std::mutex> lock(global_lock());
    if (device_map_.count(name) == 0) {
      if (legacy) INFERIUM_THROW(legacy_name_unregistered);
      INFERIUM_THROW(unregistered_lead, name, unregistered_tail);
    }
  }

  // Held until return, so a second caller for the same device waits here and then finds the
  // finished plugin, while other devices can be created at the same time.
  std::lock_guard<std::mutex> device_lock(device_mutex_for(name));
  plugin_descriptor descriptor;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(global_lock());
    auto created = created_plugins_.find(name);
    if (created != created_plugins_.end()) return created->second;
    descriptor = device_map_.at(name);
    // Read under the same hold as the descriptor, so the number tells exactly which settings the
    // descriptor already contains.
    generation = property_generation_;
  }

  plugin_handle handle;
  if (descriptor.plugin_factory != nullptr) {
    std::shared_ptr<plugin_interface> plugin;
    descriptor.plugin_factory(plugin);
    // A linked-in plugin has no library to keep loaded, hence the null owner.
    handle = plugin_handle(std::move(plugin), nullptr);
  } else {
    host::shared_library_handle library = host::load_shared_library(descriptor.library_path.c_str());
    auto entry =
        reinterpret_cast<plugin_entry_function>(host::shared_library_symbol(library, plugin_entry_point));
    std::shared_ptr<plugin_interface> plugin;
    entry(plugin);
    // The handle shares ownership of the library, which keeps the plugin's code loaded after the
    // local variable is gone.
    handle = plugin_handle(std::move(plugin), library);
    const std::string& own_name = handle.device_name();
    // The library's own name has to occur somewhere in the requested one: a library calling itself
    // "AB" may serve "AB" or "ABX", but not "A". An empty name or a meta device name passes
    // unchecked.
    INFERIUM_CHECK(
        own_name.empty() || is_meta_device_name(own_name) || name.find(own_name) != std::string::npos,
        library_name_mismatch_a, wide_path_text(descriptor.library_path), library_name_mismatch_b, name,
        library_name_mismatch_c);
  }

  // Comes after the check above, which needs the name the plugin brought along, and before
  // configure, which looks up the device's cache settings by the handle's name.
  handle.set_device_name(name);
  // Raises the standard bad-weak-pointer error when no shared owner holds the dispatcher.
  handle.set_dispatcher(std::const_pointer_cast<plugin_dispatcher>(shared_from_this()));

  // Gives the new plugin the defaults and the cache directory that apply now. Runs again when a
  // property setting lands while the plugin is being created: such a setting changes only the
  // descriptions, since the plugin is not yet listed among the created ones.
  const auto configure = [&](plugin_descriptor current) {
    // The description is taken by value, so the edits to its defaults below reach neither
    // device_map_ nor the outer descriptor.
    if (current.plugin_factory == &make_forwarding_plugin) {
      configure_forwarding_plugin(handle, name, current.default_properties);
    }
    if (plugin_supports_cache_dir(handle)) {
      core::property_map none;
      // The empty map makes the lookup skip any directory given by a caller and use the device's
      // stored setting or, failing that, the global one.
      const cache_config config = resolve_cache_config(handle, none);
      if (config.manager) current.default_properties[cache_dir_key] = core::any_value(config.directory);
    } else {
      // A plugin that does not list the key is not handed it from its own description.
      current.default_properties.erase(cache_dir_key);
    }
    apply_device_id_defaults(handle, name, current);
  };
  configure(descriptor);

  // Libraries are loaded before the global lock is taken: loading runs the libraries' own
  // start-up code, which must not wait on the dispatcher.
  extension_list loaded;
  // A linked-in plugin without an extension factory has an empty library path too, so neither
  // branch runs for it.
  if (descriptor.extension_factory != nullptr) {
    descriptor.extension_factory(loaded);
  } else if (!descriptor.library_path.empty()) {
    // The plugin's own library may also carry extensions; one without the entry point has none.
    loaded = load_extensions_if_present(wide_path_text(descriptor.library_path));
  }
  for (const host::wide_string& path : descriptor.extension_paths) {
    extension_list listed = load_extensions_from_library(wide_path_text(path));
    loaded.insert(loaded.end(), listed.begin(), listed.end());
  }

  // The plugin is listed under the same lock hold that finds no setting missed since the
  // descriptor was read; a later setting finds the plugin listed and is pushed to it.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(global_lock());
      // For example, the descriptor was read at generation 4 and a setting raises it to 5 during
      // loading. The numbers differ, so the new descriptor is read and configured; the next pass
      // compares 5 with 5 and lists the plugin.
      if (generation == property_generation_) {
        // Done in the pass that succeeds, so repeated passes do not add the same extensions twice.
        add_extensions(loaded);
        return created_plugins_.emplace(name, handle).first->second;
      }
      descriptor = device_map_.at(name);
      generation = property_generation_;
    }
    // Runs outside the lock because configuring takes the global lock itself, through
    // device_descriptors(), and would otherwise block forever.
    configure(descriptor);
  }
}

// Passes on just the member, alias priority and device priority entries. An alias that lists
// itself would forward to itself, so its own name is replaced by the internal name: for alias "A"
// with internal name "A_real", the order "A, B" becomes "A_real, B".
void plugin_dispatcher::configure_forwarding_plugin(const plugin_handle& plugin,
                                                    const std::string& device_name,
                                                    const core::property_map& defaults) const {
  core::property_map forwarded;
  for (const char* key : {alias_members_key, alias_priorities_key}) {
    auto found = defaults.find(key);
    if (found != defaults.end()) forwarded.emplace(key, found->second);
  }
  auto order = defaults.find(device_priorities_key);
  if (order != defaults.end()) {
    std::vector<std::string> devices = core::any_as_string_list(order->second);
    for (std::string& device : devices) {
      if (device != device_name) continue;
      auto internal = defaults.find(internal_name_key);
      if (internal == defaults.end())
        INFERIUM_THROW(alias_without_internal_a, device_name, alias_without_internal_b);
      device = core::any_as_string(internal->second);
    }
    forwarded[device_priorities_key] = core::make_any_value(std::move(devices));
  }
  plugin.set_property(forwarded);
  (void)core::any_as_string_list(plugin.get_property(available_devices_key, {}));
}

bool plugin_dispatcher::is_alias_device(const std::string& device_name) const {
  const std::string name = parse_device_name_with_config(device_name, {}, false).name;
  std::lock_guard<std::mutex> lock(global_lock());
  auto found = device_map_.find(name);
  // An alias is recognised by its factory, not by its name.
  return found != device_map_.end() && found->second.plugin_factory == &make_forwarding_plugin;
}

bool plugin_dispatcher::plugin_supports_cache_dir(const plugin_handle& plugin) const {
  return property_name_list_contains(plugin_property_name_list(plugin, supported_properties_key),
                                     cache_dir_key);
}

// Looks in three places, the first hit winning: the caller's properties, the setting stored for
// this device, the global setting.
cache_config plugin_dispatcher::resolve_cache_config(const plugin_handle& plugin,
                                                     core::property_map& properties) const {
  auto given = properties.find(cache_dir_key);
  if (given != properties.end()) {
    cache_config config = blob_cache_config_from_directory(core::any_as_string(given->second));
    // A meta device keeps the key even when it does not list it as supported.
    if (!plugin_supports_cache_dir(plugin) && !is_meta_device_name(plugin.device_name()))
      properties.erase(given);
    return config;
  }
  std::lock_guard<std::mutex> lock(settings_.mutex);
  auto device = settings_.device_caches.find(plugin.device_name());
  if (device != settings_.device_caches.end()) return device->second;
  return settings_.global_cache;
}

void plugin_dispatcher::apply_device_id_defaults(const plugin_handle& plugin, const std::string& device_name,
                                                 const plugin_descriptor& descriptor) const {
  const char* index_key = plugin_lists_internal_property(this, plugin, internal_device_index_key)
                              ? internal_device_index_key
                              : device_id_key;
  // Works on a copy, so the global lock is not held while the plugin handles the settings.
  const std::map<std::string, plugin_descriptor> entries = device_descriptors();
  for (const auto& [entry_name, entry] : entries) {
    const core::device_name_parts parts = core::split_device_name_at_dot(entry_name);
    // Only entries of this very device ("NAME.ID"); a longer name that merely contains the
    // requested one belongs to another device.
    if (parts.base != device_name || parts.suffix.empty()) continue;
    core::property_map defaults = entry.default_properties;
    // For device "NAME", the entry "NAME.1" sends its defaults with the id "1", which tells the
    // plugin which unit they concern.
    defaults[index_key] = core::any_value(parts.suffix);
    plugin.set_property(defaults);
  }
  // Sent last and without an added id, after the entries for single ids.
  plugin.set_property(descriptor.default_properties);
}

// Takes no lock itself; the callers in this file hold the global lock. Attachments are followed
// one level deep, and duplicates are not filtered out.
void plugin_dispatcher::add_extensions(const extension_list& extensions) const {
  for (const extension_ptr& item : extensions) {
    extensions_.push_back(item);
    extension* object = item.get();
    auto* bound = dynamic_cast<library_bound_extension*>(object);
    // The attachments belong to the wrapped extension, so the cast below has to look at the inner
    // object rather than the wrapper.
    if (bound != nullptr) object = bound->inner().get();
    if (auto* with_attachments = dynamic_cast<extension_with_attachments*>(object)) {
      for (const extension_ptr& attached : with_attachments->attached_extensions()) {
        // Attachments of a library's extension run that library's code too: they keep it loaded.
        if (bound != nullptr) {
          extensions_.push_back(std::make_shared<library_bound_extension>(attached, bound->library()));
        } else {
          extensions_.push_back(attached);
        }
      }
    }
  }
}

void plugin_dispatcher::add_extensions_from_library(const host::wide_string& library_path,
                                                    bool required) const {
  if (library_path.empty()) return;
  const std::string path = wide_path_text(library_path);
  // Loaded before the lock is taken, so the library's start-up code does not run under it.
  extension_list loaded = required ? load_extensions_from_library(path) : load_extensions_if_present(path);
  std::lock_guard<std::mutex> lock(global_lock());
  add_extensions(loaded);
}

extension_list plugin_dispatcher::extensions() const {
  std::lock_guard<std::mutex> lock(global_lock());
  return extensions_;
}

std::map<std::string, plugin_descriptor> plugin_dispatcher::device_descriptors() const {
  std::lock_guard<std::mutex> lock(global_lock());
  return device_map_;
}

// The dispatcher has to be owned by a shared pointer, since creating a plugin calls
// shared_from_this(). The plugins file is read first so that its entries take precedence over
// linked-in plugins of the same name.
std::shared_ptr<plugin_dispatcher> create_plugin_dispatcher(const std::string& plugins_file_path) {
  auto dispatcher = std::make_shared<plugin_dispatcher>();
  if (!plugins_file_path.empty()) dispatcher->register_plugins_from_xml(plugins_file_path, false);
  dispatcher->register_builtin_plugins();
  return dispatcher;
}

}  // namespace inferium::dispatcher
