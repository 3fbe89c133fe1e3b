#include "inferium/plugin/program_build/layer_cache.hpp"

#include <cstdio>
#include <fstream>
#include <pugixml.hpp>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/xml_attributes.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

namespace x = layer_cache_xml;

std::string layer_cache_float_text(float value) {
  const double wide = value;
  const int length = std::snprintf(nullptr, 0, x::float_format, wide);
  INFERIUM_CHECK(length >= 0, "a layer value cannot be formatted");
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), x::float_format, wide);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

namespace {

void append_names(pugi::xml_node& parent, const char* element, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    parent.append_child(element).append_attribute(x::name_attribute).set_value(name.c_str());
  }
}

std::vector<std::string> read_names(const pugi::xml_node& parent, const char* element) {
  std::vector<std::string> names;
  for (const auto& child : parent.children(element))
    names.push_back(host::xml_required_attribute(child, x::name_attribute));
  return names;
}

}  // namespace

void write_layer_cache_xml(const layer_cache& cache, const std::string& path) {
  pugi::xml_document document;
  auto root = document.append_child(x::root_element);
  root.append_attribute(x::value_attribute).set_value(layer_cache_float_text(cache.total_value).c_str());
  auto list = root.append_child(x::record_list_element);
  std::size_t index = 0;
  for (const auto& record : cache.records) {
    auto element = list.append_child(x::record_element);
    element.append_attribute(x::index_attribute).set_value(std::to_string(index++).c_str());
    element.append_attribute(x::value_attribute)
        .set_value(layer_cache_float_text(record.layer_value).c_str());
    if (!record.group_key.empty())
      element.append_attribute(x::group_key_attribute).set_value(record.group_key.c_str());
    if (!record.excluded_devices.empty()) {
      element.append_attribute(x::excluded_devices_attribute).set_value(record.excluded_devices.c_str());
    }
    if (!record.kind.empty()) element.append_attribute(x::kind_attribute).set_value(record.kind.c_str());
    append_names(element, x::input_op_element, record.input_op_names);
    append_names(element, x::output_op_element, record.output_op_names);
    append_names(element, x::layer_op_element, record.layer_op_names);
  }
  if (!cache.groups.empty()) {
    auto groups = root.append_child(x::group_list_element);
    for (const auto& [key, entry] : cache.groups) {
      auto element = groups.append_child(x::group_entry_element);
      element.append_attribute(x::group_entry_key_attribute).set_value(key.c_str());
      for (const auto& group : entry.op_groups) {
        auto names = element.append_child(x::name_group_element);
        for (const auto& member : group) {
          names.append_child(x::member_element).append_attribute(x::name_attribute).set_value(member.c_str());
        }
      }
    }
  }
  // The file is the only effect of the write: a failed save is reported.
  if (!document.save_file(path.c_str(), x::indent_text, 1)) {
    INFERIUM_THROW("the layer cache cannot be written to \"", path, "\"");
  }
}

layer_cache read_layer_cache_xml(const std::shared_ptr<graph::model>& /*model*/, const std::string& path) {
  if (path.empty()) INFERIUM_THROW("the layer cache input path is empty");
  layer_cache cache;
  {
    std::ifstream stream(path);
    if (stream.fail()) {
      INFERIUM_TRACE(1, "layer cache of option ", layer_cache_input_path_option::key,
                     " cannot be opened: ", path);
      return cache;
    }
  }
  INFERIUM_TRACE(3, "reading the layer cache ", path);
  pugi::xml_document document;
  const auto loaded = document.load_file(path.c_str(), 116);
  if (!loaded) {
    INFERIUM_TRACE(1, "layer cache ", path, " is not well-formed: ", loaded.description());
    return cache;
  }
  const auto root = document.document_element();
  if (const auto list = root.child(x::record_list_element)) {
    for (const auto& element : list.children(x::record_element)) {
      layer_cache_record record;
      record.layer_value = host::xml_float_attribute(element, x::value_attribute);
      record.group_key = host::xml_attribute_or_default(element, x::group_key_attribute, "");
      record.excluded_devices = host::xml_attribute_or_default(element, x::excluded_devices_attribute, "");
      record.kind = host::xml_attribute_or_default(element, x::kind_attribute, "");
      record.input_op_names = read_names(element, x::input_op_element);
      record.output_op_names = read_names(element, x::output_op_element);
      record.layer_op_names = read_names(element, x::layer_op_element);
      cache.records.push_back(std::move(record));
    }
  }
  if (const auto groups = root.child(x::group_list_element)) {
    for (const auto& element : groups.children(x::group_entry_element)) {
      name_group_list op_groups;
      for (const auto& names : element.children(x::name_group_element)) {
        name_group group;
        for (const auto& member : names.children(x::member_element)) {
          group.insert(host::xml_required_attribute(member, x::name_attribute));
        }
        op_groups.push_back(std::move(group));
      }
      const auto key = host::xml_required_attribute(element, x::group_entry_key_attribute);
      cache.groups[key] = layer_group_entry{std::move(op_groups), {}, {}};
    }
    INFERIUM_TRACE(3, "layer cache groups: ", cache.groups.size());
  }
  cache.total_value = host::xml_float_attribute(root, x::value_attribute);
  return cache;
}

}  // namespace inferium::plugin
