#include "inferium/dispatcher/forwarding/forwarding_plugin.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <sstream>
#include <utility>

#include "inferium/core/device_name.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/forwarding/forwarding_compiled_model.hpp"
#include "inferium/dispatcher/forwarding/forwarding_request.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/host/forwarding_values.hpp"

namespace inferium::dispatcher {
namespace {

struct own_key {
  const char* name;
  std::uint64_t attribute;
};

const std::vector<own_key>& own_keys() {
  static const std::vector<own_key> keys = {
      {forwarding_index_key, 1},    {forwarding_call_index_key, 2}, {forwarding_registration_key, 1},
      {forwarding_fallback_key, 1}, {forwarding_devices_key, 1},    {forwarding_priorities_key, 1},
  };
  return keys;
}

// Pieces between separators, empty pieces included.
std::vector<std::string> split_keeping_empty(const std::string& text, char separator) {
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

std::string join(const std::vector<std::string>& names, char separator) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += separator;
    text += names[i];
  }
  return text;
}

std::string full_device_name(const std::string& type, const std::string& id) {
  return id.empty() ? type : type + "." + id;
}

// A configured fallback list is a list of texts, or one text of names separated by spaces.
std::vector<std::string> fallback_names(const core::any_value& value) {
  if (core::any_value_holds_text(value)) return split_keeping_empty(core::any_as_string(value), ' ');
  return core::any_as_string_list(value);
}

}  // namespace

bool has_device_index(const core::property_map& properties) {
  return properties.find(forwarding_index_key) != properties.end();
}

core::property_map extract_device_properties(const core::property_map& properties,
                                             const std::vector<std::string>& devices) {
  std::unordered_set<std::string> wanted(devices.begin(), devices.end());
  const std::string pattern = std::string(device_properties_key) + device_properties_separator;
  core::property_map out;
  for (const auto& [key, value] : properties) {
    std::size_t found = key.find(pattern);
    if (found == std::string::npos) continue;
    std::string rest = key.substr(found + pattern.size());
    if (wanted.count(rest) != 0 || wanted.count(core::split_device_name_at_dot(rest).base) != 0)
      out[rest] = value;
  }
  return out;
}

core::property_map strip_own_properties(core::property_map& properties, bool extract) {
  core::property_map out;
  for (const own_key& key : own_keys()) {
    auto found = properties.find(key.name);
    if (found == properties.end()) continue;
    if (extract && std::string(key.name) == forwarding_fallback_key)
      out = extract_device_properties(properties, fallback_names(found->second));
    properties.erase(found);
  }
  return out;
}

forwarding_plugin::forwarding_plugin() {
  static const char version_number[] = "1.0";
  static const char version_description[] = "inferium forwarding plugin";
  set_version(host::build_version_record{version_number, version_description});
}

std::shared_ptr<plugin_dispatcher> forwarding_plugin::core_or_fail() const {
  std::shared_ptr<plugin_dispatcher> core = get_dispatcher();
  INFERIUM_CHECK(core != nullptr, "The dispatcher behind the forwarding plugin ", device_name(), " is gone");
  return core;
}

std::uint64_t forwarding_plugin::device_index_from_properties(const core::property_map& properties) const {
  auto found = properties.find(forwarding_index_key);
  if (found == properties.end()) return default_device_index_;
  return host::any_as_uint64(found->second);
}

core::any_value forwarding_plugin::find_configured_property(const std::string& name,
                                                            const std::string& device_key) const {
  std::lock_guard<std::mutex> lock(config_mutex_);
  for (const std::string& key : {device_key, std::string()}) {
    auto entry = device_config_store_.find(key);
    if (entry == device_config_store_.end()) continue;
    auto found = entry->second.find(name);
    if (found != entry->second.end()) return found->second;
  }
  return {};
}

bool forwarding_plugin::has_configured_property(const std::string& name,
                                                const std::string& device_key) const {
  return !find_configured_property(name, device_key).is_empty();
}

core::property_map forwarding_plugin::build_device_config(const std::string& device,
                                                          const core::property_map& properties) const {
  core::property_map result;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    auto common = device_config_store_.find(std::string());
    if (common != device_config_store_.end()) result = common->second;
    auto own = device_config_store_.find(device);
    if (has_device_index(properties) && own != device_config_store_.end()) {
      for (const auto& [key, value] : own->second) result[key] = value;
    }
  }
  for (const auto& [key, value] : properties) result[key] = value;
  strip_own_properties(result, false);
  return result;
}

std::vector<std::string> forwarding_plugin::device_order() const {
  std::lock_guard<std::mutex> lock(groups_mutex_);
  return device_order_;
}

// ---- device groups ----

