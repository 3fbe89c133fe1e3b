/*
 * Checks the helpers that test a node's kind or cast it to a kind. Most nodes are made from a type
 * record and a single input, so the answers rest on the record and its chain of parents. The last
 * two tests use the real builders and look at who owns the node after a cast: some casts return a
 * further handle, while the conversion cast takes the caller's handle over when it succeeds.
 */
#include "inferium/transformations/pattern/node_kind_tests.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::transformations {
namespace {

using namespace inferium::testing;

// The third argument is the parent record, which makes this kind a child of the reshape kind. The
// function-local static gives each caller the same record object.
const core::type_info_record& derived_reshape_record() {
  static const core::type_info_record record("derived_reshape", "test1",
                                             &ops::shape_reinterpret_op_type_info());
  return record;
}

TEST(NodeKindTests, TestsAndCastsFollowTheRecordChain) {
  auto input = testing::make_input(core::partial_shape_from_lengths({2}));
  const graph::output_port_list in{input->output_port(0)};
  graph::node_ptr reshape = testing::make_op<&ops::shape_reinterpret_op_type_info>(in);
  graph::node_ptr derived = make_op<&derived_reshape_record>(in);
  graph::node_ptr matmul = make_op<&ops::matrix_multiply_op_type_info>(in);
  graph::node_ptr slice = make_op<&ops::slice_op_type_info>(in);
  graph::node_ptr strided = make_op<&ops::strided_slice_op_type_info>(in);
  graph::node_ptr broadcast = make_op<&ops::broadcast_to_shape_op_v3_type_info>(in);
  graph::node_ptr plain = make_op(in);

  EXPECT_TRUE(node_is_kind(reshape));
  // The node's own record is not the reshape one; the answer is true because the parent is.
  EXPECT_TRUE(node_is_kind(derived));
  EXPECT_FALSE(node_is_kind(plain));
  EXPECT_TRUE(node_is_matrix_multiply_op(matmul));
  EXPECT_TRUE(node_is_slice_op(slice));
  // A strided slice has its own record and does not count as a slice.
  EXPECT_FALSE(node_is_slice_op(strided));
  EXPECT_TRUE(is_strided_slice(strided));
  EXPECT_TRUE(node_is_transpose_op(make_op<&ops::transpose_op_type_info>(in)));
  EXPECT_TRUE(node_is_squeeze_op(make_op<&ops::length_one_axis_removal_op_v1_type_info>(in)));
  EXPECT_TRUE(node_is_unsqueeze_op(make_op<&ops::insert_unit_axes_op_type_info>(in)));

  // The cast returns the same node, still with its derived record, so handles compare equal.
  EXPECT_EQ(as_reshape_op(derived), derived);
  EXPECT_EQ(as_matrix_multiply_op(matmul), matmul);
  EXPECT_EQ(as_broadcast_op(broadcast), broadcast);
  EXPECT_EQ(as_slice_op(slice), slice);
  // A failed cast leaves the reference count as it was.
  const long uses = strided.use_count();
  EXPECT_EQ(as_strided_slice(plain), nullptr);
  EXPECT_EQ(as_reshape_op(nullptr), nullptr);
  // The handle returned here is a temporary that ends with the statement, so the count read next
  // is back at its earlier value.
  EXPECT_EQ(as_strided_slice(strided), strided);
  EXPECT_EQ(strided.use_count(), uses);
}

// The cast takes the handle by reference. On failure the handle keeps its node; on success it is
// left null and the result owns the node.
TEST(NodeKindTests, ConversionCastMovesOnlyOnSuccess) {
  auto input = testing::make_input(core::partial_shape_from_lengths({2}));
  graph::node_ptr other = testing::make_op({input->output_port(0)});
  EXPECT_EQ(cast_to_element_type_conversion_op(other), nullptr);
  EXPECT_NE(other, nullptr);
  graph::node_ptr conversion =
      ops::make_element_type_conversion_op(input->output_port(0), core::element_type_i32);
  // Taken before the cast, because the handle is null afterwards and could not be compared with
  // the result.
  graph::node_base* raw = conversion.get();
  auto cast = cast_to_element_type_conversion_op(conversion);
  EXPECT_EQ(cast.get(), raw);
  EXPECT_EQ(conversion, nullptr);
}

TEST(NodeKindTests, RecurrentSequenceAndConstantCasts) {
  auto x = testing::make_input(core::partial_shape_from_lengths({1, 4, 3}));
  // The number of values must fill the shape: {1, 2, 3} needs 1 * 2 * 3 = 6, and {1, 2, 2} needs
  // 4.
  const auto f32 = [](std::vector<float> values, core::static_shape shape) {
    return std::make_shared<graph::constant_node>(core::element_type_f32, shape, values)->output_port(0);
  };
  const graph::node_ptr constant = std::make_shared<graph::constant_node>(
      core::element_type_i32, core::static_shape{1}, std::vector<std::int32_t>{4});
  const graph::output_port lengths = constant->output_port(0);
  // The sizes have to agree: one batch of 4 steps with 3 features, a sequence length of 4, hidden
  // size 2 and one direction.
  graph::node_ptr rnn = ops::make_single_gate_sequence_op(
      x->output_port(0), f32({0, 0}, {1, 1, 2}), lengths, f32(std::vector<float>(6, 0.1f), {1, 2, 3}),
      f32(std::vector<float>(4, 0.1f), {1, 2, 2}), f32({0, 0}, {1, 2}), 2, ops::sweep_direction::forward,
      {"tanh"}, {}, {}, 0.0f);
  graph::node_ptr plain = testing::make_op({x->output_port(0)});

  // Of the three sequence casts, just this one accepts the node built above; the other two return
  // null for it, as they do for a wrong kind.
  EXPECT_EQ(cast_to_recurrent_sequence_c(rnn), rnn);
  EXPECT_EQ(cast_to_recurrent_sequence_a(rnn), nullptr);
  EXPECT_EQ(cast_to_recurrent_sequence_b(rnn), nullptr);
  EXPECT_EQ(cast_to_recurrent_sequence_c(plain), nullptr);
  EXPECT_EQ(cast_to_recurrent_sequence_c(nullptr), nullptr);
  EXPECT_EQ(cast_to_node_class_a(constant), constant);
  EXPECT_EQ(cast_to_node_class_a(rnn), nullptr);
  EXPECT_EQ(cast_to_node_class_a(nullptr), nullptr);
  // The casts copy: the caller's handle stays.
  EXPECT_NE(rnn, nullptr);
  EXPECT_NE(constant, nullptr);
}

}  // namespace
}  // namespace inferium::transformations
