// Setting properties through the dispatcher: its own keys, device defaults for plugins created
// later, and the plugins that exist already.

#include <exception>

#include "inferium/core/device_name.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/device_name_parsing.hpp"
#include "inferium/dispatcher/executor_access.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/dispatcher/property_values.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* per_device_for_plain_device =
    "Per-device properties are only taken by a device that forwards to other devices";
constexpr const char* set_unregistered_lead = "Cannot set properties of the device '";
constexpr const char* set_unregistered_tail = "': no plugin is registered for it";

core::property_map executor_switch_map(const core::any_value& value) {
  core::property_map map;
  map.emplace(executor_switch_key, core::make_any_value(static_cast<bool>(core::any_as_bool(value))));
  return map;
}

}  // namespace

void plugin_dispatcher::set_property(const std::string& device_name, const core::property_map& properties) {
  refuse_virtual_device_list(device_name);
  for (const auto& entry : properties) {
    if (entry.first.find(device_properties_key) != std::string::npos) {
      INFERIUM_CHECK(is_alias_device(device_name), per_device_for_plain_device);
    }
  }
  apply_properties_to_device(properties, device_name);
}

void plugin_dispatcher::apply_properties_to_device(const core::property_map& properties,
                                                   const std::string& device_name) {
  core::property_map copy = properties;
  if (copy.empty()) return;
  const core::device_name_parts parts = core::split_device_name_at_dot(device_name);

  std::vector<std::pair<std::string, plugin_handle>> plugins;
  {
    std::lock_guard<std::mutex> lock(global_lock());
    // Plugins still being created see this and take the new settings before they are listed.
    ++property_generation_;
    if (device_name.empty()) {
      apply_dispatcher_settings(copy);
    } else {
      auto cache = copy.find(cache_dir_key);
      if (cache != copy.end()) {
        set_device_cache_dir(core::any_as_string(cache->second), parts.base);
        copy.erase(cache);
      }
      auto executor = copy.find(executor_switch_key);
      if (executor != copy.end()) {
        executor_manager_set_property(executor_switch_map(executor->second));
        copy.erase(executor);
      }
      copy.erase(memory_mapping_key);
    }

    if (!copy.empty()) {
      if (device_map_.count(device_name) == 0) {
        auto base = device_map_.find(parts.base);
        if (base != device_map_.end()) {
          device_map_.emplace(
              device_name, plugin_descriptor(base->second.library_path, copy, base->second.extension_paths));
          add_device_mutex(device_name);
        }
      }
      bool matched = false;
      for (auto& [name, descriptor] : device_map_) {
        if (!device_name.empty() && name != device_name) continue;
        matched = true;
        for (const auto& [key, value] : copy) descriptor.default_properties[key] = value;
      }
      if (!matched && !device_name.empty())
        INFERIUM_THROW(set_unregistered_lead, device_name, set_unregistered_tail);
    }

    for (const auto& [name, handle] : created_plugins_) {
      if (device_name.empty() || name == parts.base) plugins.emplace_back(name, handle);
    }
  }

  // Every plugin is offered the properties even when one refuses them; the first refusal is
  // raised afterwards so that it is not lost.
  std::exception_ptr first_error;
  for (const auto& [name, handle] : plugins) {
    try {
      push_properties_to_plugin(name, handle, copy, parts.suffix);
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
  }
  if (first_error) std::rethrow_exception(first_error);
}

void plugin_dispatcher::apply_dispatcher_settings(core::property_map& properties) {
  auto cache = properties.find(cache_dir_key);
  if (cache != properties.end()) {
    const std::string directory = core::any_as_string(cache->second);
    std::lock_guard<std::mutex> lock(settings_.mutex);
    settings_.global_cache = blob_cache_config_from_directory(directory);
    for (auto& entry : settings_.device_caches) entry.second = blob_cache_config_from_directory(directory);
    properties.erase(cache);
  }
  auto executor = properties.find(executor_switch_key);
  if (executor != properties.end()) {
    executor_manager_set_property(executor_switch_map(executor->second));
    properties.erase(executor);
  }
  auto mapping = properties.find(memory_mapping_key);
  if (mapping != properties.end()) {
    const bool value = core::any_as_bool(mapping->second);
    std::lock_guard<std::mutex> lock(settings_.mutex);
    settings_.memory_mapping = value;
    properties.erase(mapping);
  }
}

void plugin_dispatcher::set_device_cache_dir(const std::string& directory,
                                             const std::string& base_device_name) {
  std::lock_guard<std::mutex> lock(settings_.mutex);
  settings_.device_caches[base_device_name] = blob_cache_config_from_directory(directory);
}

void plugin_dispatcher::push_properties_to_plugin(const std::string& name, const plugin_handle& plugin,
                                                  const core::property_map& properties,
                                                  const std::string& device_id) const {
  std::lock_guard<std::mutex> device_lock(device_mutex_for(name));
  core::property_map copy = properties;
  if (plugin_supports_cache_dir(plugin)) {
    core::property_map none;
    copy[cache_dir_key] = core::any_value(resolve_cache_config(plugin, none).directory);
  } else {
    copy.erase(cache_dir_key);
  }
  if (!device_id.empty()) {
    const char* key = plugin_lists_internal_property(this, plugin, internal_device_index_key)
                          ? internal_device_index_key
                          : device_id_key;
    copy[key] = core::any_value(device_id);
  }
  plugin.set_property(copy);
}

}  // namespace inferium::dispatcher