void forwarding_plugin::compute_groups_locked(const std::shared_ptr<plugin_dispatcher>& core) const {
  cached_groups_.clear();
  INFERIUM_CHECK(!underlying_devices_.empty(), device_name(), " stands for no hardware device");
  auto instances_of = [&](const std::string& type) {
    return core::any_as_string_list(core->get_property(type, forwarding_instances_key, {}));
  };
  auto identity_of = [&](const std::string& full) {
    return host::any_as_device_identity(core->get_property(full, forwarding_identity_key, {}));
  };
  if (underlying_devices_.size() == 1) {
    const std::string type = *underlying_devices_.begin();
    for (const std::string& id : instances_of(type)) {
      const std::string full = full_device_name(type, id);
      core::any_value configured = find_configured_property(forwarding_fallback_key, id);
      // An empty text or list configures nothing.
      device_group group = configured.is_empty() ? device_group() : fallback_names(configured);
      if (group.size() == 1 && group.front().empty()) group.clear();
      if (!group.empty()) {
        for (std::string& piece : group)
          if (piece == type) piece = full;
      } else {
        group = {full};
      }
      cached_groups_.push_back(std::move(group));
    }
    return;
  }
  INFERIUM_CHECK(device_order_.size() == underlying_devices_.size(), "The device order of ", device_name(),
                 " names ", device_order_.size(), " devices for ", underlying_devices_.size(),
                 " hardware devices");
  struct identity_record {
    host::device_identity identity;
    std::vector<std::pair<std::string, std::string>> devices_by_type;  // in insertion order
    std::string* find(const std::string& type) {
      for (auto& [t, full] : devices_by_type)
        if (t == type) return &full;
      return nullptr;
    }
  };
  std::set<host::device_identity> seen;
  std::vector<identity_record> records;
  for (const std::string& type : device_order_) {
    std::vector<std::string> ids;
    try {
      ids = instances_of(type);
    } catch (const std::exception&) {
      continue;
    }
    for (const std::string& id : ids) {
      const std::string full = full_device_name(type, id);
      host::device_identity identity;
      try {
        identity = identity_of(full);
      } catch (const std::exception&) {
        continue;
      }
      if (seen.insert(identity).second) {
        records.push_back(identity_record{identity, {{type, full}}});
      } else {
        for (identity_record& record : records) {
          if (record.identity != identity) continue;
          if (std::string* existing = record.find(type))
            *existing = full;
          else
            record.devices_by_type.emplace_back(type, full);
          break;
        }
      }
    }
  }
  INFERIUM_CHECK(!records.empty(), device_name(), " found no hardware device that reports its identity");
  for (std::size_t i = 0; i < records.size(); ++i) {
    identity_record& record = records[i];
    const std::string key = std::to_string(i);
    core::any_value configured = find_configured_property(forwarding_fallback_key, key);
    INFERIUM_CHECK(!configured.is_empty(), "No fallback list is configured for logical device ", i, " of ",
                   device_name());
    std::vector<std::string> list = fallback_names(configured);
    device_group group;
    std::vector<std::string> written;
    // The list starts at the first entry that is one of the record's own types; entries listed
    // before it are dropped. Once a type of the list has an instance whose identity cannot be read,
    // the rest of the list is taken as bare names: the device behind them cannot be matched.
    bool found = false;
    bool bare = false;
    for (const std::string& name : list) {
      if (!found) {
        if (std::string* full = record.find(name)) {
          group.push_back(*full);
          written.push_back(name);
          found = true;
        }
        continue;
      }
      if (bare) {
        group.push_back(name);
        written.push_back(name);
        continue;
      }
      // Look for the instance of this type that has the record's identity.
      bool matched = false;
      bool failed = false;
      for (const std::string& id : instances_of(name)) {
        const std::string full = full_device_name(name, id);
        try {
          if (identity_of(full) != record.identity) continue;
        } catch (const std::exception&) {
          failed = true;
          continue;
        }
        group.push_back(full);
        written.push_back(name);
        matched = true;
        break;
      }
      if (!matched && failed) {
        bare = true;
        group.push_back(name);
        written.push_back(name);
      }
    }
    if (group.empty()) {
      group.push_back(record.devices_by_type.front().second);
      written.push_back(record.devices_by_type.front().first);
    }
    {
      std::lock_guard<std::mutex> lock(config_mutex_);
      device_config_store_[key][forwarding_fallback_key] = core::any_value(join(written, ' '));
    }
    cached_groups_.push_back(std::move(group));
  }
}

std::vector<device_group> forwarding_plugin::get_device_groups() const {
  std::lock_guard<std::mutex> lock(groups_mutex_);
  if (groups_valid_) return cached_groups_;
  std::shared_ptr<plugin_dispatcher> core = core_or_fail();
  compute_groups_locked(core);
  groups_valid_ = true;
  return cached_groups_;
}

std::string forwarding_plugin::get_fallback_device(std::uint64_t index) const {
  std::vector<device_group> groups = get_device_groups();
  INFERIUM_CHECK(index < groups.size(), "Logical device ", index, " of ", device_name(),
                 " is out of range: there are ", groups.size(), " logical devices");
  const device_group& group = groups[index];
  if (group.size() == 1) return group.front();
  return forwarding_list_prefix + join(group, ',');
}

std::string forwarding_plugin::get_primary_device(std::uint64_t index) const {
  std::vector<device_group> groups = get_device_groups();
  if (groups.empty()) {
    std::lock_guard<std::mutex> lock(groups_mutex_);
    INFERIUM_CHECK(!device_order_.empty(), "Logical device ", index, " of ", device_name(),
                   " is out of range: there are no logical devices");
    return device_order_.front();
  }
  INFERIUM_CHECK(index < groups.size(), "Logical device ", index, " of ", device_name(),
                 " is out of range: there are ", groups.size(), " logical devices");
  return groups[index].front();
}

}  // namespace inferium::dispatcher
