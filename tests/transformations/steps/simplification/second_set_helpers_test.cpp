/*
 * Checks the helpers behind the simplification steps by calling them directly on small hand-built
 * graphs. Some only answer questions about shapes and axes; the others replace chains of reshapes,
 * squeezes, unsqueezes and gathers by something shorter. In rewrite tests a reader is placed
 * behind the node under test, because the helper redirects readers and the reader's input then
 * shows what took the node's place. Shapes are chosen to steer the choice: up to one unknown
 * dimension can be written as a reshape with -1, while two unknown ones force the axis-based
 * rules.
 */
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/pattern/node_kind_tests.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;

TEST(CountNonStaticDimensions, CountsDynamicBoundedAndEmptyIntervals) {
  EXPECT_EQ(count_non_static_dimensions(partial_shape_from_text("[2,3]")), 0u);
  // A bounded range such as 1..5 counts just like a fully unknown dimension, so the total is 2.
  EXPECT_EQ(count_non_static_dimensions(partial_shape_from_text("[2,?,1..5]")), 2u);
  core::partial_shape top = partial_shape_from_text("[2,?]");
  // Both ends of the interval are set to the same marker. A test that only compared the ends would
  // take this for a fixed size, but it must still count as not static.
  core::partial_shape_at_mutable(top, 1).interval = {core::interval_unbounded, core::interval_unbounded};
  EXPECT_EQ(count_non_static_dimensions(top), 1u);
}

// Both helpers take the shape before and the shape after, and pair dimensions from left to right.
TEST(UnitAxes, RemovedAndInsertedFollowTheWalk) {
  struct row {
    const char* longer;
    const char* shorter;
    // Positions are counted in the longer shape, which is why one list serves both directions.
    std::vector<std::int64_t> removed;
  };
  // In [1,3,1,4] against [3,4], the 1 at position 0 does not pair with 3 and the 1 at position 2
  // does not pair with 4, which gives {0, 2}. In the last row the final 1 remains after the
  // shorter shape is used up, so position 3 is listed as well. Equal shapes list nothing, even
  // when they contain a 1.
  const row rows[] = {
      {"[1,3,1,4]", "[3,4]", {0, 2}},
      {"[2,1]", "[2,1]", {}},
      {"[1,?]", "[?]", {0}},
      {"[1,3,4,1]", "[3,4]", {0, 3}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(removed_unit_axes(partial_shape_from_text(r.longer), partial_shape_from_text(r.shorter)),
              r.removed)
        << r.longer << " " << r.shorter;
    EXPECT_EQ(inserted_unit_axes(partial_shape_from_text(r.shorter), partial_shape_from_text(r.longer)),
              r.removed)
        << r.longer << " " << r.shorter;
  }
}

TEST(NormalizeAxisForPort, NegativeAxesFollowAStaticRankOnly) {
  auto ranked = testing::make_input(partial_shape_from_text("[1,2,3,4]"));
  auto unranked = testing::make_input(core::partial_shape_make_dynamic());
  EXPECT_EQ(normalize_axis_for_port(-1, ranked->output_port(0)), 3);
  // Without a rank there is nothing to add to -1, so it comes back unchanged. Callers must be
  // ready for a negative result.
  EXPECT_EQ(normalize_axis_for_port(-1, unranked->output_port(0)), -1);
  EXPECT_EQ(normalize_axis_for_port(2, ranked->output_port(0)), 2);
}

// The axis of the concatenation is an attribute, while that of the split is a constant input, so
// both must be brought to the same form before they are compared.
TEST(InputAxisMatchesNodeAxis, ComparesAttributeAndConstantAfterNormalising) {
  auto x = testing::make_input(partial_shape_from_text("[2,3,5,4]"));
  // Axis -3 of a rank-4 input is 1, the axis used by the concatenation below. Three pieces from
  // length 3 leave length 1 each.
  auto split = ops::make_equal_split_op(x->output_port(0), scalar_port(-3), 3);
  auto concat = ops::make_concatenation_op(split->output_ports(), 1);
  EXPECT_TRUE(input_axis_matches_node_axis(concat, split, false));
  EXPECT_TRUE(input_axis_matches_node_axis(concat, split, true));  // pieces [2,1,5,4]
  // The inputs are the same pieces, but joining along axis 2 does not undo a split along axis 1.
  auto other = ops::make_concatenation_op(split->output_ports(), 2);
  EXPECT_FALSE(input_axis_matches_node_axis(other, split, false));
  // Two axis values never match.
  auto two = testing::make_op({x->output_port(0), vector_port({1, 1})});
  EXPECT_FALSE(input_axis_matches_node_axis(concat, two, false));

  auto y = testing::make_input(partial_shape_from_text("[2,3,5]"));
  // Splitting into a single piece keeps the whole length 3. This separates the two modes: the axes
  // agree, but the last argument also demands that the piece has length 1 along that axis.
  auto whole = ops::make_equal_split_op(y->output_port(0), scalar_port(1), 1);
  auto rejoin = ops::make_concatenation_op(whole->output_ports(), 1);
  EXPECT_TRUE(input_axis_matches_node_axis(rejoin, whole, false));
  EXPECT_FALSE(input_axis_matches_node_axis(rejoin, whole, true));  // length 3, not 1
}

// A 1 is put into the pattern at position 1 and the outcome must equal the data shape, number by
// number: {4, 8} becomes {4, 1, 8} and matches [4,1,8].
TEST(ReshapeRemovesAxisOne, ComparesTheExtendedPatternWithTheData) {
  struct row {
    const char* data;
    std::vector<std::int64_t> pattern;
    bool expected;
  };
  // The patterns {0, 8} and {4, -1} lead to the same [4,8] output but are refused, because 0 and
  // -1 are compared as written and not resolved first. In the last row the middle dimension is 2,
  // so the data really is regrouped.
  const row rows[] = {
      {"[4,1,8]", {4, 8}, true},   {"[4,1,8]", {0, 8}, false},  {"[4,1,8]", {4, -1}, false},
      {"[4,1,8]", {0, -1}, false}, {"[4,2,8]", {4, 16}, false},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text(r.data));
    auto reshape = ops::make_shape_reinterpret_op(x->output_port(0), vector_port(r.pattern), true);
    EXPECT_EQ(reshape_removes_axis_one(reshape), r.expected) << r.data;
  }
  // An empty pattern is never such a reshape.
  auto s = testing::make_input(partial_shape_from_text("[1]"));
  // An empty pattern has no position 1 where the extra dimension could go, so this case needs its
  // own answer.
  auto to_scalar = ops::make_shape_reinterpret_op(s->output_port(0), constant_port({}, {0}), false);
  EXPECT_FALSE(reshape_removes_axis_one(to_scalar));
}

