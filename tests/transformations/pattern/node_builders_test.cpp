/*
 * Checks two graph builders by reading back the nodes they return. One joins the outputs of
 * several nodes along an axis; the other gives a node's shape as a constant when it can be folded
 * and as a shape operation otherwise. Inputs come from shape text, so a case differs from the next
 * mainly in the lengths written there.
 */
#include "inferium/transformations/pattern/node_builders.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"

namespace inferium::transformations {
namespace {

std::shared_ptr<graph::graph_input_node> f32_input(const char* shape) {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
}

graph::node_ptr i64_constant(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, values);
}

TEST(NodeBuilders, AConcatenationOverNodesTakesEveryOutputOfEach) {
  auto x = f32_input("[2,6]");
  // Two outputs of [2,3] each.
  auto split = ops::make_equal_split_op(x->output_port(0), i64_constant({}, {1})->output_port(0), 2);
  ASSERT_EQ(split->output_count(), 2u);
  auto y = f32_input("[2,5]");
  // The null entry adds no input. y gives one and split gives two, so there are three inputs in
  // list order, and axis 1 becomes 5 + 3 + 3 = 11 while axis 0 stays 2.
  auto concat = make_concatenate_node_from_nodes({y, nullptr, split}, 1);
  ASSERT_EQ(concat->input_count(), 3u);
  EXPECT_EQ(concat->input_source_node(0), y);
  // Input 0 is y, so inputs 1 and 2 must read split outputs 0 and 1.
  for (std::uint64_t i : {1u, 2u}) {
    EXPECT_EQ(concat->input_source(i).node(), split.get());
    EXPECT_EQ(concat->input_source(i).index(), i - 1);
  }
  EXPECT_EQ(concat->single_output_static_shape(), (core::static_shape{2, 11}));
}

TEST(NodeBuilders, AFoldedShapeOfIsAConstantOnlyForAStaticShape) {
  auto fixed = f32_input("[2,3,5]");
  auto folded = graph::cast_to_constant(make_folded_shape_of(fixed));
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(folded->single_output_element_type(), built_shape_element_type);
  EXPECT_EQ(graph::constant_values_as_vector<std::int64_t>(*folded), (std::vector<std::int64_t>{2, 3, 5}));

  // A single unknown length prevents folding, even though the rank and the other lengths are
  // known.
  auto open = f32_input("[2,?,5]");
  graph::node_ptr shape = make_folded_shape_of(open);
  auto* typed = dynamic_cast<ops::shape_of_typed_op*>(shape.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(shape->input_source_node(0), open);
  EXPECT_EQ(shape->single_output_element_type(), built_shape_element_type);
}

}  // namespace
}  // namespace inferium::transformations
