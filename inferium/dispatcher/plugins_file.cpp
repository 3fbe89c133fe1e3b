// Plugins file reading and the entering of plugin descriptions, with the alias and fallback
// rules that put a forwarding plugin in front of real ones.

#include <pugixml.hpp>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/host/files/file_utils.hpp"
#include "inferium/host/libraries/shared_library.hpp"
#include "inferium/host/files/xml_attributes.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* parse_error_lead = "Cannot read the plugins file ";
constexpr char parse_error_separator = ':';
constexpr const char* parse_error_middle = ": ";
constexpr const char* not_a_file_tail = ": the path names no regular file";
constexpr const char* duplicate_name_lead = "The plugins file registers the device '";
constexpr const char* duplicate_name_tail = "' a second time";
constexpr const char* dotted_name_message = "A device name in the plugins file must not contain '.'";
constexpr const char* alias_taken_lead = "The alias of '";
constexpr const char* alias_taken_tail = "' is already the name of a plugin that does not forward";
constexpr const char* fallback_conflict =
    "A fallback statement names a device that is already in the alias's fallback order";

core::any_value empty_text_list() { return core::make_any_value(std::vector<std::string>()); }

// The list a value holds, made a held list first when it arrived as text, so that appends stay.
std::vector<std::string>& held_list(core::any_value& value) {
  // Properties from the plugins file arrive as text, so the converted list has to replace the
  // value itself; appending to a temporary conversion would lose the new item. The returned
  // reference points into the value and must not be used after that value is replaced.
  if (!value.is<std::vector<std::string>>()) value = core::make_any_value(core::any_as_string_list(value));
  return value.as<std::vector<std::string>>();
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  for (const std::string& item : list) {
    if (item == text) return true;
  }
  return false;
}

// Line (from 1) and column (from 0) of a byte offset of the text.
std::pair<std::size_t, std::size_t> line_and_column(const std::string& text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start};
}

// Name under which the real plugin is entered when a forwarding one takes its public name. An
// explicit internal name wins; otherwise "ACC" becomes "ACC_REAL_PLUGIN".
std::string internal_plugin_name(const std::string& device_name, const core::property_map& properties) {
  auto found = properties.find(internal_name_key);
  if (found != properties.end()) return core::any_as_string(found->second);
  return device_name + internal_name_suffix;
}

// Records a member's alias, priority and fallback statements in the alias description's defaults.
void fill_alias_descriptor_defaults(core::property_map& alias_defaults, const core::property_map& member,
                                    const std::string& member_name) {
  if (member.count(alias_key) != 0) {
    // try_emplace inserts the empty list only for the first member and returns the existing entry
    // for later ones, so members accumulate in registration order.
    auto members = alias_defaults.try_emplace(alias_members_key, empty_text_list()).first;
    held_list(members->second).push_back(member_name);
  }
  auto priority = member.find(priority_key);
  if (priority != member.end()) {
    auto priorities = alias_defaults.try_emplace(alias_priorities_key, empty_text_list()).first;
    // Each priority carries its member's name, so a member "GFX" with priority "2" is stored as
    // "GFX:2". Members without a priority add no entry, so positions here need not match those in
    // the member list.
    held_list(priorities->second)
        .push_back(member_name + priority_separator + core::any_as_string(priority->second));
  }
  auto fallback = member.find(fallback_key);
  if (fallback != member.end()) {
    const std::string fallback_name = core::any_as_string(fallback->second);
    // The order is a flat list of member and fallback pairs. A falling back to B gives [A, B]; C
    // falling back to D then gives [A, B, C, D], while C falling back to B is refused because B is
    // already listed.
    auto order = alias_defaults.find(device_order_key);
    if (order == alias_defaults.end()) {
      alias_defaults.emplace(device_order_key,
                             core::make_any_value(std::vector<std::string>{member_name, fallback_name}));
    } else {
      std::vector<std::string>& devices = held_list(order->second);
      // Both names are tested before either is appended, so a refused statement leaves the order
      // as it was.
      INFERIUM_CHECK(!contains(devices, member_name) && !contains(devices, fallback_name), fallback_conflict);
      // A further statement extends the order instead of being dropped.
      devices.push_back(member_name);
      devices.push_back(fallback_name);
    }
  }
}

// A forwarding description has a factory instead of a library to load. The factory's address is
// also its mark: registration compares it to tell forwarding entries from real ones.
plugin_descriptor forwarding_descriptor() { return plugin_descriptor(&make_forwarding_plugin, {}, nullptr); }

}  // namespace

