/*
 * Exercises four rewrites on small graphs: a rank-one reshape target becoming [-1], the shape of a
 * constant becoming a constant, transposes absorbed into the flags of a matrix product, and a
 * reshape pair around a product keeping its leading dimensions. Most accepted cases evaluate the
 * model before the step and again afterwards, since a rewrite may change the graph but not its
 * results. Each rewrite also has near misses that must make the step return false. Shapes read
 * after a rewrite are current only once the model has been validated again.
 */
#include "inferium/transformations/steps/first_rewrites/reshape_matmul_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inferium/graph/node_name_set.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/transformations/steps/first_rewrites/node_names_attribute_step.hpp"
#include "tests/transformations/steps/first_rewrites/first_rewrites_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace first_rewrites_test;
using core::partial_shape_from_text;

TEST(ReshapeTargetToMinusOne, RankOneReshapeReadsMinusOne) {
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  // Six elements into one dimension: a target of -1 is inferred as 6 as well, so shape and values
  // stay the same.
  auto reshape = ops::make_shape_reinterpret_op(x->output_port(0), int_vector({6}), false);
  auto m = model_of({reshape->output_port(0)}, {x});
  const auto before = evaluate(m, {x});
  EXPECT_TRUE(run_step<reshape_target_to_minus_one_step>(m));
  EXPECT_EQ(input_values(reshape, 1), (std::vector<std::int64_t>{-1}));
  graph::node_ptr first_target = reshape->input_source_node(1);
  m->validate();
  EXPECT_EQ(reshape->output_partial_shape(0), partial_shape_from_text("[6]"));
  EXPECT_EQ(evaluate(m, {x}), before);
  // A second run puts a fresh [-1] in place and still reports a change.
  EXPECT_TRUE(run_step<reshape_target_to_minus_one_step>(m));
  EXPECT_NE(reshape->input_source_node(1), first_target);
  EXPECT_EQ(input_values(reshape, 1), (std::vector<std::int64_t>{-1}));
}

TEST(ReshapeTargetToMinusOne, LeavesOtherReshapes) {
  // Rank 2: a [-1] target would flatten it.
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  auto reshape = ops::make_shape_reinterpret_op(x->output_port(0), int_vector({3, 2}), false);
  auto m = model_of({reshape->output_port(0)}, {x});
  EXPECT_FALSE(run_step<reshape_target_to_minus_one_step>(m));
  EXPECT_EQ(input_values(reshape, 1), (std::vector<std::int64_t>{3, 2}));
  // A computed target.
  auto y = testing::make_input(partial_shape_from_text("[6]"));
  // The shape of y has one entry, so this reshape is also of rank one; the target not being a
  // constant is what keeps the step away.
  auto computed = ops::make_shape_reinterpret_op(
      x->output_port(0), ops::make_shape_of_op(y->output_port(0))->output_port(0), false);
  auto m2 = model_of({computed->output_port(0)}, {x, y});
  EXPECT_FALSE(run_step<reshape_target_to_minus_one_step>(m2));
}

