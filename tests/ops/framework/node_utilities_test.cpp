/*
 * Checks how constant nodes are built from 64-bit and 32-bit integer lists, and how an equality
 * node is built straight from two source nodes. A table of shapes and value lists drives both
 * makers for the refused rows and the 64-bit maker for the accepted ones, whose stored elements
 * are then read back. Graph inputs serve as the non-constant counterexample and as the operands of
 * the equality.
 */
#include "inferium/ops/framework/node_utilities.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "inferium/graph/graph_input_node.hpp"

namespace inferium::ops {
namespace {

// A list is accepted when it holds exactly one value, which fills the whole shape, or as many
// values as the shape has elements. So {3} takes {4} or {1, 2, 3} but not {1, 2}, and {2, 0} takes
// one value or none.
TEST(ConstantMakers, ValueCountRule) {
  struct row {
    core::static_shape shape;
    std::vector<std::int64_t> values;
    bool accepted;
  };
  const row rows[] = {
      {{2, 0}, {5}, true}, {{2, 0}, {}, true}, {{2, 0}, {1, 2}, false}, {{}, {7}, true},
      {{}, {}, false},     {{3}, {4}, true},   {{3}, {1, 2, 3}, true},  {{3}, {1, 2}, false},
  };
  for (const row& r : rows) {
    if (!r.accepted) {
      EXPECT_THROW(make_constant_node_from_int64_values(core::element_type_i32, r.shape, r.values),
                   graph::node_check_error);
      std::vector<std::int32_t> narrow(r.values.begin(), r.values.end());
      EXPECT_THROW(make_constant_node_from_int32_values(core::element_type_i32, r.shape, narrow),
                   graph::node_check_error);
      continue;
    }
    auto c = make_constant_node_from_int64_values(core::element_type_i32, r.shape, r.values);
    // An empty shape leaves the product at 1, so a scalar has one element; {2, 0} gives 0.
    std::uint64_t count = 1;
    for (std::uint64_t length : r.shape) count *= length;
    ASSERT_EQ(c->element_count(), count);
    std::vector<std::int32_t> stored(c->element_count());
    // An empty vector may return a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (!stored.empty()) std::memcpy(stored.data(), c->data(), stored.size() * sizeof(std::int32_t));
    for (std::size_t i = 0; i < stored.size(); ++i)
      EXPECT_EQ(stored[i], r.values.size() == 1 ? r.values[0] : r.values[i]);
    EXPECT_TRUE(shared_node_is_constant(c));
    EXPECT_EQ(c->self(), c);
  }
  // 200 fits u8 but not a signed byte, and reading the second byte shows that elements are stored
  // one byte apart.
  auto c32 = make_constant_node_from_int32_values(core::element_type_u8, {2}, {3, 200});
  EXPECT_EQ(static_cast<const std::uint8_t*>(c32->data())[1], 200);
  EXPECT_FALSE(shared_node_is_constant(
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({1}))));
  EXPECT_FALSE(shared_node_is_constant(nullptr));
}

TEST(NodeMakers, EqualityOverTwoNodesBroadcastsTheirDefaultOutputs) {
  auto a = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({2, 3}));
  auto b = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({3}));
  auto eq = make_equality_op(a, b);
  EXPECT_EQ(eq->input_source_node(0), a);
  EXPECT_EQ(eq->input_source_node(1), b);
  EXPECT_EQ(eq->output_element_type(0), core::element_type_boolean);
  EXPECT_EQ(eq->output_partial_shape(0), core::partial_shape_from_lengths({2, 3}));
  EXPECT_EQ(eq->self(), eq);
}

}  // namespace
}  // namespace inferium::ops