void plugin_dispatcher::register_plugins_from_xml(const std::string& plugins_file_path, bool absolute_only) {
  // Held for the whole read, including the calls to register_plugin_descriptor, which changes
  // device_map_ without taking a lock itself.
  std::lock_guard<std::mutex> lock(global_lock());
  // Only a regular file is read, and it is read once: a folder or a device would make the parser
  // size its buffer from a meaningless file length, and a second read could see other contents.
  if (!host::regular_file_size(plugins_file_path)) {
    INFERIUM_THROW(parse_error_lead, plugins_file_path, not_a_file_tail);
  }
  const std::vector<std::uint8_t> bytes = host::read_file_bytes(plugins_file_path);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    // The parser reports only a byte offset, so the text is copied on this failure path alone, to
    // turn the offset into a line and column.
    const std::string text(bytes.begin(), bytes.end());
    const auto [line, column] = line_and_column(text, static_cast<std::size_t>(parsed.offset));
    INFERIUM_THROW(parse_error_lead, plugins_file_path, parse_error_separator, line, parse_error_separator,
                   column, parse_error_middle, parsed.description());
  }

  // The root element's name is not checked. When the list element is absent, pugixml yields a null
  // node without children, and nothing is registered.
  const pugi::xml_node list = document.document_element().child(plugins_list_element);
  for (const pugi::xml_node plugin : list.children(plugin_element)) {
    const std::string name = host::xml_required_attribute(plugin, name_attribute);
    // The map also holds alias and internal names, so the order of entries matters. If "GFX" is
    // entered first with the alias "ACC", a later plugin named "ACC" is refused; with "ACC" first
    // and aliased to itself, "GFX" can still join the alias.
    if (device_map_.count(name) != 0) INFERIUM_THROW(duplicate_name_lead, name, duplicate_name_tail);
    if (name.find('.') != std::string::npos) INFERIUM_THROW(dotted_name_message);
    host::wide_string library = host::resolve_plugin_library_path(
        host::xml_required_attribute(plugin, location_attribute), plugins_file_path, absolute_only);

    core::property_map defaults;
    for (const pugi::xml_node property : plugin.child(properties_element).children(property_element)) {
      const std::string key = host::xml_required_attribute(property, key_attribute);
      // A key repeated within one plugin keeps its last value.
      defaults[key] = core::any_value(host::xml_required_attribute(property, value_attribute));
    }
    std::vector<host::wide_string> extension_paths;
    for (const pugi::xml_node item : plugin.child(extensions_element).children(extension_element)) {
      extension_paths.push_back(host::utf8_to_wide(host::xml_required_attribute(item, location_attribute)));
    }
    plugin_descriptor descriptor(std::move(library), std::move(defaults), std::move(extension_paths));
    register_plugin_descriptor(name, descriptor);
  }
}

// Enters a description under its device name or, when a forwarding plugin must answer to that
// name, under an internal one. The caller's descriptor is modified: its reserved keys are consumed
// here and removed before it is stored.
void plugin_dispatcher::register_plugin_descriptor(const std::string& device_name,
                                                   plugin_descriptor& descriptor) {
  core::property_map& config = descriptor.default_properties;
  std::string name = device_name;

  auto alias_entry = config.find(alias_key);
  if (alias_entry != config.end()) {
    const std::string alias = core::any_as_string(alias_entry->second);
    // A device aliased to itself gives up its public name: "ACC" becomes the forwarding entry and
    // the real plugin moves to "ACC_REAL_PLUGIN". With a different alias the real plugin keeps its
    // own name.
    if (alias == device_name) name = internal_plugin_name(device_name, config);
    auto existing = device_map_.find(alias);
    if (existing == device_map_.end()) {
      plugin_descriptor forwarding = forwarding_descriptor();
      if (alias == device_name) forwarding.default_properties[internal_name_key] = core::any_value(name);
      fill_alias_descriptor_defaults(forwarding.default_properties, config, name);
      device_map_[alias] = std::move(forwarding);
      add_device_mutex(alias);
    } else {
      // Several plugins may share an alias, but only a forwarding entry can collect them. The
      // check runs before the entry is touched, so a real plugin is never given alias defaults.
      INFERIUM_CHECK(existing->second.plugin_factory == &make_forwarding_plugin, alias_taken_lead, name,
                     alias_taken_tail);
      if (alias == device_name)
        existing->second.default_properties[internal_name_key] = core::any_value(name);
      fill_alias_descriptor_defaults(existing->second.default_properties, config, name);
    }
  } else if (config.count(fallback_key) != 0) {
    // A fallback without an alias also needs a forwarding plugin in front. For "ACC" falling back
    // to "GFX", the entry "ACC" gets the order [ACC_REAL_PLUGIN, GFX] and no member list, since
    // that is filled only for an alias.
    name = internal_plugin_name(device_name, config);
    plugin_descriptor forwarding = forwarding_descriptor();
    forwarding.default_properties[internal_name_key] = core::any_value(name);
    fill_alias_descriptor_defaults(forwarding.default_properties, config, name);
    device_map_[device_name] = std::move(forwarding);
    add_device_mutex(device_name);
  }

  // Erasing has to wait until here, because the branches above read these keys from the same map.
  // It also runs for a plain plugin, so an internal name or priority given without alias or
  // fallback is dropped and has no effect.
  for (const char* key : {alias_key, fallback_key, internal_name_key, priority_key}) config.erase(key);
  device_map_[name] = descriptor;
  add_device_mutex(name);
}

}  // namespace inferium::dispatcher
