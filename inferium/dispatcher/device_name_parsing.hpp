#pragma once
// Device names as callers write them ("NAME", "NAME.ID", "VIRTUAL:A,B", "BATCH:A(4)") turned
// into a plain device name and the property map that belongs to it, with the per-device
// property maps kept under "DEVICE_PROPERTIES" applied or dropped.

#include <cstdint>
#include <string>
#include <string_view>

#include "inferium/core/any_value.hpp"

namespace inferium::dispatcher {

struct parsed_device_name {
  std::string name;
  core::property_map properties;
};

// The key under which a device name's suffix is stored, and whether values match by prefix.
struct suffix_key {
  std::string name;
  std::int32_t prefix_match = 0;
};

// True when the device name that the text starts with (before ':', '.' or '(') is one of the
// virtual device names, as a whole and case-sensitive.
bool is_meta_device_name(std::string_view text);

// Virtual names: the device-priorities key, exact match; other names: the device-id key, prefix.
suffix_key suffix_key_for(std::string_view device_name);

// Plain name and properties of `device_name`. The suffix after ':' (or after the first '.')
// moves into the map under the suffix key; a contradicting explicit value, or a ')' that is
// neither last nor followed by a non-final ',', is a general error. Unless `keep_virtual_device_keys`
// is set, a plain device loses the grouping keys that only virtual devices take.
parsed_device_name parse_device_name_with_config(const std::string& device_name,
                                                 const core::property_map& properties,
                                                 bool keep_virtual_device_keys);

// Applies the per-device entries of a map (nested under "DEVICE_PROPERTIES" or flat
// "DEVICE_PROPERTIES/<device>" keys) that fit the device to the top level and drops the others;
// a virtual device keeps the entries of other devices nested.
core::property_map flatten_device_properties(const std::string& device_name,
                                             const core::property_map& properties);

// Whether per-device properties given for `entry` apply to `target`.
bool device_names_match(const std::string& target, const std::string& entry);

// The value test of device_names_match on the values of `key` in the two maps.
bool device_property_value_matches(const parsed_device_name& first, const parsed_device_name& second,
                                   const std::string& key, std::int32_t prefix_match);

}  // namespace inferium::dispatcher
