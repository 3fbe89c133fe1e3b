#include "inferium/transformations/xml/xml_runtime_info.hpp"

#include <memory>
#include <sstream>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/folding_marker.hpp"
#include "inferium/graph/half_compression_marks.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/marker_attributes.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/framework/preprocessing_node_marker.hpp"
#include "inferium/ops/framework/subgraph_builder_marker.hpp"
#include "inferium/transformations/xml/xml_format_names.hpp"

namespace inferium::transformations {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// An attribute class that the reader can rebuild from its name and version alone: its record,
// the key it is stored under and a fresh value of it.
struct marker_class {
  const core::type_info_record& (*record)();
  const std::string& (*key)();
  core::any_value (*make)();
};

template <typename Marker>
core::any_value shared_marker_value() {
  return core::any_value(std::make_shared<graph::marker_holder<Marker>>(std::make_shared<Marker>()));
}

const std::vector<marker_class>& marker_classes() {
  static const std::vector<marker_class> classes = {
      {&graph::input_marker_attribute::type_info, &graph::input_marker_attribute::key,
       &shared_marker_value<graph::input_marker_attribute>},
      {&graph::bound_walk_exemption_marker::type_info, &graph::bound_walk_exemption_marker::key,
       &shared_marker_value<graph::bound_walk_exemption_marker>},
      {&graph::compression_excluded_mark::type_info, &graph::compression_excluded_mark::key,
       [] { return graph::make_attribute_value(graph::compression_excluded_mark()); }},
      {&graph::deferred_compression_mark::type_info, &graph::deferred_compression_mark::key,
       [] { return graph::make_attribute_value(graph::deferred_compression_mark()); }},
      {&graph::decompression_mark::type_info, &graph::decompression_mark::key,
       [] { return graph::make_attribute_value(graph::decompression_mark()); }},
      {&graph::second_marker_attribute::type_info, &graph::second_marker_attribute::key,
       [] { return graph::make_attribute_value(graph::second_marker_attribute()); }},
      {&graph::folding_disabled_attribute::type_info, &graph::folding_disabled_attribute_key,
       [] { return core::any_value(graph::make_folding_disabled_holder()); }},
      {&graph::promoted_folding_attribute::type_info, &graph::promoted_folding_attribute_key,
       [] { return core::any_value(graph::make_promoted_folding_holder()); }},
      {&ops::preprocessing_node_marker::type_info, &ops::preprocessing_node_marker::key,
       [] { return graph::make_attribute_value(ops::preprocessing_node_marker{}); }},
      {&ops::subgraph_builder_marker::type_info, &ops::subgraph_builder_marker::key,
       &ops::make_subgraph_builder_marker_value},
  };
  return classes;
}

std::string record_text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

bool is_valid_element_name(const std::string& key) {
  if (key.empty()) return false;
  if (!is_ascii_letter(key[0]) && key[0] != '_') return false;
  for (char c : key) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '-' && c != '.') return false;
  }
  if (key.size() >= 3 && lower(key[0]) == 'x' && lower(key[1]) == 'm' && lower(key[2]) == 'l') return false;
  return true;
}

void write_runtime_info_element(pugi::xml_node parent, const core::property_map& attributes) {
  if (attributes.empty()) return;
  pugi::xml_node info = parent.append_child(xml_names::rt_info);
  bool kept = false;
  for (const auto& [key, value] : attributes) {
    if (!graph::any_value_holds_runtime_attribute(value)) continue;
    const graph::runtime_attribute& object = graph::any_value_as_runtime_attribute(value);
    const core::type_info_record& own = object.get_type_info();
    pugi::xml_node element = info.append_child(xml_names::rt_attribute);
    element.append_attribute(xml_names::name).set_value(own.name != nullptr ? own.name : "");
    element.append_attribute(xml_names::version).set_value(own.version != nullptr ? own.version : "");
    kept = true;
  }
  if (!kept) parent.remove_child(info);
}

void read_runtime_info_element(pugi::xml_node info, core::property_map& attributes) {
  for (pugi::xml_node element : info.children(xml_names::rt_attribute)) {
    const std::string name = element.attribute(xml_names::name).value();
    const std::string version = element.attribute(xml_names::version).value();
    for (const marker_class& c : marker_classes()) {
      const core::type_info_record& record = c.record();
      if (record_text(record.name) != name || record_text(record.version) != version) continue;
      attributes[c.key()] = c.make();
      break;
    }
  }
}

void write_model_runtime_entry(pugi::xml_node parent, const std::string& key, const core::any_value& value) {
  pugi::xml_node entry;
  if (is_valid_element_name(key)) {
    entry = parent.append_child(key.c_str());
  } else {
    entry = parent.append_child(xml_names::rt_entry);
    entry.append_attribute(xml_names::name).set_value(key.c_str());
  }
  if (value.is<core::property_map>()) {
    for (const auto& [k, v] : value.as<core::property_map>()) write_model_runtime_entry(entry, k, v);
    return;
  }
  entry.append_attribute(xml_names::rt_value).set_value(core::any_as_string(value).c_str());
}

void write_listed_runtime_attributes(pugi::xml_node data, const graph::node_base& node) {
  for (const char* key : {listed_runtime_key_first, listed_runtime_key_second}) {
    auto it = node.attributes().find(key);
    if (it == node.attributes().end()) continue;
    std::ostringstream text;
    if (!it->second.is_empty()) it->second.print(text);
    data.append_attribute(key).set_value(text.str().c_str());
  }
}

void write_text_runtime_attributes(pugi::xml_node layer, const graph::node_base& node) {
  pugi::xml_node data = layer.child(xml_names::data);
  for (const auto& [key, value] : node.attributes()) {
    if (value.is_empty() || !core::any_value_holds_text(value)) continue;
    const std::string& text = core::any_as_string(value);
    if (key == layer_type_override_key) {
      pugi::xml_attribute type = layer.attribute(xml_names::type);
      if (!type) type = layer.append_attribute(xml_names::type);
      type.set_value(text.c_str());
      continue;
    }
    if (!data) data = layer.append_child(xml_names::data);
    data.append_attribute(key.c_str()).set_value(text.c_str());
  }
}

}  // namespace inferium::transformations