// The accepted axis is the second one, given as 1 or as -2, which is 1 for rank 3.
TEST(SqueezeOfAxisOne, NeedsOneConstantAxisThatIsOne) {
  auto x = testing::make_input(partial_shape_from_text("[4,1,8]"));
  EXPECT_TRUE(
      squeeze_of_axis_one(ops::make_length_one_axis_removal_op_v1(x->output_port(0), vector_port({1}))));
  EXPECT_TRUE(
      squeeze_of_axis_one(ops::make_length_one_axis_removal_op_v1(x->output_port(0), vector_port({-2}))));
  // Without an axes input, this squeeze would also drop just axis 1 of [4,1,8], yet it is refused
  // because no constant names the axis.
  EXPECT_FALSE(squeeze_of_axis_one(ops::make_length_one_axis_removal_op_v1(x->output_port(0))));
}

// The new reshape reads the data in front of a feeding unsqueeze, since adding unit axes does not
// change the elements or their order.
TEST(ReplaceWithStaticReshape, ReshapesTheDataBeforeAFeedingUnsqueeze) {
  // Unsqueeze and squeeze go from [2,?,6] to [1,2,?,6] and back, so not even a reshape is needed.
  auto x = testing::make_input(partial_shape_from_text("[2,?,6]"));
  auto unsqueeze = ops::make_insert_unit_axes_op(x->output_port(0), vector_port({0}));
  auto squeeze = ops::make_length_one_axis_removal_op_v1(unsqueeze->output_port(0), vector_port({0}));
  auto reader = testing::make_op({squeeze->output_port(0)});
  auto m = model_of({reader->output_port(0)}, {x});
  // The data already has the shape: the reader takes it directly.
  EXPECT_TRUE(replace_with_static_reshape(squeeze));
  EXPECT_EQ(reader->input_source_node(0), x);

  // Here [12,?] turns into [2,?,6]. The shapes differ, so a new reshape is needed, but it can read
  // y and skip the unsqueeze.
  auto y = testing::make_input(partial_shape_from_text("[12,?]"));
  auto u2 = ops::make_insert_unit_axes_op(y->output_port(0), vector_port({0}));
  auto r2 = ops::make_shape_reinterpret_op(u2->output_port(0), vector_port({2, -1, 6}), false);
  auto reader2 = testing::make_op({r2->output_port(0)});
  auto m2 = model_of({reader2->output_port(0)}, {y});
  EXPECT_TRUE(replace_with_static_reshape(r2));
  const graph::node_ptr reshape = reader2->input_source_node(0);
  ASSERT_TRUE(node_is_kind(reshape));
  EXPECT_EQ(reshape->input_source_node(0), y);
  auto target = graph::cast_to_constant(reshape->input_source_node(1));
  ASSERT_NE(target, nullptr);
  // The one unknown dimension is written as -1 and left for the reshape to work out from the
  // element count.
  EXPECT_EQ(constant_int64_values(*target), (std::vector<std::int64_t>{2, -1, 6}));

  // Scalars and shapes with two dynamic dimensions are left.
  auto z = testing::make_input(partial_shape_from_text("[?,?,1]"));
  // The output is [?,?]. A reshape target may hold only one -1, so two unknown dimensions cannot
  // be expressed.
  auto sz = ops::make_length_one_axis_removal_op_v1(z->output_port(0), vector_port({2}));
  EXPECT_FALSE(replace_with_static_reshape(sz));
  // An empty static dimension beside a free one gives no target shape: left, nothing raised.
  auto e = testing::make_input(partial_shape_from_text("[0,1,?]"));
  // The output is [0,?]. With zero elements in total, any size would fit the unknown dimension, so
  // -1 could not be worked out.
  auto se = ops::make_length_one_axis_removal_op_v1(e->output_port(0), vector_port({1}));
  // Starts as true so that the final check passes only if the call returned and stored false.
  bool changed = true;
  EXPECT_NO_THROW(changed = replace_with_static_reshape(se));
  EXPECT_FALSE(changed);
}

