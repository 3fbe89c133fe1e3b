// Reading properties through the dispatcher, filtering a map down to what a device accepts, and
// listing the devices the dispatcher offers.

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/device_name_parsing.hpp"
#include "inferium/dispatcher/executor_access.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/dispatcher/property_values.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* hetero_list_refused = "Properties of a HETERO device list are read and set per device";
constexpr const char* multi_list_refused = "Properties of a MULTI device list are read and set per device";
constexpr const char* auto_list_refused = "Properties of an AUTO device list are read and set per device";
constexpr const char* batch_list_refused = "Properties of a BATCH device list are read and set per device";
constexpr const char* unknown_own_property_lead = "The dispatcher has no property '";
constexpr const char* unknown_own_property_tail = "'";

// The separator is part of the prefix, so "MULTI:A" matches while a bare "MULTI" does not and can
// still be asked for its own properties.
bool starts_with_list_of(const std::string& device_name, const char* virtual_name) {
  const std::string prefix = std::string(virtual_name) + device_list_separator;
  return device_name.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Property reads and writes name one device at a time, never a virtual device's list.
void refuse_virtual_device_list(const std::string& device_name) {
  INFERIUM_CHECK(!starts_with_list_of(device_name, virtual_hetero_name), hetero_list_refused);
  INFERIUM_CHECK(!starts_with_list_of(device_name, virtual_multi_name), multi_list_refused);
  INFERIUM_CHECK(!starts_with_list_of(device_name, virtual_auto_name), auto_list_refused);
  INFERIUM_CHECK(!starts_with_list_of(device_name, virtual_batch_name), batch_list_refused);
}

core::any_value plugin_dispatcher::get_property(const std::string& device_name, const std::string& name,
                                                const core::property_map& arguments) const {
  // Must run on the raw name: the parse would move the list into the properties and leave a bare
  // virtual name that no longer shows it.
  refuse_virtual_device_list(device_name);
  parsed_device_name parsed = parse_device_name_with_config(device_name, arguments, false);
  // An empty device name addresses the dispatcher itself, and the arguments are then ignored.
  if (parsed.name.empty()) return own_property(name);
  // Answered from the dispatcher's cache settings for this device instead of by the plugin's own
  // property call. The empty map means that a directory passed in the arguments does not influence
  // the answer.
  if (name == cache_dir_key) {
    const plugin_handle plugin = get_or_create_plugin(parsed.name);
    core::property_map none;
    return core::any_value(resolve_cache_config(plugin, none).directory);
  }
  return get_or_create_plugin(parsed.name).get_property(name, parsed.properties);
}

core::any_value plugin_dispatcher::own_property(const std::string& name) const {
  if (name == executor_switch_key) {
    // Converted so that the caller gets a bool whatever form the executor manager keeps the value
    // in.
    return core::make_any_value(static_cast<bool>(core::any_as_bool(executor_manager_get_property(name))));
  }
  if (name == cache_dir_key) {
    std::string directory;
    {
      // Held just for the copy, as other threads may change the settings; the result is built
      // after the release.
      std::lock_guard<std::mutex> lock(settings_.mutex);
      directory = settings_.global_cache.directory;
    }
    return core::any_value(std::move(directory));
  }
  // memory_mapping() locks settings_.mutex itself. The mutex is not recursive, so this call must
  // stay outside any scope that already holds it.
  if (name == memory_mapping_key) return core::make_any_value(memory_mapping());
  INFERIUM_THROW(unknown_own_property_lead, name, unknown_own_property_tail);
}

bool plugin_dispatcher::memory_mapping() const {
  std::lock_guard<std::mutex> lock(settings_.mutex);
  return settings_.memory_mapping;
}

core::property_map plugin_dispatcher::filter_properties_for_device(const std::string& device_name,
                                                                   const core::property_map& properties,
                                                                   bool keep_dispatcher_keys) const {
  // A virtual device is not asked what it accepts: its map passes through whole, apart from the
  // device list.
  if (is_meta_device_name(device_name)) {
    core::property_map copy = properties;
    copy.erase(device_priorities_key);
    return copy;
  }
  // Passing true keeps the grouping keys. With false, a plain device would lose them here, before
  // keep_dispatcher_keys could let them through. A suffix such as the "1" of "A.1" is now in the
  // map as well and survives only if the device lists its key.
  const parsed_device_name parsed = parse_device_name_with_config(device_name, properties, true);
  std::vector<std::string> names;
  if (keep_dispatcher_keys) {
    static const std::vector<std::string> dispatcher_keys = {cache_dir_key, executor_switch_key,
                                                             grouping_wait_time_key, grouping_permission_key};
    // Copied because the device's own names are appended below, while the static list has to stay
    // the same for later calls.
    names = dispatcher_keys;
  }
  for (const char* list_key : {supported_properties_key, internal_supported_properties_key}) {
    const core::any_value list = get_property(parsed.name, list_key, {});
    for (const core::property_name_entry& entry : core::any_as_property_name_list(list)) {
      // Names with another attribute value are left out, so their properties are filtered away
      // even though the device lists them.
      if (static_cast<std::uint32_t>(entry.attribute) == 1) names.push_back(entry.name);
    }
  }
  core::property_map result;
  for (const auto& [key, value] : parsed.properties) {
    for (const std::string& accepted : names) {
      if (key == accepted) {
        result.emplace(key, value);
        break;
      }
    }
  }
  return result;
}

// Returns a copy made under the lock, so callers can walk the names and call methods that take the
// same lock.
std::vector<std::string> plugin_dispatcher::registered_device_names() const {
  std::lock_guard<std::mutex> lock(global_lock());
  std::vector<std::string> names;
  names.reserve(device_map_.size());
  for (const auto& entry : device_map_) names.push_back(entry.first);
  return names;
}

// A device is hidden when another registered device names it among its alias members. If "B" lists
// "A" and "B", then "A" is hidden and "B" is not, because a device's own entry is skipped.
bool plugin_dispatcher::is_hidden_device(const std::string& device_name) const {
  std::lock_guard<std::mutex> lock(global_lock());
  for (const auto& [name, descriptor] : device_map_) {
    if (name == device_name) continue;
    auto members = descriptor.default_properties.find(alias_members_key);
    if (members == descriptor.default_properties.end()) continue;
    for (const std::string& member : core::any_as_string_list(members->second)) {
      if (member == device_name) return true;
    }
  }
  return false;
}

std::vector<std::string> plugin_dispatcher::available_devices() const {
  std::vector<std::string> result;
  // The global lock is not held over this loop: is_hidden_device takes it for each name and would
  // otherwise block on it.
  for (const std::string& name : registered_device_names()) {
    if (is_hidden_device(name)) continue;
    // An error from one device ends the whole listing, as nothing is caught here.
    const core::any_value answer = get_property(name, available_devices_key, {});
    const std::vector<std::string>& ids = core::any_as_string_list(answer);
    // A device reporting no ids is left out, one with a single id appears under its plain name,
    // and "A" with ids "0" and "1" gives "A.0" and "A.1", a form the name parser takes back.
    if (ids.size() == 1) {
      result.push_back(name);
    } else if (ids.size() > 1) {
      for (const std::string& id : ids) result.push_back(name + '.' + id);
    }
  }
  return result;
}

}  // namespace inferium::dispatcher
