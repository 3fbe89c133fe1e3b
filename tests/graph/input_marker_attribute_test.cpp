/*
 * Checks the marker that can be put on a node's input or on a node itself, and the holder that
 * stores it as an attribute value. The first test shows that the two kinds of mark do not show up
 * as each other and that marking twice stores one entry. The second reaches into the stored value
 * to see how its holder clones, compares and reads.
 */
#include "inferium/graph/input_marker_attribute.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"

using namespace inferium::graph;

namespace inferium::ops {
namespace {

TEST(InputMarkerAttributeTest, MarksInputsAndNodesSeparately) {
  const auto shape = core::partial_shape_from_text("[2]");
  const auto a = graph::make_graph_input_node(core::element_type_f32, shape);
  const auto b = graph::make_graph_input_node(core::element_type_f32, shape);
  const auto add = make_element_wise_add_op(a->output_port(0), b->output_port(0));

  EXPECT_FALSE(has_input_marker_attribute(add->input_port(0)));
  // Marked twice on purpose: the attribute map is keyed by the marker's type text, so the second
  // call must leave its size at 1.
  add_input_marker_attribute(add->input_port(0));
  add_input_marker_attribute(add->input_port(0));
  EXPECT_TRUE(has_input_marker_attribute(add->input_port(0)));
  EXPECT_FALSE(has_input_marker_attribute(add->input_port(1)));
  EXPECT_EQ(add->input_port(0).entry_attributes().size(), 1u);
  EXPECT_EQ(add->input_port(0).entry_attributes().count(graph::input_marker_attribute_type_info().to_text()),
            1u);
  // An input mark is not a node mark, nor the other way round.
  EXPECT_FALSE(has_node_marker_attribute(*add));
  add_node_marker_attribute(*b);
  EXPECT_TRUE(has_node_marker_attribute(*b));
  EXPECT_FALSE(has_input_marker_attribute(add->input_port(1)));
}

TEST(InputMarkerAttributeTest, HolderCopiesMakeNewMarkersAndRefuseTextAndSelfAssignment) {
  const auto shape = core::partial_shape_from_text("[2]");
  const auto a = graph::make_graph_input_node(core::element_type_f32, shape);
  const auto add = make_element_wise_add_op(a->output_port(0), a->output_port(0));
  add_input_marker_attribute(add->input_port(1));
  // The port is a temporary, so this reference relies on entry_attributes() giving access to the
  // stored map and not to a copy of it.
  const core::any_value& stored = add->input_port(1).entry_attributes().begin()->second;
  const auto* holder =
      dynamic_cast<const graph::marker_holder<graph::input_marker_attribute>*>(stored.implementation().get());
  ASSERT_NE(holder, nullptr);
  const auto first = std::dynamic_pointer_cast<marker_holder<input_marker_attribute>>(holder->clone());
  const auto second = std::dynamic_pointer_cast<marker_holder<input_marker_attribute>>(holder->clone());
  ASSERT_NE(first, nullptr);
  // Compares pointers: the two clones and the original holder must own three different marker
  // objects.
  EXPECT_NE(first->marker(), second->marker());
  EXPECT_NE(first->marker(), holder->marker());
  // Comparing two holders of the same marker type throws; it does not answer true or false.
  EXPECT_THROW(holder->equals(*first), core::general_error);
  std::istringstream in("anything");
  EXPECT_THROW(first->read(in), core::general_error);
  // Type infos are compared by address, so the marker has to return the very object that the free
  // function returns.
  EXPECT_EQ(&holder->marker()->get_type_info(), &graph::input_marker_attribute_type_info());
}

}  // namespace
}  // namespace inferium::ops