// Three outcomes are possible: the gather returns its data unchanged and is bypassed, it only
// drops an axis of length 1 and becomes a squeeze, or it really selects and stays.
TEST(SimplifyGather, BypassesSqueezesOrKeepsTheGather) {
  struct row {
    const char* data;
    std::int64_t axis;
    std::vector<std::int64_t> indices;
    core::static_shape indices_shape;
    enum { bypass, squeeze, kept } expected;
  };
  // In the first two rows index 0 picks the only element of axis 1. As a scalar it also drops the
  // axis, giving [4,6] and so a squeeze; as a list of one it keeps [4,1,6], so the gather does
  // nothing. The third row is a full run in order, the fourth swaps the last two entries, and the
  // last takes only 3 of 5.
  const row rows[] = {
      {"[4,1,6]", 1, {0}, {}, row::squeeze},
      {"[4,1,6]", 1, {0}, {1}, row::bypass},
      {"[3,5]", 1, {0, 1, 2, 3, 4}, {5}, row::bypass},
      {"[3,5]", 1, {0, 1, 2, 4, 3}, {5}, row::kept},
      {"[3,5]", -1, {0, 1, 2, 3, 4}, {5}, row::bypass},
      {"[3,5]", 1, {0, 1, 2}, {3}, row::kept},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text(r.data));
    auto gather = ops::make_gather_op_2(x->output_port(0), constant_port(r.indices, r.indices_shape),
                                        scalar_port(r.axis), 0);
    gather->set_given_name("picked");
    auto reader = testing::make_op({gather->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {x});
    const bool changed = simplify_gather(gather);
    EXPECT_EQ(changed, r.expected != row::kept) << r.data;
    const graph::node_ptr source = reader->input_source_node(0);
    if (r.expected == row::bypass) {
      EXPECT_EQ(source, x);
    }
    if (r.expected == row::kept) {
      EXPECT_EQ(source, gather);
    }
    if (r.expected == row::squeeze) {
      // Asserted first because the lines below read the inputs of a squeeze.
      ASSERT_TRUE(node_is_squeeze_op(source));
      EXPECT_EQ(source->given_name(), "picked");
      // The squeeze takes over the gather's own axis input as its axes. The old gather can still
      // be asked for that input after the replacement.
      EXPECT_EQ(source->input_source_node(1), gather->input_source_node(2));
      EXPECT_EQ(source->output_partial_shape(0), partial_shape_from_text("[4,6]"));
    }
  }
  // An axis that is not a constant leaves the gather alone.
  auto x = testing::make_input(partial_shape_from_text("[3,5]"));
  auto axis = testing::make_input(partial_shape_from_text("[]"), core::element_type_i64);
  auto gather =
      ops::make_gather_op_2(x->output_port(0), vector_port({0, 1, 2, 3, 4}), axis->output_port(0), 0);
  // The indices would be an identity if the axis turned out to be 1, but its value is not known
  // while the graph is being rewritten.
  EXPECT_FALSE(simplify_gather(gather));
}

