/*
 * Splits a device name as callers write it into a plain name and a suffix, and folds the suffix
 * and the settings given per device into one property map. The parse flattens the per-device
 * settings first and merges the suffix afterwards, so a contradiction between the two shows up as
 * an error. Flattening asks the name match which entries fit, and the match parses both names
 * again with empty maps; with no per-device entries left to resolve, that mutual recursion ends
 * there. The functions share no state and work on copies, so the caller's map stays as it was.
 */
#include "inferium/dispatcher/device_name_parsing.hpp"

#include "inferium/core/device_name.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/property_keys.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* bad_parenthesis_lead = "Malformed device name '";
constexpr const char* bad_parenthesis_tail =
    "': a ')' must end the name or be followed by ',' and another device";
constexpr const char* suffix_conflict_a = "The device suffix '";
constexpr const char* suffix_conflict_b = "' of the device name '";
constexpr const char* suffix_conflict_c = "' contradicts the value '";
constexpr const char* suffix_conflict_d = "' given in the properties";
constexpr const char* nested_per_device_a = "The per-device properties of '";
constexpr const char* nested_per_device_b = "' hold another '";
constexpr const char* nested_per_device_c = "' map; per-device property maps do not nest";

std::string flat_key_prefix() { return std::string(device_properties_key) + device_properties_separator; }

// The map a value holds, made a held map first when it arrived as text, so that changes stay.
core::property_map& held_map(core::any_value& value) {
  // The returned reference points into `value`, so it is good only while that value lives and is
  // not replaced. Without the write-back, edits to a map given as text would go into a temporary
  // and be lost.
  if (!value.is<core::property_map>())
    value = core::any_value::from_map_copy(core::any_as_property_map(value));
  return value.as<core::property_map>();
}

// A missing key and an empty value read the same, which lets a name without a suffix count as one
// that names no particular id.
std::string value_text_or_empty(const core::property_map& map, const std::string& key) {
  auto found = map.find(key);
  if (found == map.end()) return std::string();
  return core::any_as_string(found->second);
}

}  // namespace

bool is_meta_device_name(std::string_view text) {
  // The name a caller writes before its device list (':'), its suffix ('.') or a batch size ('('):
  // a plugin whose name only contains a virtual name ("MYBATCHDEV") is a plain device.
  const std::string_view name = text.substr(0, text.find_first_of(":.("));
  for (const char* candidate :
       {virtual_auto_name, virtual_multi_name, virtual_hetero_name, virtual_batch_name}) {
    if (name == candidate) return true;
  }
  return false;
}

suffix_key suffix_key_for(std::string_view device_name) {
  if (is_meta_device_name(device_name)) return {device_priorities_key, 0};
  return {device_id_key, 1};
}

parsed_device_name parse_device_name_with_config(const std::string& device_name,
                                                 const core::property_map& properties,
                                                 bool keep_virtual_device_keys) {
  // A ')' passes as the last character or before ',' with more text after it: "BATCH:A(4)" and
  // "MULTI:A(2),B" are accepted. "A(4)B" fails on the character after the parenthesis, and "A(4),"
  // fails because the comma at index 4 is the last of 5 characters.
  for (std::size_t p = 0; p < device_name.size(); ++p) {
    if (device_name[p] != ')' || p + 1 == device_name.size()) continue;
    if (device_name[p + 1] != ',' || p + 2 == device_name.size()) {
      INFERIUM_THROW(bad_parenthesis_lead, device_name, bad_parenthesis_tail);
    }
  }
  // Runs on the whole name before the suffix is merged, so values from matching per-device entries
  // are already at the top level when the suffix is compared. For "A.1", an entry for "A" that
  // sets the device id to "0" is applied here and then refused below.
  core::property_map result = flatten_device_properties(device_name, properties);

  std::string name;
  std::string suffix;
  const std::size_t colon = device_name.find(device_list_separator);
  // The colon is looked for first because a device list may itself contain dots: "MULTI:A.1,B"
  // must give "MULTI" and "A.1,B", while a split at the dot would cut the list apart.
  if (colon != std::string::npos) {
    name = device_name.substr(0, colon);
    suffix = device_name.substr(colon + 1);
  } else {
    core::device_name_parts parts = core::split_device_name_at_dot(device_name);
    name = std::move(parts.base);
    suffix = std::move(parts.suffix);
  }

  // An empty suffix, as in "A" or "AUTO:", adds nothing, so an explicit value under the suffix key
  // stays in force.
  if (!suffix.empty()) {
    const suffix_key key = suffix_key_for(name);
    auto found = result.find(key.name);
    if (found == result.end()) {
      result.emplace(key.name, core::any_value(suffix));
    } else if (!found->second.equal(core::any_value(suffix))) {
      INFERIUM_THROW(suffix_conflict_a, suffix, suffix_conflict_b, device_name, suffix_conflict_c,
                     core::any_as_string(found->second), suffix_conflict_d);
    }
  }

  // Filtering by the device's accepted keys passes true here, since it has to see the grouping
  // keys before it decides on them.
  if (!keep_virtual_device_keys && !is_meta_device_name(name)) {
    result.erase(grouping_permission_key);
    result.erase(grouping_wait_time_key);
  }
  return {std::move(name), std::move(result)};
}

