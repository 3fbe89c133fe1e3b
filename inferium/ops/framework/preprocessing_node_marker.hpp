#pragma once
// The marker that the preprocessing build puts on the arithmetic nodes it inserts (the mean and
// scale steps), so that later steps can tell inserted preprocessing from the model's own nodes.

#include <string>

#include "inferium/graph/node_base.hpp"
#include "inferium/graph/runtime_attribute.hpp"

namespace inferium::ops {

class preprocessing_node_marker final : public graph::runtime_attribute {
 public:
  static const core::type_info_record& type_info();
  // The key of the marker in a node's runtime attributes: the text of its type record.
  static const std::string& key();
  const core::type_info_record& get_type_info() const override { return type_info(); }
};

void mark_preprocessing_node(graph::node_base& node);
bool is_preprocessing_node(const graph::node_base& node);

}  // namespace inferium::ops