// The second node is passed in, and the helper looks back at what feeds it. The element order is
// the same throughout such a pair, so only the first input shape and the last output shape matter.
TEST(FoldReshapePair, BypassesCancelsAndMerges) {
  // Same shape: bypassed.
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  auto same = ops::make_shape_reinterpret_op(x->output_port(0), vector_port({2, 3}), false);
  auto reader = testing::make_op({same->output_port(0)});
  auto m = model_of({reader->output_port(0)}, {x});
  EXPECT_TRUE(fold_reshape_pair(same));
  EXPECT_EQ(reader->input_source_node(0), x);

  // unsqueeze {6} -> {1,6}, then back to {6}: the pair cancels.
  auto y = testing::make_input(partial_shape_from_text("[6]"));
  auto up = ops::make_insert_unit_axes_op(y->output_port(0), vector_port({0}));
  auto back = ops::make_shape_reinterpret_op(up->output_port(0), vector_port({6}), false);
  auto reader2 = testing::make_op({back->output_port(0)});
  auto m2 = model_of({reader2->output_port(0)}, {y});
  EXPECT_TRUE(fold_reshape_pair(back));
  EXPECT_EQ(reader2->input_source_node(0), y);

  // squeeze {1,2,3} -> {2,3}, then to {3,2}: one reshape of the first data, named like the second.
  auto z = testing::make_input(partial_shape_from_text("[1,2,3]"));
  auto squeeze = ops::make_length_one_axis_removal_op_v1(z->output_port(0), vector_port({0}));
  auto turn = ops::make_shape_reinterpret_op(squeeze->output_port(0), vector_port({3, 2}), false);
  turn->set_given_name("turned");
  auto reader3 = testing::make_op({turn->output_port(0)});
  auto m3 = model_of({reader3->output_port(0)}, {z});
  EXPECT_TRUE(fold_reshape_pair(turn));
  const graph::node_ptr merged = reader3->input_source_node(0);
  ASSERT_TRUE(node_is_kind(merged));
  // Reading z directly proves that the squeeze in between was skipped, not just followed by a new
  // reshape.
  EXPECT_EQ(merged->input_source_node(0), z);
  EXPECT_EQ(merged->given_name(), "turned");

  // A squeeze with a second reader keeps both nodes.
  auto w = testing::make_input(partial_shape_from_text("[1,2,3]"));
  auto shared = ops::make_length_one_axis_removal_op_v1(w->output_port(0), vector_port({0}));
  auto turn2 = ops::make_shape_reinterpret_op(shared->output_port(0), vector_port({3, 2}), false);
  // This extra reader is the only difference in structure from the case above. The squeeze would
  // have to stay for it, so folding would not remove a node.
  auto other = testing::make_op({shared->output_port(0)});
  auto reader4 = testing::make_op({turn2->output_port(0)});
  auto m4 = model_of({reader4->output_port(0), other->output_port(0)}, {w});
  EXPECT_FALSE(fold_reshape_pair(turn2));
  EXPECT_EQ(reader4->input_source_node(0), turn2);
}

