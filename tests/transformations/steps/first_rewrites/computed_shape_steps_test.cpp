/*
 * Tests rewrite steps that replace constant data or constant reshape targets with values computed
 * in the graph. Helpers build a small broadcast or matrix product model and keep hold of the node
 * whose input the step rewires. The positive tests evaluate the model, run the step, check the new
 * source nodes and evaluate again, expecting equal numbers. The negative tests alter the pattern
 * and expect the step to report no change.
 */
#include "inferium/transformations/steps/first_rewrites/computed_shape_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/arithmetic_sequence_typed_op.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "tests/transformations/steps/first_rewrites/first_rewrites_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace first_rewrites_test;
using core::partial_shape_from_text;
using list = std::vector<std::int64_t>;

// Gives n consecutive values starting at `from`: iota(5) is 0 to 4 and iota(8, 1) is 1 to 8. A
// count of zero gives an empty list.
list iota(std::int64_t n, std::int64_t from = 0) {
  list v;
  for (std::int64_t i = 0; i < n; ++i) v.push_back(from + i);
  return v;
}

// Keeps the nodes a test needs after the step: y to feed evaluate, and the broadcast to see what
// its data input reads now.
struct broadcast_graph {
  std::shared_ptr<graph::graph_input_node> y;
  std::shared_ptr<ops::broadcast_to_shape_op_v3> broadcast;
  std::shared_ptr<graph::model> m;
};

// broadcast(constant, shape_of(y)) converted to f32.
broadcast_graph make_broadcast(const char* y_shape, const graph::output_port& data,
                               ops::broadcast_mode mode = ops::broadcast_mode_two_way) {
  broadcast_graph g;
  g.y = testing::make_input(partial_shape_from_text(y_shape));
  // The target shape is computed from y, not stored as a constant, so the broadcast has a shape
  // source in the graph from which a range can take its length.
  auto target = ops::make_shape_of_typed_op(g.y->output_port(0), core::element_type_i64);
  g.broadcast = ops::make_broadcast_to_shape_op_v3(data, target->output_port(0), {mode, 0});
  // The data may be i32 or i64, while evaluate reads results as f32, so the model must end in a
  // conversion.
  auto as_float = ops::make_element_type_conversion_op(g.broadcast->output_port(0), core::element_type_f32);
  g.m = model_of({as_float->output_port(0)}, {g.y});
  return g;
}

TEST(ArangeBroadcastToRange, SequenceBecomesARangeOfTheTargetDimension) {
  struct row {
    const char* label;
    core::static_shape shape;
    core::element_type type;
    const char* y;
    // True where the constant has unit axes around the sequence. The range has one axis, so they
    // must be put back: for {1, 8, 1} the inserted axes are 0 and 2.
    bool unsqueezed;
  };
  // In the "target dimension 1" row the constant has 8 elements while y is [2,1]. The two-way
  // broadcast gives [2,8], so a range that took its length from y alone would hold one element and
  // change the result.
  const row rows[] = {
      {"vector to [1,8]", {8}, core::element_type_i32, "[1,8]", false},
      {"vector to [3,8]", {8}, core::element_type_i32, "[3,8]", false},
      {"target dimension 1", {8}, core::element_type_i64, "[2,1]", false},
      {"middle axis", {1, 8, 1}, core::element_type_i64, "[2,8,3]", true},
  };
  for (const row& r : rows) {
    auto g = make_broadcast(r.y, int_constant(iota(8), r.shape, r.type));
    // Evaluated before the step, because run_step edits this same model in place.
    const auto before = evaluate(g.m, {g.y});
    EXPECT_TRUE(run_step<arange_broadcast_to_range_step>(g.m)) << r.label;
    // Reads the source through the original broadcast node: the step is expected to rewire its
    // data input and leave the node itself in the model.
    graph::node_ptr source = g.broadcast->input_source_node(0);
    if (r.unsqueezed) {
      // Must pass before the source is used as an axes node, since its input 1 is read and its
      // input 0 is followed to the range.
      ASSERT_NE(std::dynamic_pointer_cast<ops::insert_unit_axes_op>(source), nullptr) << r.label;
      EXPECT_EQ(input_values(source, 1), (list{0, 2})) << r.label;
      source = source->input_source_node(0);
    }
    auto range = std::dynamic_pointer_cast<ops::arithmetic_sequence_typed_op>(source);
    ASSERT_NE(range, nullptr) << r.label;
    // The range must keep the constant's element type, i32 or i64, because the nodes after it were
    // built for that type.
    EXPECT_EQ(range->output_element_type(0), r.type) << r.label;
    g.m->validate();
    EXPECT_EQ(evaluate(g.m, {g.y}), before) << r.label;
    // No constant left to match.
    EXPECT_FALSE(run_step<arange_broadcast_to_range_step>(g.m)) << r.label;
  }
}

