/*
 * Tags a node through its runtime attributes under a key derived from the marker's type record;
 * the test looks only for the key, not at the value stored there.
 */
#include "inferium/ops/framework/preprocessing_node_marker.hpp"

namespace inferium::ops {

const core::type_info_record& preprocessing_node_marker::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("preprocessing_mask", graph::attribute_holder_version, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

const std::string& preprocessing_node_marker::key() {
  static const std::string text = type_info().to_text();
  return text;
}

void mark_preprocessing_node(graph::node_base& node) {
  // Marking a node again overwrites the same entry.
  node.attributes()[preprocessing_node_marker::key()] =
      graph::make_attribute_value(preprocessing_node_marker{});
}

bool is_preprocessing_node(const graph::node_base& node) {
  return node.attributes().count(preprocessing_node_marker::key()) != 0;
}

}  // namespace inferium::ops