TEST(FoldUnsqueezeChain, FoldsIntoOneReshapeOrCancelsOrMerges) {
  // At most one dynamic dimension: one reshape.
  auto x = testing::make_input(partial_shape_from_text("[3,?]"));
  // The output [1,3,?] has one unknown dimension, which a reshape can express with -1.
  auto unsqueeze = ops::make_insert_unit_axes_op(x->output_port(0), vector_port({0}));
  auto reader = testing::make_op({unsqueeze->output_port(0)});
  auto m = model_of({reader->output_port(0)}, {x});
  EXPECT_TRUE(fold_unsqueeze_chain(unsqueeze));
  EXPECT_TRUE(node_is_kind(reader->input_source_node(0)));

  // squeeze of {1,?,?,1} by {0,3}, unsqueeze by {0,3}: cancels.
  auto y = testing::make_input(partial_shape_from_text("[1,?,?,1]"));
  // Two unknown dimensions rule out a single reshape, so the helper has to compare the axes and
  // shapes of the pair instead.
  auto squeeze = ops::make_length_one_axis_removal_op_v1(y->output_port(0), vector_port({0, 3}));
  auto restore = ops::make_insert_unit_axes_op(squeeze->output_port(0), vector_port({0, 3}));
  auto reader2 = testing::make_op({restore->output_port(0)});
  auto m2 = model_of({reader2->output_port(0)}, {y});
  EXPECT_TRUE(fold_unsqueeze_chain(restore));
  EXPECT_EQ(reader2->input_source_node(0), y);

  // squeeze to {?,?} then unsqueeze to {?,?,1}: one squeeze of the first input by {0}.
  auto z = testing::make_input(partial_shape_from_text("[1,?,?,1]"));
  auto sq = ops::make_length_one_axis_removal_op_v1(z->output_port(0), vector_port({0, 3}));
  // The squeeze removes the unit axes at 0 and 3, and this puts only the last one back. What
  // remains is the removal of axis 0 from [1,?,?,1].
  auto half = ops::make_insert_unit_axes_op(sq->output_port(0), vector_port({2}));
  auto reader3 = testing::make_op({half->output_port(0)});
  auto m3 = model_of({reader3->output_port(0)}, {z});
  EXPECT_TRUE(fold_unsqueeze_chain(half));
  const graph::node_ptr merged = reader3->input_source_node(0);
  ASSERT_TRUE(node_is_squeeze_op(merged));
  EXPECT_EQ(merged->input_source_node(0), z);
  auto axes = graph::cast_to_constant(merged->input_source_node(1));
  ASSERT_NE(axes, nullptr);
  EXPECT_EQ(constant_int64_values(*axes), (std::vector<std::int64_t>{0}));

  // A squeeze input of dynamic rank: nothing changes.
  auto d = testing::make_input(core::partial_shape_make_dynamic());
  // With no known rank there are no dimensions to pair up, so the pair can be neither cancelled
  // nor merged.
  auto sd = ops::make_length_one_axis_removal_op_v1(d->output_port(0), vector_port({0}));
  auto ud = ops::make_insert_unit_axes_op(sd->output_port(0), vector_port({1}));
  auto reader4 = testing::make_op({ud->output_port(0)});
  auto m4 = model_of({reader4->output_port(0)}, {d});
  EXPECT_FALSE(fold_unsqueeze_chain(ud));
  EXPECT_EQ(reader4->input_source_node(0), ud);
}

