/*
 * Checks the test for joining ops, the matching pointer cast and the indexed access to a list of
 * partial shapes. Reference counts are compared around the calls to show that a query leaves no
 * extra owner behind.
 */
#include "inferium/ops/framework/joining_op_match.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "tests/support/joining_test_op.hpp"
#include "tests/support/test_nodes.hpp"

namespace inferium::ops {
namespace {

TEST(JoiningOpMatchTest, DerivedClassesPassAndOtherNodesDoNot) {
  auto input = graph::make_graph_input_node(core::element_type_i64, core::partial_shape_from_lengths({1}));
  graph::node_ptr joining = std::make_shared<testing::joining_test_op>(
      graph::output_port_list{input->output_port(0), input->output_port(0)});
  // The count is taken after setup, so later differences come from the calls alone: none for the
  // query, and one for the pointer that the cast returns.
  const long before = joining.use_count();
  EXPECT_TRUE(is_joining_op(joining));
  EXPECT_EQ(joining.use_count(), before);
  graph::node_ptr cast = cast_to_joining_op(joining);
  EXPECT_EQ(cast, joining);
  EXPECT_EQ(joining.use_count(), before + 1);
  cast.reset();

  graph::node_ptr other = input;
  const long other_before = other.use_count();
  EXPECT_FALSE(is_joining_op(other));
  EXPECT_EQ(cast_to_joining_op(other), nullptr);
  EXPECT_EQ(other.use_count(), other_before);
  EXPECT_FALSE(is_joining_op(nullptr));
  EXPECT_EQ(cast_to_joining_op(nullptr), nullptr);
}

TEST(JoiningOpMatchTest, ShapeListAccessIsTheElementAndChecksTheIndex) {
  std::vector<core::partial_shape> list{core::partial_shape_from_lengths({2}),
                                        core::partial_shape_from_lengths({3, 4})};
  // Comparing addresses shows that the element itself is returned and not a copy, for mutable and
  // constant lists alike.
  EXPECT_EQ(&partial_shape_list_at(list, 0), &list[0]);
  const auto& constant_list = list;
  EXPECT_EQ(&partial_shape_list_at(constant_list, 1), &list[1]);
  try {
    // Index 2 equals the list's size, the first invalid index.
    partial_shape_list_at(list, 2);
    FAIL();
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("index 2"), std::string::npos);
  }
}

}  // namespace
}  // namespace inferium::ops