core::property_map flatten_device_properties(const std::string& device_name,
                                             const core::property_map& properties) {
  core::property_map result = properties;
  const bool virtual_target = is_meta_device_name(device_name);
  const std::string prefix = flat_key_prefix();

  // First pass: moves each flat per-device key into the nested map, so the second pass has one
  // form to deal with. The nested map may be inserted while `entry` is in use, so the map type
  // must keep iterators valid across inserts.
  for (auto entry = result.begin(); entry != result.end();) {
    const std::size_t at = entry->first.find(prefix);
    if (at == std::string::npos) {
      ++entry;
      continue;
    }
    const std::string entry_device = entry->first.substr(at + prefix.size());
    // An entry for another device is kept only for a virtual target, which may have that device
    // among its members; for a plain target it is dropped by the erase below.
    if (device_names_match(device_name, entry_device) || virtual_target) {
      auto nested = result.find(device_properties_key);
      if (nested == result.end()) {
        nested = result.emplace(device_properties_key, core::any_value::from_map_copy({})).first;
      }
      core::property_map& per_device = held_map(nested->second);
      auto existing = per_device.find(entry_device);
      if (existing != per_device.end()) {
        // Merges key by key, with the flat form winning: nested settings {X: 1} for a device and a
        // flat entry {X: 2} for the same device give X = 2, and the other nested keys stay.
        core::property_map& target_map = held_map(existing->second);
        for (const auto& [key, value] : core::any_as_property_map(entry->second)) target_map[key] = value;
      } else {
        per_device.emplace(entry_device, entry->second);
      }
    }
    entry = result.erase(entry);
  }

  // Second pass: finds the nested map, lifts the fitting entries to the top level and decides what
  // remains of it.
  for (auto entry = result.begin(); entry != result.end();) {
    if (entry->first != device_properties_key) {
      ++entry;
      continue;
    }
    core::property_map& per_device = held_map(entry->second);
    for (auto item = per_device.begin(); item != per_device.end();) {
      if (device_names_match(device_name, item->first)) {
        // A copy: the entries are written into the map that owns this per-device map. A nested
        // per-device key (plain or flat) would replace the owner while it is being walked, or be
        // left unresolved, so it is refused.
        const core::property_map settings = core::any_as_property_map(item->second);
        for (const auto& [key, value] : settings) {
          if (key.find(device_properties_key) != std::string::npos) {
            INFERIUM_THROW(nested_per_device_a, item->first, nested_per_device_b, key, nested_per_device_c);
          }
        }
        // Per-device settings override general ones with the same key. When several entries fit,
        // such as "A" and "A.1" for the target "A.1", the one walked later overwrites the earlier.
        for (const auto& [key, value] : settings) result[key] = value;
        item = per_device.erase(item);
      } else if (virtual_target) {
        ++item;
      } else {
        item = per_device.erase(item);
      }
    }
    // Entries can remain only for a virtual target, and they stay nested for it. An emptied map is
    // removed so that the key does not reach the plugin with nothing in it.
    if (!per_device.empty()) break;
    entry = result.erase(entry);
  }
  return result;
}

// The order of the arguments matters: settings for "A" apply to the target "A.1", but settings for
// "A.1" do not apply to the target "A". Both names are parsed with empty maps, so the values
// compared come from the suffixes alone.
bool device_names_match(const std::string& target, const std::string& entry) {
  if (target == entry) return true;
  const parsed_device_name a = parse_device_name_with_config(target, {}, false);
  const parsed_device_name b = parse_device_name_with_config(entry, {}, false);
  if (a.name != b.name) return false;
  const suffix_key key = suffix_key_for(a.name);
  return device_property_value_matches(a, b, key.name, key.prefix_match);
}

bool device_property_value_matches(const parsed_device_name& first, const parsed_device_name& second,
                                   const std::string& key, std::int32_t prefix_match) {
  const std::string a = value_text_or_empty(first.properties, key);
  const std::string b = value_text_or_empty(second.properties, key);
  // An entry without a value is general and fits a target that has one. The opposite case falls
  // through and fails, since an empty text neither equals nor starts with a non-empty one.
  if (!a.empty() && b.empty()) return true;
  if (prefix_match == 0) return a == b;
  // The target's value must begin with the entry's: target id "1.0" takes settings given for "1",
  // while target "1" does not take those given for "1.0".
  return a.compare(0, b.size(), b) == 0 && b.size() <= a.size();
}

}  // namespace inferium::dispatcher
