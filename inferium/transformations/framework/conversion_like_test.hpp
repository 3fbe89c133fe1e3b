#pragma once
// The class test the layer cut uses beside the element-type conversion test: true when the node is
// an element-type conversion to the type of a second input (or derives from that class).

#include <memory>

#include "inferium/graph/node_base.hpp"
#include "inferium/ops/conversion/element_type_conversion_like_op.hpp"

namespace inferium::transformations {

inline bool node_class_test_t(const graph::node_base* node) {
  return node != nullptr &&
         node->node_type_info().is_castable(ops::element_type_conversion_like_op::type_info());
}
inline bool node_class_test_t(const std::shared_ptr<graph::node_base>& node) {
  return node_class_test_t(node.get());
}

}  // namespace inferium::transformations