TEST(ArangeBroadcastToRange, LeavesOtherConstants) {
  struct row {
    const char* label;
    list values;
    core::static_shape shape;
    core::element_type type;
    ops::broadcast_mode mode;
  };
  // Each row departs from the accepted pattern in one respect: length, a second axis longer than
  // 1, order, starting value, element type or broadcast mode. Eight elements pass in the test
  // above, while 5 and 500 are refused here.
  const row rows[] = {
      {"five elements", iota(5), {5}, core::element_type_i64, ops::broadcast_mode_two_way},
      {"500 elements", iota(500), {500}, core::element_type_i64, ops::broadcast_mode_two_way},
      {"two long axes", iota(8), {2, 4}, core::element_type_i64, ops::broadcast_mode_two_way},
      {"other order", {0, 1, 2, 3, 4, 5, 7, 6}, {8}, core::element_type_i64, ops::broadcast_mode_two_way},
      {"from one", iota(8, 1), {8}, core::element_type_i64, ops::broadcast_mode_two_way},
      {"real", iota(8), {8}, core::element_type_f32, ops::broadcast_mode_two_way},
      {"trailing mode", iota(8), {8}, core::element_type_i64, ops::broadcast_mode_trailing},
  };
  for (const row& r : rows) {
    // Picks a y whose last dimensions equal the constant's shape, such as [3,2,4] for {2, 4}. The
    // broadcast is then valid, and a refusal comes from the step's own conditions.
    const char* y = r.shape.size() == 2
                        ? "[3,2,4]"
                        : (r.values.size() == 500 ? "[2,500]" : (r.values.size() == 5 ? "[2,5]" : "[2,8]"));
    auto g = make_broadcast(y, int_constant(r.values, r.shape, r.type), r.mode);
    EXPECT_FALSE(run_step<arange_broadcast_to_range_step>(g.m)) << r.label;
    EXPECT_NE(graph::cast_to_constant(g.broadcast->input_source_node(0)), nullptr) << r.label;
  }
}

// Here x is the data of the reshape and other is the product's remaining operand. Tests pass them
// to evaluate in this order, the same as in the model's parameter list.
struct product_graph {
  std::shared_ptr<graph::graph_input_node> x, other;
  std::shared_ptr<ops::shape_reinterpret_op> reshape;
  std::shared_ptr<graph::model> m;
};

// The target must hold as many elements as x, for example 24 for [2,3,4] and {6, 4}. The transpose
// flags go with the product's operand positions, not with the reshape: when reshape_first is
// false, transpose_first applies to other.
product_graph make_product(bool reshape_first, const char* x_shape, const list& target,
                           const char* other_shape, bool transpose_first, bool transpose_second) {
  product_graph g;
  g.x = testing::make_input(partial_shape_from_text(x_shape));
  g.other = testing::make_input(partial_shape_from_text(other_shape));
  g.reshape = ops::make_shape_reinterpret_op(g.x->output_port(0), int_vector(target), false);
  auto product = reshape_first
                     ? ops::make_matrix_multiply_op(g.reshape->output_port(0), g.other->output_port(0),
                                                    transpose_first, transpose_second)
                     : ops::make_matrix_multiply_op(g.other->output_port(0), g.reshape->output_port(0),
                                                    transpose_first, transpose_second);
  g.m = model_of({product->output_port(0)}, {g.x, g.other});
  return g;
}

