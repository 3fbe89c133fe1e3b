/*
 * Gives three mark classes a type record and a key, and stores or looks up marks in attribute maps
 * under that key. The setters and tests share the same key function, which is what makes a stored
 * mark findable. The tests count the key and do not look at the stored value.
 */
#include "inferium/graph/half_compression_marks.hpp"

#include "inferium/graph/runtime_attribute.hpp"

namespace inferium::graph {

namespace {

constexpr const char* mark_version = "mark1";

core::type_info_record mark_record(const char* name) {
  core::type_info_record r(name, mark_version, nullptr);
  r.get_hash();
  return r;
}

}  // namespace

const core::type_info_record& compression_excluded_mark::type_info() {
  static const core::type_info_record record = mark_record("compression_excluded");
  return record;
}

// Built once from the record and returned by reference. Changing the record's name or version
// changes this text, and attributes stored under the former text would no longer be found.
const std::string& compression_excluded_mark::key() {
  static const std::string text = type_info().to_text();
  return text;
}

// The record's text is the key that the model writer looks for.
const core::type_info_record& deferred_compression_mark::type_info() {
  // Does not go through mark_record, because its version text is "compression" and not
  // mark_version.
  static const core::type_info_record record = [] {
    core::type_info_record r("deferred_half", "compression", nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

const std::string& deferred_compression_mark::key() {
  static const std::string text = type_info().to_text();
  return text;
}

const core::type_info_record& decompression_mark::type_info() {
  static const core::type_info_record record = mark_record("decompression");
  return record;
}

const std::string& decompression_mark::key() {
  static const std::string text = type_info().to_text();
  return text;
}

// Despite its general name this looks for the excluded mark alone; a node holding just a
// decompression mark gives false.
bool node_has_runtime_attribute(const graph::node_base& node) {
  return node.attributes().count(compression_excluded_mark::key()) != 0;
}

void node_reset_runtime_attribute(graph::node_base& node) {
  node.attributes()[compression_excluded_mark::key()] =
      graph::make_attribute_value(compression_excluded_mark());
}

bool has_deferred_compression_mark(const core::property_map& attributes) {
  return attributes.count(deferred_compression_mark::key()) != 0;
}

void set_deferred_compression_mark(core::property_map& attributes) {
  // An existing mark keeps its value object, unlike in the other two setters, which overwrite.
  // Taking a map and not a node lets the same function serve a node's attributes and a
  // descriptor's.
  if (has_deferred_compression_mark(attributes)) return;
  attributes[deferred_compression_mark::key()] = graph::make_attribute_value(deferred_compression_mark());
}

bool node_has_decompression_marker(const graph::node_base& node) {
  return node.attributes().count(decompression_mark::key()) != 0;
}

void set_decompression_mark(graph::node_base& node) {
  node.attributes()[decompression_mark::key()] = graph::make_attribute_value(decompression_mark());
}

}  // namespace inferium::graph
