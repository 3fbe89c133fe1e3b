/*
 * Collects the arguments for the plugin's reads first, then asks the plugin which properties
 * matter for caching, and finally builds the result from the caller's values and the plugin's. The
 * arguments must be complete before the list is read, since the list and the values may depend on
 * them.
 */
#include "inferium/dispatcher/cache_key_config.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/core/value_text.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/dispatcher/property_values.hpp"

namespace inferium::dispatcher {

namespace {
constexpr const char* no_caching_properties_lead = "The plugin of the device '";
constexpr const char* no_caching_properties_tail =
    "' names no caching-relevant property, so its compiled models cannot be cached";
}  // namespace

core::property_map build_cache_key_config(const plugin_dispatcher*, const plugin_handle& plugin,
                                          const core::property_map& properties) {
  core::property_map arguments;
  auto priorities = properties.find(device_priorities_key);
  // Priorities and device id are passed on as text, whatever type the caller used.
  if (priorities != properties.end())
    arguments.emplace(device_priorities_key, core::any_value(core::any_as_string(priorities->second)));
  const bool supports_id =
      property_name_list_contains(plugin_property_name_list(plugin, supported_properties_key), device_id_key);
  auto id = properties.find(device_id_key);
  if (id != properties.end()) {
    arguments[device_id_key] = core::any_value(core::any_as_string(id->second));
  } else if (supports_id) {
    arguments[device_id_key] = core::any_value(core::any_as_string(plugin.get_property(device_id_key, {})));
  }

  const std::vector<core::property_name_entry> names =
      core::any_as_property_name_list(plugin.get_property(caching_properties_key, arguments));
  // With no names the result would be empty for every compile, and different settings could not be
  // told apart.
  INFERIUM_CHECK(!names.empty(), no_caching_properties_lead, plugin.device_name(),
                 no_caching_properties_tail);

  core::property_map result;
  // If the plugin names A and B and the caller gives B=2 and C=3, the result holds the plugin's A
  // and B=2; C is left out.
  for (const core::property_name_entry& entry : names) {
    auto given = properties.find(entry.name);
    if (given != properties.end()) {
      result[entry.name] = given->second;
    } else {
      result[entry.name] = plugin.get_property(entry.name, arguments);
    }
  }
  return result;
}

}  // namespace inferium::dispatcher