TEST(MatmulOperandReshape, TargetComputedFromTheOtherOperand) {
  struct row {
    const char* label;
    bool first;
    const char* x;
    list target;
    const char* other;
    bool ta, tb;
    bool k_first;  // the contracted dimension leads the new target
  };
  // The contracted dimension is 4 in each row. A first operand of {6, 4} has it last, but with
  // transposition the target is {4, 6} and it leads. For a second operand this is reversed: {4, 6}
  // leads with it, and {6, 4} transposed does not.
  const row rows[] = {
      {"first operand", true, "[2,3,4]", {6, 4}, "[4,5]", false, false, false},
      {"first operand transposed", true, "[2,3,4]", {4, 6}, "[4,5]", true, false, true},
      {"first operand, other transposed", true, "[2,3,4]", {6, 4}, "[5,4]", false, true, false},
      {"first operand, vector", true, "[2,3,4]", {6, 4}, "[4]", false, false, false},
      {"second operand", false, "[2,2,6]", {4, 6}, "[5,4]", false, false, true},
      {"second operand transposed", false, "[2,2,6]", {6, 4}, "[5,4]", false, true, false},
      {"second operand, vector", false, "[2,2,6]", {4, 6}, "[4]", false, false, true},
  };
  for (const row& r : rows) {
    auto g = make_product(r.first, r.x, r.target, r.other, r.ta, r.tb);
    const auto before = evaluate(g.m, {g.x, g.other});
    // There is one step for each operand side, so the row's side decides which one is run.
    const bool changed = r.first ? run_step<matmul_first_operand_reshape_step>(g.m)
                                 : run_step<matmul_second_operand_reshape_step>(g.m);
    ASSERT_TRUE(changed) << r.label;
    auto concat = std::dynamic_pointer_cast<ops::concatenation_op>(g.reshape->input_source_node(1));
    ASSERT_NE(concat, nullptr) << r.label;
    // Index of the concat input holding the free dimension, the side opposite the contracted one.
    // With the 4 last, input 0 is -1 and the reshape works it out as 24 / 4 = 6.
    const std::uint64_t free_at = r.k_first ? 1 : 0;
    EXPECT_EQ(input_values(concat, free_at), (list{-1})) << r.label;
    g.m->validate();
    // The shapes of x and other are static, so the computed target must still resolve to the exact
    // lengths of the old constant one.
    EXPECT_EQ(g.reshape->output_partial_shape(0),
              core::partial_shape_from_lengths({r.target[0], r.target[1]}))
        << r.label;
    EXPECT_EQ(evaluate(g.m, {g.x, g.other}), before) << r.label;
  }
}

TEST(MatmulOperandReshape, LeavesOtherProducts) {
  // Other operand from a transpose or a reshape.
  {
    auto x = testing::make_input(partial_shape_from_text("[2,3,4]"));
    auto y = testing::make_input(partial_shape_from_text("[5,4]"));
    auto reshape = ops::make_shape_reinterpret_op(x->output_port(0), int_vector({6, 4}), false);
    auto transposed = ops::make_transpose_op(y->output_port(0), int_vector({1, 0}));
    auto product = ops::make_matrix_multiply_op(reshape->output_port(0), transposed->output_port(0));
    // A second reshape of x, not a reuse of the first: a reshape with two readers is refused for
    // that reason alone, which would hide the condition tested here.
    auto reshape_b = ops::make_shape_reinterpret_op(x->output_port(0), int_vector({6, 4}), false);
    auto reshaped_other = ops::make_shape_reinterpret_op(y->output_port(0), int_vector({4, 5}), false);
    auto product_b = ops::make_matrix_multiply_op(reshape_b->output_port(0), reshaped_other->output_port(0));
    auto m = model_of({product->output_port(0), product_b->output_port(0)}, {x, y});
    EXPECT_FALSE(run_step<matmul_first_operand_reshape_step>(m));
  }
  // A rank-3 reshape; a reshape with a second reader; an other operand of dynamic rank.
  {
    // Each product breaks a different condition, and one run over the shared model must leave them
    // alone. The step reports on the model as a whole, so a rewrite of any of the three fails the
    // test.
    auto x = testing::make_input(partial_shape_from_text("[2,3,4]"));
    auto y = testing::make_input(partial_shape_from_text("[4,5]"));
    auto d = testing::make_input(partial_shape_from_text("..."));
    auto rank3 = ops::make_shape_reinterpret_op(x->output_port(0), int_vector({1, 6, 4}), false);
    auto p1 = ops::make_matrix_multiply_op(rank3->output_port(0), y->output_port(0));
    auto shared = ops::make_shape_reinterpret_op(x->output_port(0), int_vector({6, 4}), false);
    auto p2 = ops::make_matrix_multiply_op(shared->output_port(0), y->output_port(0));
    // Also made a model output below, so that this second reader of the reshape belongs to the
    // model the step walks.
    auto second_reader = testing::make_op({shared->output_port(0)});
    auto lone = ops::make_shape_reinterpret_op(x->output_port(0), int_vector({6, 4}), false);
    auto p3 = ops::make_matrix_multiply_op(lone->output_port(0), d->output_port(0));
    auto m =
        model_of({p1->output_port(0), p2->output_port(0), second_reader->output_port(0), p3->output_port(0)},
                 {x, y, d});
    EXPECT_FALSE(run_step<matmul_first_operand_reshape_step>(m));
    EXPECT_FALSE(run_step<matmul_second_operand_reshape_step>(m));
  }
}

}  // namespace
}  // namespace inferium::transformations
