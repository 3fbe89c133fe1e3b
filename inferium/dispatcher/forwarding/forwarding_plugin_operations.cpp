// Properties, models and contexts of the forwarding plugin.

#include <algorithm>
#include <exception>
#include <sstream>
#include <utility>

#include "inferium/core/device_name.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/forwarding/forwarding_compiled_model.hpp"
#include "inferium/dispatcher/forwarding/forwarding_plugin.hpp"
#include "inferium/dispatcher/forwarding/forwarding_request.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/host/forwarding_values.hpp"

namespace inferium::dispatcher {
namespace {

std::vector<std::string> split_at(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t found = text.find(separator, start);
    if (found == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

std::vector<std::string> names_of(const core::any_value& value) {
  if (core::any_value_holds_text(value)) return split_at(core::any_as_string(value), ' ');
  return core::any_as_string_list(value);
}

std::string device_key_of(const forwarding_plugin& plugin, const core::property_map& properties) {
  return has_device_index(properties) ? std::to_string(plugin.device_index_from_properties(properties))
                                      : std::string();
}

}  // namespace

// ---- properties ----

void forwarding_plugin::set_property(const core::property_map& properties) {
  core::property_map u = properties;
  if (auto found = u.find(forwarding_index_key); found != u.end()) {
    default_device_index_ = host::any_as_uint64(found->second);
    u.erase(found);
  }
  if (auto found = u.find(forwarding_call_index_key); found != u.end()) {
    core::any_value value = found->second;
    u.erase(found);
    u[forwarding_index_key] = value;
  }
  const std::string d = device_key_of(*this, u);
  bool changed = false;
  {
    // The devices and their order change under the groups lock, so that no group computation
    // reads them half-changed.
    std::lock_guard<std::mutex> lock(groups_mutex_);
    const bool fill_order = u.find(forwarding_priorities_key) == u.end() && device_order_.empty();
    if (auto found = u.find(forwarding_devices_key); found != u.end()) {
      const std::vector<std::string>& names = core::any_as_string_list(found->second);
      std::unordered_set<std::string> set(names.begin(), names.end());
      if (fill_order) device_order_.insert(device_order_.end(), names.begin(), names.end());
      if (set != underlying_devices_) {
        underlying_devices_ = std::move(set);
        changed = true;
      }
    }
    if (auto found = u.find(forwarding_priorities_key); found != u.end()) {
      std::vector<std::pair<std::string, std::uint64_t>> entries;
      std::uint64_t highest = 0;
      for (const std::string& text : core::any_as_string_list(found->second)) {
        std::vector<std::string> parts = split_at(text, priority_separator);
        INFERIUM_CHECK(parts.size() == 2, "A device priority must read NAME", priority_separator,
                       "NUMBER, not \"", text, "\"");
        std::istringstream number(parts[1]);
        std::uint64_t priority = 0;
        if (!(number >> priority)) priority = 0;
        highest = std::max(highest, priority);
        entries.emplace_back(parts[0], priority);
      }
      for (const std::string& name : underlying_devices_) {
        bool named =
            std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
        if (!named) entries.emplace_back(name, highest + 1);
      }
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
      std::vector<std::string> order;
      for (const auto& entry : entries) order.push_back(entry.first);
      if (order != device_order_) {
        device_order_ = std::move(order);
        changed = true;
      }
    }
    std::lock_guard<std::mutex> config_lock(config_mutex_);
    if (auto found = u.find(forwarding_fallback_key); found != u.end()) {
      core::property_map& entry = device_config_store_[d];
      auto stored = entry.find(forwarding_fallback_key);
      std::vector<std::string> wanted = names_of(found->second);
      if (stored == entry.end() || names_of(stored->second) != wanted) {
        changed = true;
        entry[forwarding_fallback_key] = found->second;
      }
      if (underlying_devices_.empty() && d.empty()) {
        changed = true;
        if (!wanted.empty()) underlying_devices_.insert(wanted.front());
      }
    }
  }
  if (changed) groups_valid_ = false;
  core::any_value configured = find_configured_property(forwarding_fallback_key, d);
  if (!configured.is_empty()) u[forwarding_fallback_key] = configured;
  const std::uint64_t index = device_index_from_properties(u);
  core::property_map devprops = strip_own_properties(u, true);
  if (devprops.empty() && u.empty()) return;
  std::shared_ptr<plugin_dispatcher> core = core_or_fail();
  const std::string primary = get_primary_device(index);
  const std::string primary_type = core::split_device_name_at_dot(primary).base;
  for (const auto& [rest, value] : devprops) {
    if (core::split_device_name_at_dot(rest).base != primary_type) continue;
    const core::property_map* map = nullptr;
    try {
      map = &core::any_as_property_map(value);
    } catch (const std::exception&) {
      map = nullptr;
    }
    INFERIUM_CHECK(map != nullptr, "The device properties of ", rest, " are not a property map");
    for (const auto& [key, nested] : *map) {
      auto given = u.find(key);
      INFERIUM_CHECK(given == u.end() || given->second == nested,
                     "A property is given twice with different values: ", key);
      u[key] = nested;
    }
    break;
  }
  // The entry for the primary device is merged above; a hardware device takes no per-device maps.
  for (auto it = u.begin(); it != u.end();) {
    if (it->first.find(device_properties_key) != std::string::npos)
      it = u.erase(it);
    else
      ++it;
  }
  if (u.empty()) return;
  core->set_property(primary, u);
}

core::any_value forwarding_plugin::get_property(const std::string& name,
                                                const core::property_map& arguments) const {
  const std::uint64_t index = device_index_from_properties(arguments);
  const std::string d = device_key_of(*this, arguments);
  if (name == forwarding_index_key)
    return core::any_value(host::make_any_holder_uint64(default_device_index_));
  if (name == forwarding_call_index_key) return core::any_value(std::to_string(index));
  if (name == forwarding_fallback_key) {
    core::any_value configured = find_configured_property(name, d);
    configured.check_not_empty();
    return core::make_any_value(names_of(configured));
  }
  if (name == available_devices_key) {
    std::vector<std::string> indices;
    std::size_t count = get_device_groups().size();
    for (std::size_t i = 0; i < count; ++i) indices.push_back(std::to_string(i));
    return core::make_any_value(std::move(indices));
  }
  if (name == supported_properties_key || name == internal_supported_properties_key) {
    const bool internal = name == internal_supported_properties_key;
    const char* own = internal ? forwarding_call_index_key : forwarding_index_key;
    std::vector<core::property_name_entry> list =
        core::any_as_property_name_list(core_or_fail()->get_property(get_primary_device(index), name, {}));
    if (std::none_of(list.begin(), list.end(), [&](const auto& e) { return e.name == own; }))
      list.push_back(core::property_name_entry{own, internal ? 2u : 1u});
    return core::any_value(host::make_any_holder_property_name_list_moved(list));
  }
  core::any_value configured = find_configured_property(name, d);
  if (!configured.is_empty()) return configured;
  return core_or_fail()->get_property(get_primary_device(index), name, {});
}

// ---- models and contexts ----

device_context_handle forwarding_plugin::wrap_compiled_model_context(
    const compiled_model_handle& compiled, const core::property_map& properties) const {
  device_context_handle result;
  try {
    const std::uint64_t index = device_index_from_properties(properties);
    device_context_handle context = compiled->get_context();
    if (!context.library()) context = device_context_handle(context.implementation(), compiled.library());
    result = device_context_handle(
        std::make_shared<forwarding_context>(context, device_name(), index, has_device_index(properties)),
        nullptr);
  } catch (const std::exception&) {
    result = device_context_handle();
  }
  return result;
}

compiled_model_ptr forwarding_plugin::wrap_compiled(const compiled_model_handle& compiled,
                                                    const core::property_map& properties) {
  device_context_handle context = wrap_compiled_model_context(compiled, properties);
  return std::make_shared<forwarding_compiled_model>(compiled, shared_from_this(), std::move(context));
}

compiled_model_ptr forwarding_plugin::compile_model(const model_ptr& model,
                                                    const core::property_map& properties) {
  std::shared_ptr<plugin_dispatcher> core = core_or_fail();
  const std::string device = get_fallback_device(device_index_from_properties(properties));
  core::property_map config = build_device_config(device, properties);
  std::shared_ptr<plugin_interface> self = shared_from_this();
  compiled_model_handle compiled = core->compile_loaded_model(model, device, config);
  return wrap_compiled(compiled, properties);
}

compiled_model_ptr forwarding_plugin::import_model(std::istream& stream,
                                                   const core::property_map& properties) {
  std::shared_ptr<plugin_dispatcher> core = core_or_fail();
  const std::string device = get_fallback_device(device_index_from_properties(properties));
  core::property_map config = build_device_config(device, properties);
  std::shared_ptr<plugin_interface> self = shared_from_this();
  compiled_model_handle compiled = core->import_model(stream, device, config);
  return wrap_compiled(compiled, properties);
}

compiled_model_ptr forwarding_plugin::compile_model_with_context(const model_ptr& model,
                                                                 const core::property_map& properties,
                                                                 const device_context_handle& context) {
  std::shared_ptr<plugin_dispatcher> core = core_or_fail();
  device_context_handle inner = forwarding_context_cast(context);
  INFERIUM_CHECK(inner.implementation() != nullptr, "Compiling for ", device_name(),
                 " needs a device context");
  core::property_map config = build_device_config(inner->device_name(), properties);
  std::shared_ptr<plugin_interface> self = shared_from_this();
  compiled_model_handle compiled = core->compile_model_with_context(model, inner, config);
  return std::make_shared<forwarding_compiled_model>(compiled, self, context);
}

compiled_model_ptr forwarding_plugin::import_model_with_context(std::istream& stream,
                                                                const device_context_handle& context,
                                                                const core::property_map& properties) {
  std::shared_ptr<plugin_dispatcher> core = core_or_fail();
  device_context_handle inner = forwarding_context_cast(context);
  INFERIUM_CHECK(inner.implementation() != nullptr, "Importing for ", device_name(),
                 " needs a device context");
  core::property_map config = build_device_config(inner->device_name(), properties);
  std::shared_ptr<plugin_interface> self = shared_from_this();
  compiled_model_handle compiled = core->import_model_with_context(stream, inner, config);
  return std::make_shared<forwarding_compiled_model>(compiled, self, context);
}

query_result forwarding_plugin::query_model(const model_ptr& model,
                                            const core::property_map& properties) const {
  std::shared_ptr<plugin_dispatcher> core = core_or_fail();
  const std::size_t count = get_device_groups().size();
  const std::uint64_t index = device_index_from_properties(properties);
  core::property_map config = properties;
  strip_own_properties(config, false);
  query_result answer = core->query_model(model, get_fallback_device(index), config);
  const std::string name = count > 1 ? device_name() + "." + std::to_string(index) : device_name();
  for (auto& [operation, device] : answer) device = name;
  return answer;
}

device_context_handle forwarding_plugin::create_context(const core::property_map& properties) {
  std::shared_ptr<plugin_dispatcher> core = core_or_fail();
  const std::uint64_t index = device_index_from_properties(properties);
  core::property_map config = properties;
  strip_own_properties(config, false);
  if (has_device_index(properties)) {
    device_context_handle context = core->create_context(get_fallback_device(index), config);
    return device_context_handle(std::make_shared<forwarding_context>(context, device_name(), index, true),
                                 nullptr);
  }
  const std::size_t count = get_device_groups().size();
  for (std::size_t i = 0; i < count; ++i) {
    try {
      device_context_handle context = core->create_context(get_fallback_device(i), config);
      return device_context_handle(std::make_shared<forwarding_context>(context, device_name(), i, false),
                                   nullptr);
    } catch (const std::exception&) {
      continue;
    }
  }
  core::property_map printed = properties;
  INFERIUM_THROW("No logical device of ", device_name(), " could make a device context for the properties ",
                 core::any_value::from_map_copy(printed).as_string());
}

device_context_handle forwarding_plugin::get_default_context(const core::property_map& properties) {
  std::shared_ptr<plugin_dispatcher> core = core_or_fail();
  const std::uint64_t index = device_index_from_properties(properties);
  device_context_handle context = core->get_default_context(get_fallback_device(index));
  return device_context_handle(
      std::make_shared<forwarding_context>(context, device_name(), index, has_device_index(properties)),
      nullptr);
}

}  // namespace inferium::dispatcher
