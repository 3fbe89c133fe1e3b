#pragma once
// Run-time class tests of graph nodes used by steps and by the model container.

#include <memory>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/result_node.hpp"

namespace inferium::transformations {

// True when the node is a graph input node.
inline bool node_class_test_b(const std::shared_ptr<graph::node_base>& node) {
  return dynamic_cast<const graph::graph_input_node*>(node.get()) != nullptr;
}

// True when the node is a result node.
inline bool node_class_test_c(const graph::node_base* node) {
  return dynamic_cast<const graph::result_node*>(node) != nullptr;
}
inline bool node_class_test_c(const std::shared_ptr<graph::node_base>& node) {
  return node_class_test_c(node.get());
}

}  // namespace inferium::transformations
