/*
 * Decides whether a compile is redirected to the batching virtual device and rewrites the device
 * name and properties if so. A name that already holds the virtual device's name is split at its
 * separator; any other name must pass a chain of tests on registration, permission, device support
 * and mode. Both routes settle the plain device name and the strictness with which the model is
 * examined, and the model's ability then selects the rewritten form. A refusal returns the given
 * model, though the permission entry may already have been erased from the properties.
 */
#include "inferium/dispatcher/batching_rewrite.hpp"

#include "inferium/core/device_name.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/compile_keys.hpp"
#include "inferium/dispatcher/device_name_parsing.hpp"
#include "inferium/dispatcher/model_batch_checks.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/property_values.hpp"

namespace inferium::dispatcher {

namespace {

constexpr std::int32_t high_yield_mode = static_cast<std::int32_t>(mode_value::high_yield);

// The mode as a 32-bit number: a held mode value, a held number or a mode name.
std::int32_t mode_as_int32(const core::any_value& value) {
  // A held number is returned as it is; other forms go through the mode conversion.
  if (value.is<std::int32_t>()) return value.as<std::int32_t>();
  return static_cast<std::int32_t>(any_as_mode_value(value));
}

bool lists_batch_size(const core::any_value& supported) {
  return property_name_list_contains(core::any_as_property_name_list(supported), batch_size_key);
}

}  // namespace

std::shared_ptr<graph::model> rewrite_device_for_batching(const plugin_dispatcher& dispatcher,
                                                          const std::shared_ptr<graph::model>& model,
                                                          std::string& device_name,
                                                          core::property_map& properties) {
  // Stays empty on the implicit route, which is how the choice of `batch_config` further down
  // tells the two routes apart.
  std::string with_batch_size;
  std::string without_batch;
  bool strict = true;

  if (device_name.find(virtual_batch_name) != std::string::npos) {
    const std::size_t separator = device_name.find(device_list_separator);
    if (separator == std::string::npos) return model;
    with_batch_size = device_name.substr(separator + 1);
    without_batch = core::checked_device_name_base(with_batch_size);
    // A name with '(' in it goes ahead without asking the device; without one, the base device
    // must list the batch size property.
    if (device_name.find('(') == std::string::npos) {
      if (!lists_batch_size(dispatcher.get_property(without_batch, supported_properties_key, {})))
        return model;
    }
    strict = false;
  } else {
    // The batching device must be registered; when it is not, nothing is rewritten.
    if (!dispatcher.has_device(virtual_batch_name)) return model;
    // The handle is thrown away: the call only finds out whether the plugin can be created, and a
    // failure counts as no batching.
    try {
      (void)dispatcher.get_or_create_plugin(virtual_batch_name);
    } catch (const std::exception&) {
      return model;
    }
    auto permission = properties.find(batching_permission_key);
    if (permission != properties.end()) {
      // Read before the erase below, which invalidates the iterator.
      const bool allowed = core::any_as_bool(permission->second);
      // For a device that is neither a meta device nor an alias the entry is removed whether it
      // allows batching or not, so it is gone even when the next line returns.
      if (!is_meta_device_name(device_name) && !dispatcher.is_alias_device(device_name))
        properties.erase(permission);
      if (!allowed) return model;
    }
    const parsed_device_name parsed = parse_device_name_with_config(device_name, {}, false);
    if (dispatcher.is_alias_device(parsed.name)) return model;
    without_batch = device_name;
    const plugin_handle plugin = dispatcher.get_or_create_plugin(parsed.name);
    if (!lists_batch_size(plugin.get_property(supported_properties_key, parsed.properties))) return model;
    // The device is asked with the properties written inside its name, while the caller's mode
    // comes from the property map. Either one being high-yield is enough, but an opt-out that
    // reads as true overrules both.
    const std::int32_t device_mode =
        mode_as_int32(plugin.get_property(performance_mode_key, parsed.properties));
    auto caller = properties.find(performance_mode_key);
    const bool caller_mode = caller != properties.end() && mode_as_int32(caller->second) == high_yield_mode;
    auto opt_out = properties.find(batching_opt_out_key);
    if (opt_out != properties.end() && core::any_as_bool(opt_out->second)) return model;
    if (device_mode != high_yield_mode && !caller_mode) return model;
  }

  const std::string batch_config = with_batch_size.empty() ? without_batch : with_batch_size;
  const batch_ability ability = model_batch_ability(model, without_batch, strict);
  if (ability == 0) return model;
  // Ability 1 puts the batching prefix before the whole configuration. Ability 2 uses the hetero
  // prefix with the plain device name, so the batch configuration has to travel in a nested
  // property map instead.
  if (ability == 1) {
    device_name = batch_device_prefix + batch_config;
  } else if (ability == 2) {
    device_name = batch_hetero_prefix + without_batch;
    const std::string key =
        std::string(device_properties_key) + device_properties_separator + virtual_batch_name;
    // An entry the caller already set under this key is kept.
    if (properties.count(key) == 0) {
      core::property_map per_device;
      per_device.emplace(device_priorities_key, core::any_value(batch_config));
      properties.emplace(key, core::any_value::from_map_copy(per_device));
    }
  }
  return apply_batch_affinity(model, without_batch);
}

}  // namespace inferium::dispatcher
