/*
 * Sets, finds and removes valueless markers in a node's runtime attributes, where the presence of
 * a key is what counts. The helpers for one marker share one key text, so a mark set by one is
 * found or erased by another. The first marker can also be handled by name in a plain attribute
 * map, without a node.
 */
#include "inferium/graph/marker_attributes.hpp"

#include "inferium/core/float16.hpp"

namespace inferium::graph {

const core::type_info_record& second_marker_attribute::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("shape_divide", "mark1", nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

const std::string& second_marker_attribute::key() {
  static const std::string text = type_info().to_text();
  return text;
}

const std::string& first_marker_attribute_name() { return first_marker_attribute::key(); }

void set_first_marker_attribute(graph::node_base& node) { node_reset_runtime_attribute(node); }

void remove_first_marker_attribute(graph::node_base& node) {
  node.attributes().erase(first_marker_attribute::key());
}

bool map_has_first_marker_name(const core::property_map& attributes) {
  return attributes.count(first_marker_attribute_name()) != 0;
}

void put_first_marker_by_name(core::property_map& attributes) {
  // The entry holds a plain boolean, not an attribute object; map_has_first_marker_name looks at
  // the key alone and so finds it all the same.
  attributes[first_marker_attribute_name()] = core::make_any_value(true);
}

void set_runtime_attribute(graph::node_base& node) {
  node.attributes()[second_marker_attribute::key()] = graph::make_attribute_value(second_marker_attribute());
}

bool node_has_second_marker_attribute(const graph::node_base& node) {
  return node.attributes().count(second_marker_attribute::key()) != 0;
}

void remove_second_marker_attribute(graph::node_base& node) {
  // Erasing by key leaves a node without the marker unchanged.
  node.attributes().erase(second_marker_attribute::key());
}

bool node_has_marker_attribute_c(const graph::node_base& node) { return has_node_marker_attribute(node); }

void set_node_marker_attribute_c(graph::node_base& node) { add_node_marker_attribute(node); }

void remove_node_marker_attribute_c(graph::node_base& node) {
  node.attributes().erase(node_marker_attribute_c::key());
}

// Equality here is not equality of bits: 0x0000 and 0x8000 differ as integers but compare equal,
// while the NaN 0x7E00 does not equal itself.
bool f16_values_equal(std::uint16_t a, std::uint16_t b) { return core::f16_to_f32(a) == core::f16_to_f32(b); }

}  // namespace inferium::graph
