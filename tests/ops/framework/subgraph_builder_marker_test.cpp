/*
 * Checks the marker that set_subgraph_builder_marker stores in a node's attribute map, and the
 * holder that wraps it as a runtime attribute. Each test starts from a fresh input node, sets the
 * marker through the free function and reads the stored value back under the marker's key. The
 * first test looks at presence and object identity, the second at what the holder allows and
 * refuses.
 */
#include "inferium/ops/framework/subgraph_builder_marker.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"

namespace inferium::ops {
namespace {

std::shared_ptr<graph::node_base> some_node() {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape({2, 3}));
}

TEST(SubgraphBuilderMarkerTest, SetOnceAndFoundByKey) {
  const auto node = some_node();
  EXPECT_FALSE(has_subgraph_builder_marker(node));
  // An unrelated attribute must not pass for the marker, so a non-empty map is not enough.
  node->attributes()["another_attribute"] = core::any_value("x");
  EXPECT_FALSE(has_subgraph_builder_marker(node));
  set_subgraph_builder_marker(node);
  EXPECT_TRUE(has_subgraph_builder_marker(node));
  const void* first = node->attributes().at(subgraph_builder_marker::key()).address();
  // A second call must leave the first marker in place: the map still has two entries, and the
  // address taken before the call is unchanged.
  set_subgraph_builder_marker(node);
  EXPECT_EQ(node->attributes().size(), 2u);
  EXPECT_EQ(node->attributes().at(subgraph_builder_marker::key()).address(), first);
  EXPECT_EQ(subgraph_builder_marker::key(), subgraph_builder_marker_type_info().to_text());
}

TEST(SubgraphBuilderMarkerTest, HolderAccessCopyCompareAndRead) {
  const auto node = some_node();
  set_subgraph_builder_marker(node);
  const core::any_value& value = node->attributes().at(subgraph_builder_marker::key());
  EXPECT_TRUE(value.is<subgraph_builder_marker>());
  EXPECT_TRUE(graph::any_value_holds_runtime_attribute(value));
  // Addresses are compared, so the record must be the one shared object and not an equal copy.
  EXPECT_EQ(&graph::any_value_as_runtime_attribute(value).get_type_info(),
            &subgraph_builder_marker_type_info());
  EXPECT_THROW(value.as<int>(), core::general_error);
  // A copy holds a new marker object.
  const std::shared_ptr<core::any_impl> copy = value.implementation()->clone();
  EXPECT_NE(copy->value_address(), value.address());
  EXPECT_TRUE(copy->holds_type(typeid(subgraph_builder_marker)));
  // Markers cannot be compared with each other or read from text; other values compare unequal.
  EXPECT_THROW(value.implementation()->equals(*copy), core::general_error);
  EXPECT_FALSE(value.implementation()->equals(*core::any_value("x").implementation()));
  std::istringstream in("marker");
  EXPECT_THROW(copy->read(in), core::general_error);
  // The marker keeps a weak reference to itself.
  const auto* holder = dynamic_cast<const subgraph_builder_marker_holder*>(value.implementation().get());
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->marker()->shared_from_this(), holder->marker());
}

}  // namespace
}  // namespace inferium::ops
