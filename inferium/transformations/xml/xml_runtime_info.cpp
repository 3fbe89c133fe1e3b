/*
 * Converts runtime attributes between property maps and XML elements, by separate routes for nodes
 * and for the model. Attribute objects of layers and ports are written with class name and
 * version, and reading uses that pair to find a class in attribute_classes and fill a fresh value.
 * Model entries carry no class: maps nest through recursion between write_map_entries and
 * write_model_runtime_entry, plain values become text, and meta-data backed by an element is
 * copied whole. append_entry_element and read_model_runtime_key agree on how a key is stored, so
 * they have to change together.
 */
#include "inferium/transformations/xml/xml_runtime_info.hpp"

#include <memory>
#include <sstream>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/folding_marker.hpp"
#include "inferium/graph/half_compression_marks.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/marker_attributes.hpp"
#include "inferium/graph/model_attribute_values.hpp"
#include "inferium/graph/node_name_set.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/framework/preprocessing_node_marker.hpp"
#include "inferium/ops/framework/subgraph_builder_marker.hpp"
#include "inferium/transformations/preprocess/input_preprocessing.hpp"
#include "inferium/transformations/xml/runtime_attribute_visitors.hpp"
#include "inferium/transformations/xml/xml_format_names.hpp"

namespace inferium::transformations {

namespace {

// Plain range tests keep the result independent of the locale. Bytes outside ASCII fail them, so a
// key with accented letters in UTF-8 is not a valid element name here.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr const char* failed_copy_text = "the XML element of a model entry could not be copied: ";

// An attribute class that the reader can rebuild: its record, the key it is stored under and a
// fresh value of it, whose fields the element's attributes then set.
struct attribute_class {
  const core::type_info_record& (*record)();
  const std::string& (*key)();
  // Each matched element needs a value of its own. With one holder shared between elements, the
  // fields read for one node would also appear on another.
  core::any_value (*make)();
};

template <typename Marker>
core::any_value shared_marker_value() {
  return core::any_value(std::make_shared<graph::marker_holder<Marker>>(std::make_shared<Marker>()));
}

// Writing does not consult this list, so a class left out of it is still written, but its elements
// are skipped on reading. The pair of name and version has to be unique here, because the search
// stops at the first match.
const std::vector<attribute_class>& attribute_classes() {
  static const std::vector<attribute_class> classes = {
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
      // Classes with fields of their own.
      {&graph::node_name_set_attribute::type_info, &graph::node_name_set_attribute::key,
       [] { return graph::name_set_to_any(graph::node_name_set_attribute()); }},
      {&graph::layout_attribute::type_info, &graph::layout_attribute::key,
       [] { return graph::make_attribute_value(graph::layout_attribute()); }},
      {&memory_type_attribute::type_info, &memory_type_attribute::key,
       [] { return make_memory_type_attribute_value(memory_type_attribute()); }},
  };
  return classes;
}

// Building a std::string from a null pointer is undefined, so a record without the text gives an
// empty string instead.
std::string record_text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

bool is_valid_element_name(const std::string& key) {
  if (key.empty()) return false;
  if (!is_ascii_letter(key[0]) && key[0] != '_') return false;
  for (char c : key) {
    // Digits, '-' and '.' pass here but were refused in first place by the test above: "a-1" is
    // valid, "1a" is not. A colon fails too, so "a:b" is refused.
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '-' && c != '.') return false;
  }
  if (key.size() >= 3 && lower(key[0]) == 'x' && lower(key[1]) == 'm' && lower(key[2]) == 'l') return false;
  return true;
}

void write_runtime_info_element(pugi::xml_node parent, const core::property_map& attributes) {
  pugi::xml_node info = parent.append_child(xml_names::rt_info);
  bool kept = false;
  for (const auto& [key, value] : attributes) {
    if (!graph::any_value_holds_runtime_attribute(value)) continue;
    pugi::xml_node element = info.append_child(xml_names::rt_attribute);
    graph::runtime_attribute& object = graph::any_value_as_runtime_attribute(value);
    const core::type_info_record& own = object.get_type_info();
    // pugixml copies the text into the document, so the temporary string may end with the
    // statement.
    element.append_attribute(xml_names::name).set_value(record_text(own.name).c_str());
    element.append_attribute(xml_names::version).set_value(record_text(own.version).c_str());
    // The object's own fields follow as further attributes; an object that declines to be
    // written is dropped with whatever it had written.
    runtime_attribute_visitor visitor(element);
    if (object.visit_attributes(visitor)) {
      kept = true;
    } else {
      info.remove_child(element);
    }
  }
  if (!kept) parent.remove_child(info);
}

void read_runtime_info_element(pugi::xml_node info, core::property_map& attributes) {
  for (pugi::xml_node element : info.children(xml_names::rt_attribute)) {
    const std::string name = element.attribute(xml_names::name).value();
    const std::string version = element.attribute(xml_names::version).value();
    for (const attribute_class& c : attribute_classes()) {
      const core::type_info_record& record = c.record();
      // pugixml reads a missing attribute as empty text, so a class without a version matches both
      // an empty version and an absent one.
      if (record_text(record.name) != name || record_text(record.version) != version) continue;
      core::any_value value = c.make();
      runtime_attribute_reader reader(element);
      // The reader sets the fields of the object inside the value, so the visit has to come before
      // the value is moved into the map. Its result is not used: a known class is stored even when
      // the visit returns false.
      graph::any_value_as_runtime_attribute(value).visit_attributes(reader);
      attributes[c.key()] = std::move(value);
      break;
    }
  }
}

xml_meta_data::xml_meta_data(pugi::xml_node element) {
  // Copying into a document of its own lets the source document be freed while this object is
  // still in use.
  if (element) document_.append_copy(element);
}

pugi::xml_node xml_meta_data::xml_element() const { return document_.first_child(); }

const core::property_map& xml_meta_data::property_map_source_map() {
  // The map is built once, in a local first, so an exception halfway leaves the cache empty and
  // the next call starts over. Later calls return the same map, and changes made to the element
  // after that no longer show in it.
  if (!map_) {
    core::property_map map;
    for (pugi::xml_node child : xml_element().children()) {
      if (child.type() != pugi::node_element) continue;
      map[read_model_runtime_key(child)] = read_model_runtime_entry(child);
    }
    map_ = std::move(map);
  }
  return *map_;
}

core::any_value make_xml_meta_data_value(pugi::xml_node element) {
  // The value is stored under the general source type, which the any_as_property_map_source access
  // relies on; write_model_runtime_entry finds the concrete class again by a dynamic cast.
  return core::make_any_value<graph::property_map_source>(std::make_shared<xml_meta_data>(element));
}

namespace {

pugi::xml_node append_entry_element(pugi::xml_node parent, const std::string& key) {
  if (is_valid_element_name(key)) return parent.append_child(key.c_str());
  pugi::xml_node entry = parent.append_child(xml_names::rt_entry);
  entry.append_attribute(xml_names::name).set_value(key.c_str());
  return entry;
}

void write_map_entries(pugi::xml_node entry, const core::property_map& map) {
  for (const auto& [k, v] : map) write_model_runtime_entry(entry, k, v);
}

}  // namespace

void write_model_runtime_entry(pugi::xml_node parent, const std::string& key, const core::any_value& value) {
  pugi::xml_node entry = append_entry_element(parent, key);
  if (graph::any_is_property_map_source(value)) {
    graph::property_map_source& source = graph::any_as_property_map_source(value);
    INFERIUM_CHECK(source != nullptr, key);
    // Copying the element keeps content that the map form drops, since reading into a map takes
    // the value attribute or the child elements and nothing else. Meta-data whose element is null
    // goes on to the map route and gives an empty entry.
    const auto* backed = dynamic_cast<const xml_meta_data*>(source.get());
    if (backed != nullptr && backed->xml_element()) {
      // The element itself is written under the key. A key that cannot name an element keeps
      // the fixed entry element with its name attribute, so that the description stays readable.
      parent.remove_child(entry);
      pugi::xml_node copy = parent.append_copy(backed->xml_element());
      INFERIUM_CHECK(copy, failed_copy_text, key);
      if (is_valid_element_name(key)) {
        copy.set_name(key.c_str());
      } else {
        copy.set_name(xml_names::rt_entry);
        // A name attribute that came with the copied element is removed first, so that it does not
        // stand beside the one holding the entry's key.
        copy.remove_attribute(xml_names::name);
        copy.prepend_attribute(xml_names::name).set_value(key.c_str());
      }
      return;
    }
    write_map_entries(entry, source->property_map_source_map());
    return;
  }
  if (value.is<core::property_map>()) {
    write_map_entries(entry, value.as<core::property_map>());
    return;
  }
  // The type is not recorded: an integer 3 and the text "3" are written alike, and both come back
  // as text.
  entry.append_attribute(xml_names::rt_value).set_value(core::any_as_string(value).c_str());
}

std::string read_model_runtime_key(pugi::xml_node entry) {
  std::string key = entry.name();
  // An element with the fixed entry name but no name attribute keeps the element name as its key.
  if (key == xml_names::rt_entry && entry.attribute(xml_names::name))
    key = entry.attribute(xml_names::name).value();
  return key;
}

core::any_value read_model_runtime_entry(pugi::xml_node entry) {
  pugi::xml_attribute value = entry.attribute(xml_names::rt_value);
  // The value attribute wins over children: an entry with both reads as text and its children are
  // ignored. An entry with neither gives an empty map, which matches how an empty map is written.
  if (value) return core::any_value(std::string(value.value()));
  core::property_map map;
  for (pugi::xml_node child : entry.children()) {
    if (child.type() != pugi::node_element) continue;
    // Nested entries recurse here, and of two children with the same key the later one stays.
    map[read_model_runtime_key(child)] = read_model_runtime_entry(child);
  }
  return core::any_value::from_map_move(map);
}

void write_listed_runtime_attributes(pugi::xml_node data, const graph::node_base& node) {
  for (const char* key : {listed_runtime_key_first, listed_runtime_key_second}) {
    auto it = node.attributes().find(key);
    if (it == node.attributes().end()) continue;
    std::ostringstream text;
    // An empty value still produces an attribute, with empty text; only an absent key is left out.
    if (!it->second.is_empty()) it->second.print(text);
    data.append_attribute(key).set_value(text.str().c_str());
  }
}

void write_text_runtime_attributes(pugi::xml_node layer, const graph::node_base& node) {
  // This may be null. The element is created for the first text that needs it, so a layer whose
  // sole text attribute is the type override gets no data element from here.
  pugi::xml_node data = layer.child(xml_names::data);
  for (const auto& [key, value] : node.attributes()) {
    if (value.is_empty() || !core::any_value_holds_text(value)) continue;
    const std::string& text = core::any_as_string(value);
    if (key == layer_type_override_key) {
      pugi::xml_attribute type = layer.attribute(xml_names::type);
      // Reusing the attribute already on the layer keeps the type from appearing twice.
      if (!type) type = layer.append_attribute(xml_names::type);
      type.set_value(text.c_str());
      continue;
    }
    if (!data) data = layer.append_child(xml_names::data);
    data.append_attribute(key.c_str()).set_value(text.c_str());
  }
}

}  // namespace inferium::transformations
