/*
 * Builds the marker's type record and, from that record's text, the attribute key, each once on
 * first use, and recognises a marked descriptor by looking the key up among its attributes.
 */
#include "inferium/graph/value_markers.hpp"

#include "inferium/graph/tensor_descriptor.hpp"

namespace inferium::graph {

const core::type_info_record& value_preserving_marker_type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("preserve_values", "0", nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

const std::string& value_preserving_marker_key() {
  static const std::string key = value_preserving_marker_type_info().to_text();
  return key;
}

bool descriptor_preserves_values(const graph::tensor_descriptor& descriptor) {
  return descriptor.attributes().count(value_preserving_marker_key()) != 0;
}

}  // namespace inferium::graph