TEST(FoldSqueezeChain, FoldsStaticOutputsAndChains) {
  // Static output: one reshape, whatever feeds the squeeze.
  auto x = testing::make_input(partial_shape_from_text("[2,1,3]"));
  // The output [2,3] is fully static, so the reshape rule applies before any look at the feeding
  // node.
  auto squeeze = ops::make_length_one_axis_removal_op_v1(x->output_port(0), vector_port({1}));
  auto reader = testing::make_op({squeeze->output_port(0)});
  auto m = model_of({reader->output_port(0)}, {x});
  EXPECT_TRUE(fold_squeeze_chain(squeeze));
  EXPECT_TRUE(node_is_kind(reader->input_source_node(0)));

  // Unsqueeze then squeeze with equal constant axes: cancels.
  auto y = testing::make_input(partial_shape_from_text("[?,?]"));
  auto up = ops::make_insert_unit_axes_op(y->output_port(0), vector_port({0}));
  auto down = ops::make_length_one_axis_removal_op_v1(up->output_port(0), vector_port({0}));
  auto reader2 = testing::make_op({down->output_port(0)});
  auto m2 = model_of({reader2->output_port(0)}, {y});
  EXPECT_TRUE(fold_squeeze_chain(down));
  EXPECT_EQ(reader2->input_source_node(0), y);

  // Unsqueeze {?,?} by {0,3} to {1,?,?,1}, squeeze to {?,?,1}: one unsqueeze by {2}.
  auto z = testing::make_input(partial_shape_from_text("[?,?]"));
  auto up2 = ops::make_insert_unit_axes_op(z->output_port(0), vector_port({0, 3}));
  // Removing axis 0 from [1,?,?,1] moves the trailing 1 from position 3 to position 2. The merged
  // unsqueeze must use the position in the final shape, so its axis is 2 and not 3.
  auto down2 = ops::make_length_one_axis_removal_op_v1(up2->output_port(0), vector_port({0}));
  auto reader3 = testing::make_op({down2->output_port(0)});
  auto m3 = model_of({reader3->output_port(0)}, {z});
  EXPECT_TRUE(fold_squeeze_chain(down2));
  const graph::node_ptr merged = reader3->input_source_node(0);
  ASSERT_TRUE(node_is_unsqueeze_op(merged));
  EXPECT_EQ(merged->input_source_node(0), z);
  auto axes = graph::cast_to_constant(merged->input_source_node(1));
  ASSERT_NE(axes, nullptr);
  EXPECT_EQ(constant_int64_values(*axes), (std::vector<std::int64_t>{2}));

  // Squeeze of squeeze: {1,?,1,?} -> {?,1,?} -> {?,?} becomes one squeeze by {0,2}, named like the second.
  auto w = testing::make_input(partial_shape_from_text("[1,?,1,?]"));
  auto first = ops::make_length_one_axis_removal_op_v1(w->output_port(0), vector_port({0}));
  // Axis 1 here refers to the middle shape [?,1,?]. In w that dimension sits at position 2,
  // because the first squeeze already took position 0. Joining the lists as they stand would give
  // {0, 1} and point at an unknown dimension.
  auto second = ops::make_length_one_axis_removal_op_v1(first->output_port(0), vector_port({1}));
  second->set_given_name("flat");
  auto reader4 = testing::make_op({second->output_port(0)});
  auto m4 = model_of({reader4->output_port(0)}, {w});
  EXPECT_TRUE(fold_squeeze_chain(second));
  const graph::node_ptr one = reader4->input_source_node(0);
  ASSERT_TRUE(node_is_squeeze_op(one));
  EXPECT_EQ(one->input_source_node(0), w);
  EXPECT_EQ(one->given_name(), "flat");
  EXPECT_EQ(constant_int64_values(*graph::cast_to_constant(one->input_source_node(1))),
            (std::vector<std::int64_t>{0, 2}));

  // A squeeze fed by another operation (two dynamic dimensions) is left.
  auto v = testing::make_input(partial_shape_from_text("[?,1,?]"));
  // Neither a squeeze nor an unsqueeze, so there is no pair to fold.
  auto plain = testing::make_op({v->output_port(0)});
  auto sq = ops::make_length_one_axis_removal_op_v1(plain->output_port(0), vector_port({1}));
  EXPECT_FALSE(fold_squeeze_chain(sq));
}

}  // namespace
}  // namespace inferium::transformations

namespace inferium::transformations {
namespace {

using namespace simplification_test;

TEST(SecondSetCasts, CastAndBuildSqueezes) {
  auto x = testing::make_input(core::partial_shape_from_text("[1,3]"));
  auto axes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1},
                                                     std::vector<std::int64_t>{0});
  // The axes are handed over as a constant node, and that very node must become input 1, which the
  // pointer comparison below confirms.
  auto squeeze = make_squeeze_op(x->output_port(0), axes);
  EXPECT_EQ(squeeze->input_source_node(1), axes);
  EXPECT_EQ(squeeze->output_partial_shape(0), core::partial_shape_from_text("[3]"));
  EXPECT_EQ(cast_to_squeeze_op(squeeze), squeeze);
  // A node of another kind gives null instead of an error, so callers have to test the result
  // before using it.
  EXPECT_EQ(cast_to_squeeze_op(x), nullptr);
  auto concat = ops::make_concatenation_op({x->output_port(0)}, 0);
  EXPECT_EQ(cast_to_concatenate_op(concat), concat);
  EXPECT_EQ(cast_to_concatenate_op(squeeze), nullptr);
}

}  // namespace
}  // namespace inferium::transformations