TEST(ShapeOfConstantFolding, ConstantTakesNameAndAttributes) {
  struct row {
    bool typed;
    core::element_type type;
    bool named;
  };
  // The plain shape-of yields i64 and the typed one the requested i32; the folded constant has to
  // keep that type.
  for (const row& r : {row{false, core::element_type_i64, true}, row{true, core::element_type_i32, false}}) {
    auto data = f32_constant(ramp(6), {2, 3});
    graph::node_ptr shape_of = r.typed ? graph::node_ptr(ops::make_shape_of_typed_op(data, r.type))
                                       : graph::node_ptr(ops::make_shape_of_op(data));
    if (r.named) shape_of->set_given_name("dims");
    // Read before the step, so the row without a name of its own is compared with whatever the
    // node reported.
    const std::string name = shape_of->given_name();
    // Names recorded from fused nodes must pass to the constant, or they would disappear together
    // with the replaced node.
    shape_of->attributes().emplace(node_names_attribute::key(), make_node_names_holder({"origin"}));
    // The shape-of node is replaced, so the constant is found through the input of a reader that
    // stays in the graph.
    auto reader = testing::make_op({shape_of->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {});
    EXPECT_TRUE(run_step<shape_of_constant_folding_step>(m));
    auto folded = std::dynamic_pointer_cast<graph::constant_node>(reader->input_source_node(0));
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(folded->element_type(), r.type);
    EXPECT_EQ(graph::constant_values_as_vector<std::int64_t>(*folded), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(folded->given_name(), name);
    EXPECT_EQ(graph::node_name_set_names(*folded), (std::vector<std::string>{"origin"}));
  }
}

TEST(ShapeOfConstantFolding, NonConstantInputDoesNotMatch) {
  // The shape is fully static and could be computed, yet the step asks for a constant input and
  // leaves the node alone.
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  auto shape_of = ops::make_shape_of_op(x->output_port(0));
  auto reader = testing::make_op({shape_of->output_port(0)});
  auto m = model_of({reader->output_port(0)}, {x});
  EXPECT_FALSE(run_step<shape_of_constant_folding_step>(m));
  EXPECT_EQ(reader->input_source_node(0), shape_of);
}

TEST(TransposeIntoMatmul, LastTwoAxesTest) {
  struct row {
    const char* shape;
    std::vector<std::int64_t> order;
    bool constant;
    bool expected;
  };
  // Accepted orders swap the last two axes and keep the others in place, at rank 2, 3 or 4.
  // {1,0,2} swaps the wrong pair, {0,1,2} swaps nothing, and rank 1 has no pair. The fifth row has
  // the right order but hides it behind another node.
  const row rows[] = {
      {"[2,3,4]", {0, 2, 1}, true, true},      {"[3,4]", {1, 0}, true, true},
      {"[2,3,4]", {1, 0, 2}, true, false},     {"[2,3,4]", {0, 1, 2}, true, false},
      {"[2,3,4]", {0, 2, 1}, false, false},    {"[4]", {0}, true, false},
      {"[2,3,4,5]", {0, 1, 3, 2}, true, true},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text(r.shape));
    graph::output_port order = int_vector(r.order);
    if (!r.constant) {
      // Passing the constant through a plain op keeps its values out of reach, so the order counts
      // as computed.
      order = testing::make_op({order})->output_port(0);
    }
    auto t = ops::make_transpose_op(x->output_port(0), order);
    EXPECT_EQ(is_last_two_axes_transpose(t), r.expected) << r.shape;
  }
  // Dynamic rank, and a node of another class.
  auto dynamic = testing::make_input(partial_shape_from_text("..."));
  auto computed_order = testing::make_op({int_vector({1, 0})});
  EXPECT_FALSE(is_last_two_axes_transpose(
      ops::make_transpose_op(dynamic->output_port(0), computed_order->output_port(0))));
  EXPECT_FALSE(is_last_two_axes_transpose(testing::make_op({dynamic->output_port(0)})));
}

TEST(TransposeIntoMatmul, FoldsTransposesIntoFlags) {
  struct row {
    bool transpose_a_input, transpose_b_input, flag_a, flag_b;
  };
  // Flags chosen so that the products are defined on [2,3,4] inputs.
  for (const row& r :
       {row{true, false, false, false}, row{true, true, true, false}, row{false, true, true, true}}) {
    // Absorbing a transpose inverts the flag of its side. In the second row the left input becomes
    // [2,4,3] and flag_a reads it as [2,3,4]; the two cancel, so the folded product reads a
    // directly with the flag off. The right side had no flag and gains one. Both forms multiply
    // 3x4 by 4x3.
    auto a = testing::make_input(partial_shape_from_text("[2,3,4]"));
    auto b = testing::make_input(partial_shape_from_text("[2,3,4]"));
    graph::output_port left = a->output_port(0);
    graph::output_port right = b->output_port(0);
    if (r.transpose_a_input) left = ops::make_transpose_op(left, int_vector({0, 2, 1}))->output_port(0);
    if (r.transpose_b_input) right = ops::make_transpose_op(right, int_vector({0, 2, 1}))->output_port(0);
    auto product = ops::make_matrix_multiply_op(left, right, r.flag_a, r.flag_b);
    product->set_given_name("product");
    auto m = model_of({product->output_port(0)}, {a, b});
    const auto before = evaluate(m, {a, b});
    EXPECT_TRUE(run_step<transpose_into_matmul_step>(m));
    // The step builds a new product, so it is fetched through the model's result. The old node
    // stays alive in this test with its original flags, which the comparisons below use.
    auto folded = std::dynamic_pointer_cast<ops::matrix_multiply_op>(m->results()[0]->input_source_node(0));
    ASSERT_NE(folded, nullptr);
    EXPECT_NE(folded, product);
    EXPECT_EQ(folded->given_name(), "product");
    // Holds in every row: a is either freed from its transpose or was read directly from the
    // start.
    EXPECT_EQ(folded->input_source_node(0), a);
    if (r.transpose_b_input) {
      EXPECT_EQ(folded->input_source_node(1), b);
    }
    EXPECT_EQ(folded->transpose_first(), product->transpose_first() != r.transpose_a_input);
    EXPECT_EQ(folded->transpose_second(), product->transpose_second() != r.transpose_b_input);
    m->validate();
    EXPECT_EQ(evaluate(m, {a, b}), before);
  }
}

TEST(TransposeIntoMatmul, NoTransposedInputAnswersFalse) {
  auto a = testing::make_input(partial_shape_from_text("[2,3]"));
  auto b = testing::make_input(partial_shape_from_text("[3,4]"));
  auto d = testing::make_input(partial_shape_from_text("[3,2,4]"));
  // Swapping the first two axes of [3,2,4] gives [2,3,4], a valid left side for [4,5], but this is
  // no matrix transpose and a flag cannot express it.
  auto not_last_two = ops::make_transpose_op(d->output_port(0), int_vector({1, 0, 2}));
  auto product = ops::make_matrix_multiply_op(a->output_port(0), b->output_port(0));
  auto c = testing::make_input(partial_shape_from_text("[4,5]"));
  auto other = ops::make_matrix_multiply_op(not_last_two->output_port(0), c->output_port(0));
  auto m = model_of({product->output_port(0), other->output_port(0)}, {a, b, c, d});
  EXPECT_FALSE(run_step<transpose_into_matmul_step>(m));
}

// reshape(x, [-1, K]) -> matmul(W) [-> add(bias)] -> reshape(T).
struct pair_graph {
  std::shared_ptr<graph::graph_input_node> x;
  std::shared_ptr<ops::shape_reinterpret_op> first, second;
  std::shared_ptr<ops::matrix_multiply_op> product;
  std::shared_ptr<graph::model> m;
};

// The defaults describe a graph that is rewritten: [8,16,64] is flattened to [128,64], multiplied
// by [64,32] to give [128,32], and reshaped to [8,16,32]. The tests change single fields from
// there.
struct pair_options {
  const char* input = "[8,16,64]";
  std::vector<std::int64_t> flat = {-1, 64};
  bool weights_transposed = false;
  core::static_shape bias;  // empty with has_bias false: no addition
  bool has_bias = false;
  core::broadcast_spec spec{core::broadcast_kind::right_aligned, 0};
  std::vector<std::int64_t> target = {8, 16, 32};
};

pair_graph make_pair(const pair_options& o) {
  pair_graph g;
  g.x = testing::make_input(partial_shape_from_text(o.input));
  g.first = ops::make_shape_reinterpret_op(g.x->output_port(0), int_vector(o.flat), false);
  const core::static_shape w = o.weights_transposed ? core::static_shape{32, 64} : core::static_shape{64, 32};
  // Transposed weights are stored as [32,64] and read through the flag, so the product has the
  // same shape either way.
  g.product = ops::make_matrix_multiply_op(g.first->output_port(0), f32_constant(ramp(64 * 32), w), false,
                                           o.weights_transposed);
  graph::output_port last = g.product->output_port(0);
  if (o.has_bias) {
    // Starting from 1 gives a scalar bias, whose shape is empty, its one value.
    std::size_t count = 1;
    for (auto d : o.bias) count *= d;
    last = ops::make_element_wise_add_op(last, f32_constant(ramp(count), o.bias), o.spec)->output_port(0);
  }
  g.second = ops::make_shape_reinterpret_op(last, int_vector(o.target), false);
  g.m = model_of({g.second->output_port(0)}, {g.x});
  return g;
}

TEST(MatmulReshapePair, KeepsLeadingDimensionsWithSpecialZero) {
  for (bool transposed : {false, true}) {
    pair_options o;
    o.weights_transposed = transposed;
    pair_graph g = make_pair(o);
    const auto before = evaluate(g.m, {g.x});
    EXPECT_TRUE(run_step<matmul_reshape_pair_special_zero_step>(g.m));
    // With zeros copying the input dimension, {0,0,64} takes 8 and 16 from x, so the product works
    // on [8,16,64] without flattening.
    EXPECT_EQ(input_values(g.first, 1), (std::vector<std::int64_t>{0, 0, 64}));
    // The product is now [8,16,32], so the leading 0 copies the 8 and this reshape changes
    // nothing.
    EXPECT_EQ(input_values(g.second, 1), (std::vector<std::int64_t>{0, 16, 32}));
    EXPECT_TRUE(g.first->zero_copies_input_dim());
    EXPECT_TRUE(g.second->zero_copies_input_dim());
    g.m->validate();
    EXPECT_EQ(g.first->output_partial_shape(0), partial_shape_from_text("[8,16,64]"));
    EXPECT_EQ(g.second->output_partial_shape(0), partial_shape_from_text("[8,16,32]"));
    EXPECT_EQ(evaluate(g.m, {g.x}), before);
    // The rank-2 tests no longer hold.
    EXPECT_FALSE(run_step<matmul_reshape_pair_special_zero_step>(g.m));
  }
}

TEST(MatmulReshapePair, BiasShapesAndBroadcast) {
  struct row {
    core::static_shape bias;
    core::broadcast_spec spec;
    bool rewritten;
  };
  // After the rewrite the sum has shape [8,16,32] instead of [128,32]. A bias of {32}, {1,32},
  // {1,1} or a scalar is the same for all 128 rows and still fits. {128,32} has a value per
  // flattened row and no longer lines up. The last row has a fitting bias but is turned down for
  // the 1 in its broadcast spec.
  const row rows[] = {
      {{32}, {core::broadcast_kind::right_aligned, 0}, true},
      {{1, 32}, {core::broadcast_kind::right_aligned, 0}, true},
      {{1, 1}, {core::broadcast_kind::right_aligned, 0}, true},
      {{}, {core::broadcast_kind::right_aligned, 0}, true},
      {{128, 32}, {core::broadcast_kind::right_aligned, 0}, false},
      {{128, 32}, {core::broadcast_kind::none, 0}, false},
      {{32}, {core::broadcast_kind::right_aligned, 1}, false},
  };
  for (const row& r : rows) {
    pair_options o;
    o.has_bias = true;
    o.bias = r.bias;
    o.spec = r.spec;
    pair_graph g = make_pair(o);
    // Values are compared for the rejected rows as well, so a step that returned false after
    // altering the graph would be noticed.
    const auto before = evaluate(g.m, {g.x});
    EXPECT_EQ(run_step<matmul_reshape_pair_special_zero_step>(g.m), r.rewritten) << r.bias.size();
    g.m->validate();
    EXPECT_EQ(evaluate(g.m, {g.x}), before);
  }
}

TEST(MatmulReshapePair, RejectsOtherShapes) {
  std::vector<pair_options> cases;
  // Each change is applied to fresh defaults, so no case inherits anything from the one before.
  auto with = [&](auto change) {
    pair_options o;
    change(o);
    cases.push_back(o);
  };
  // The sizes agree, [2,2,64] to [4,64] and back to [2,2,32], but the flat target spells out the 4
  // where the defaults have -1.
  with([](pair_options& o) {
    o.input = "[2,2,64]";
    o.flat = {4, 64};
    o.target = {2, 2, 32};
  });
  // The input already has rank 2, so there are no separate leading dimensions to keep.
  with([](pair_options& o) {
    o.input = "[128,64]";
    o.target = {128, 32};
  });
  // 8 * 4 * 4 is 128 rows again, but the target has rank 4 while the input has rank 3.
  with([](pair_options& o) { o.target = {8, 4, 4, 32}; });
  // 4 * 32 also makes 128 rows, but they are split differently from the input's 8 and 16, and a
  // copied leading dimension would be 8 instead of 4.
  with([](pair_options& o) { o.target = {4, 32, 32}; });
  // The -1 would resolve to 8, since 4096 values divided by 16 * 32 is 8, but the step does not
  // accept it in place of the number.
  with([](pair_options& o) { o.target = {-1, 16, 32}; });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    pair_graph g = make_pair(cases[i]);
    EXPECT_FALSE(run_step<matmul_reshape_pair_special_zero_step>(g.m)) << i;
    // The first reshape still has its flag off, so it was not altered before the match was given
    // up.
    EXPECT_FALSE(g.first->zero_copies_input_dim()) << i;
  }
  // Dynamic rank input.
  auto x = testing::make_input(partial_shape_from_text("..."));
  // Without a known rank there is no telling how many leading dimensions the flattening merged.
  auto first = ops::make_shape_reinterpret_op(x->output_port(0), int_vector({-1, 64}), false);
  auto product = ops::make_matrix_multiply_op(first->output_port(0), f32_constant(ramp(64 * 32), {64, 32}));
  auto second = ops::make_shape_reinterpret_op(product->output_port(0), int_vector({8, 16, 32}), false);
  EXPECT_FALSE(run_step<matmul_reshape_pair_special_zero_step>(model_of({second->output_port(0)}, {x})));
}

TEST(MatmulReshapePair, FirstInputTransposedIsLeft) {
  // The flattened [128, 64] read transposed needs weights [128, N].
  auto x = testing::make_input(partial_shape_from_text("[8,16,64]"));
  auto first = ops::make_shape_reinterpret_op(x->output_port(0), int_vector({-1, 64}), false);
  auto product =
      ops::make_matrix_multiply_op(first->output_port(0), f32_constant(ramp(128 * 2), {128, 2}), true, false);
  // [64,128] times [128,2] gives 64 * 2 = 128 values, which 2 * 8 * 4 * 2 holds, so the graph
  // itself is valid. The merged dimension of 128 is summed over here and is not a batch that could
  // be split again into 8 and 16.
  auto second = ops::make_shape_reinterpret_op(product->output_port(0), int_vector({2, 8, 4, 2}), false);
  auto m = model_of({second->output_port(0)}, {x});
  EXPECT_FALSE(run_step<matmul_reshape_pair_special_zero_step>(m));
}

}  // namespace
}  // namespace inferium::transformations
