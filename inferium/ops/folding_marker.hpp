#pragma once
// The marker attribute that keeps a node from being folded into a constant.

#include <string>

#include "inferium/core/type_info.hpp"
#include "inferium/graph/runtime_attribute.hpp"

namespace inferium::graph {
class node_base;
}

namespace inferium::ops {

class folding_disabled_marker final : public graph::runtime_attribute {
 public:
  static const core::type_info_record& type_info();
  const core::type_info_record& get_type_info() const override { return type_info(); }
};

// The runtime-attribute key of the marker: the text of its record.
const std::string& folding_disabled_marker_key();
// Puts the marker on the node.
void disable_node_folding(graph::node_base& node);

// True when the node carries the marker; a null node is a check failure.
bool node_folding_marker_test(const graph::node_base* node);

}  // namespace inferium::ops
