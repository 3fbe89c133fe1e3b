#pragma once
// Run-time class tests of graph nodes used by steps and by the model container. Each answers
// whether the node's dynamic class is, or derives from, one class; a null node is none.

#include <memory>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/state_variable.hpp"

namespace inferium::graph {

// True when the node is a constant.
inline bool node_class_test_a(const graph::node_base* node) {
  return dynamic_cast<const graph::constant_node*>(node) != nullptr;
}
inline bool node_class_test_a(const std::shared_ptr<graph::node_base>& node) {
  return node_class_test_a(node.get());
}

// True when the node is a graph input node.
inline bool node_class_test_b(const graph::node_base* node) {
  return dynamic_cast<const graph::graph_input_node*>(node) != nullptr;
}
inline bool node_class_test_b(const std::shared_ptr<graph::node_base>& node) {
  return node_class_test_b(node.get());
}

// True when the node is a result node.
inline bool node_class_test_c(const graph::node_base* node) {
  return dynamic_cast<const graph::result_node*>(node) != nullptr;
}
inline bool node_class_test_c(const std::shared_ptr<graph::node_base>& node) {
  return node_class_test_c(node.get());
}

// True when the node is of the class of a model's sink list.
inline bool node_class_test_d(const std::shared_ptr<graph::node_base>& node) {
  return dynamic_cast<const graph::sink_node*>(node.get()) != nullptr;
}

}  // namespace inferium::graph
