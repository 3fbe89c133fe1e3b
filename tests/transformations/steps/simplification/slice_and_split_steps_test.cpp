/*
 * Runs the steps that drop slices which cut nothing, let a gather read past a slice, and undo a
 * split followed by a concatenation. Tables pair a case that may be rewritten with near misses
 * that differ in one respect, since a wrong match would silently change values. A case passes when
 * the step's return value and the node its reader ends up with agree with the row. The recurrent
 * cases cover a special rejoin in which the final state takes the place of the last piece; there
 * the source finders are partly called directly as well.
 */
#include "inferium/transformations/steps/simplification/slice_and_split_steps.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/gather/gather_along_axis_op.hpp"
#include "inferium/ops/recurrent/four_gate_ops.hpp"
#include "inferium/ops/recurrent/single_gate_ops.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/ops/slicing/strided_slice_op.hpp"
#include "inferium/transformations/steps/simplification/split_source_finders.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
// Kept as a 64-bit value so that one row type can hold the ends for both element types; it still
// fits when the constant is built as i32.
constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();

// Puts a fresh reader on the node, runs the step, and expects the reader to move to the node's
// first input or to stay where it was. The node must have its data at input 0.
template <typename Step>
void expect_bypass(const graph::node_ptr& node, const graph::parameter_list& inputs, bool bypassed,
                   const std::string& label) {
  auto reader = testing::make_op({node->output_port(0)});
  auto m = model_of({reader->output_port(0)}, inputs);
  // Read before the step runs, so the comparison does not depend on what the step does to the
  // node's own inputs.
  const graph::node_ptr before = node->input_source_node(0);
  EXPECT_EQ(run_step<Step>(m), bypassed) << label;
  EXPECT_EQ(reader->input_source_node(0), bypassed ? before : node) << label;
}

TEST(FullRangeStridedSliceRemoval, JudgesConstantsAndMasks) {
  struct row {
    const char* label;
    std::vector<std::int64_t> begin;
    std::vector<std::int64_t> end;
    // Decides which number means "to the end": the largest value of the constant's own type. The
    // i32 maximum counts in an i32 constant but not in an i64 one, even though it lies far past
    // the lengths 4 and 5.
    core::element_type end_type;
    std::vector<std::int64_t> strides;
    // In the rows the first list masks begins, the second ends, the third marks new axes and the
    // fourth axes to shrink. A 1 in the first two makes the matching begin or end irrelevant.
    ops::strided_slice_masks masks;
    bool removed;
  };
  const auto i64 = core::element_type_i64;
  // Begin {0,3} with begin mask {0,1} ignores the 3 and starts at 0, so the slice goes; mask {1,0}
  // ignores the 0 instead and the 3 still cuts. With one begin and one end but masks of two
  // entries, the second end counts as full only when its own mask entry is 1.
  const row rows[] = {
      {"all full", {0, 0}, {i64_max, i64_max}, i64, {1, 1}, {}, true},
      {"i32 ends", {0, 0}, {i32_max, i32_max}, core::element_type_i32, {1, 1}, {}, true},
      {"i64 ends of i32 max", {0, 0}, {i32_max, i32_max}, i64, {1, 1}, {}, false},
      {"masked begin", {0, 3}, {i64_max, i64_max}, i64, {1, 1}, {{0, 1}, {0, 0}, {}, {}, {}}, true},
      {"other begin masked", {0, 3}, {i64_max, i64_max}, i64, {1, 1}, {{1, 0}, {0, 0}, {}, {}, {}}, false},
      {"padded end", {0}, {i64_max}, i64, {1}, {{0, 0}, {0, 0}, {}, {}, {}}, false},
      {"padded end masked", {0}, {i64_max}, i64, {1}, {{0, 0}, {0, 1}, {}, {}, {}}, true},
      {"shrink", {0, 0}, {i64_max, i64_max}, i64, {1, 1}, {{0, 0}, {0, 0}, {}, {0, 1}, {}}, false},
      {"new axis", {0, 0}, {i64_max, i64_max}, i64, {1, 1}, {{0, 0}, {0, 0}, {1, 0}, {}, {}}, false},
      {"strides", {0, 0}, {i64_max, i64_max}, i64, {1, 2}, {}, false},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text("[4,5]"));
    // An operation between the input and the slice makes the expected source y, distinct from the
    // graph input.
    auto y = testing::make_op({x->output_port(0)});
    // The begins, ends and strides share one element type, so a row's end_type applies to the
    // three constants.
    auto slice = ops::make_strided_slice_op(y->output_port(0), vector_port(r.begin, r.end_type),
                                            vector_port(r.end, r.end_type),
                                            vector_port(r.strides, r.end_type), r.masks);
    expect_bypass<full_range_strided_slice_removal_step>(slice, {x}, r.removed, r.label);
  }
}

TEST(ShapePreservingSliceRemoval, RemovesUnitStrideSlicesOfEqualStaticShapes) {
  auto x = testing::make_input(partial_shape_from_text("[4,5]"));
  auto y = testing::make_op({x->output_port(0)});
  // The ends of 10 are clamped to 4 and 5, so the output is [4,5] like the input. This step judges
  // by shapes and stride, not by the end values.
  auto past_end = ops::make_slice_op(y->output_port(0), vector_port({0, 0}), vector_port({10, 10}),
                                     vector_port({1, 1}), vector_port({0, 1}));
  expect_bypass<shape_preserving_slice_removal_step>(past_end, {x}, true, "slice past the ends");
  // Step 2 along axis 1 takes 3 of the 5 columns, giving [4,3].
  auto strided = ops::make_slice_op(y->output_port(0), vector_port({0, 0}), vector_port({10, 10}),
                                    vector_port({1, 2}), vector_port({0, 1}));
  expect_bypass<shape_preserving_slice_removal_step>(strided, {x}, false, "step 2");

  auto d = testing::make_input(partial_shape_from_text("[?,5]"));
  auto dy = testing::make_op({d->output_port(0)});
  // The slice does read everything, but with an unknown first length the shapes are not static,
  // and this step must leave it alone.
  auto dynamic = ops::make_slice_op(dy->output_port(0), vector_port({0, 0}), vector_port({i64_max, i64_max}),
                                    vector_port({1, 1}), vector_port({0, 1}));
  expect_bypass<shape_preserving_slice_removal_step>(dynamic, {d}, false, "dynamic");

  auto one = testing::make_input(partial_shape_from_text("[1]"));
  auto oy = testing::make_op({one->output_port(0)});
  // Starting at 1 on an axis of length 1 leaves nothing: the output is [0] against an input of
  // [1], so a removal would bring an element back.
  auto empty = ops::make_strided_slice_op(oy->output_port(0), vector_port({1}), vector_port({i64_max}),
                                          vector_port({1}), {});
  expect_bypass<shape_preserving_slice_removal_step>(empty, {one}, false, "output of length 0");
  // Only axis 0 is named, from 0 to 4; axis 1 is untouched, so the shape stays [4,5] even though
  // no end is a maximum.
  auto whole =
      ops::make_strided_slice_op(y->output_port(0), vector_port({0}), vector_port({4}), vector_port({1}), {});
  expect_bypass<shape_preserving_slice_removal_step>(whole, {x}, true, "strided slice of everything");
}

TEST(GatherElementsPrefixSliceBypass, ReadsThroughAPrefixSliceWhenTheValuesStayTheSame) {
  struct row {
    const char* label;
    std::vector<std::int64_t> start;
    std::vector<std::int64_t> stop;
    std::vector<std::int64_t> step;
    std::vector<std::int64_t> axes;
    std::int64_t gather_axis;
    const char* indices_shape;
    std::vector<std::int64_t> indices;
    bool bypassed;
  };
  // Slicing [4,3] to its first 2 rows keeps indices 0 and 1 on the same rows. Index -1 would move
  // from row 1 to row 3, a start of 1 shifts index 0 to row 1, and step 2 puts row 2 under index
  // 1. An end of 9 cuts nothing, so the gather may use any axis.
  const row rows[] = {
      {"cut along the axis", {0}, {2}, {1}, {0}, 0, "[3,3]", {0, 1, 1, 0, 0, 1, 1, 1, 0}, true},
      {"negative index", {0}, {2}, {1}, {0}, 0, "[3,3]", {0, 1, -1, 0, 0, 1, 1, 1, 0}, false},
      {"cut beside the axis", {0}, {2}, {1}, {1}, 0, "[3,2]", {0, 1, 1, 0, 0, 1}, false},
      {"start 1", {1}, {3}, {1}, {0}, 0, "[3,3]", {0, 1, 1, 0, 0, 1, 1, 1, 0}, false},
      {"step 2", {0}, {4}, {2}, {0}, 0, "[3,3]", {0, 1, 1, 0, 0, 1, 1, 1, 0}, false},
      {"nothing cut", {0}, {9}, {1}, {0}, 1, "[4,3]", {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}, true},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text("[4,3]"));
    auto slice = ops::make_slice_op(x->output_port(0), vector_port(r.start), vector_port(r.stop),
                                    vector_port(r.step), vector_port(r.axes));
    const core::partial_shape shape = partial_shape_from_text(r.indices_shape);
    auto gather = ops::make_gather_along_axis_op(
        slice->output_port(0), constant_port(r.indices, core::partial_shape_to_lengths(shape)),
        r.gather_axis);
    // The slice has a second reader throughout, so the bypass must not depend on the gather being
    // its only one.
    auto other = testing::make_op({slice->output_port(0)});
    auto m = model_of({gather->output_port(0), other->output_port(0)}, {x});
    EXPECT_EQ(run_step<gather_elements_prefix_slice_bypass_step>(m), r.bypassed) << r.label;
    // Only the gather's data input is redirected to x; the gather itself stays in the graph.
    EXPECT_EQ(gather->input_source_node(0), r.bypassed ? graph::node_ptr(x) : graph::node_ptr(slice))
        << r.label;
    // The slice's other reader and the gather's own readers stay.
    EXPECT_EQ(other->input_source_node(0), slice) << r.label;
    EXPECT_EQ(result_source(m, 0), gather) << r.label;
  }
  // Indices without a known value when the slice cuts the axis: left.
  auto x = testing::make_input(partial_shape_from_text("[4,3]"));
  auto slice = ops::make_slice_op(x->output_port(0), vector_port({0}), vector_port({2}), vector_port({1}),
                                  vector_port({0}));
  // The indices are a graph input, so nothing shows that they stay within the 2 kept rows.
  // Otherwise this matches the first row's slice and axis.
  auto indices = testing::make_input(partial_shape_from_text("[3,3]"), core::element_type_i64);
  auto gather = ops::make_gather_along_axis_op(slice->output_port(0), indices->output_port(0), 0);
  auto m = model_of({gather->output_port(0)}, {x, indices});
  EXPECT_FALSE(run_step<gather_elements_prefix_slice_bypass_step>(m));
}

TEST(SplitConcatRemoval, RemovesOnlyInOrderRejoins) {
  struct row {
    const char* label;
    std::vector<std::uint64_t> order;
    std::int64_t axis;
    bool removed;
  };
  // Axis 1 of [2,6,6] is split into 3 pieces of [2,2,6]. Order {1,0,2} rejoins to the right shape
  // but with blocks swapped, so a shape check would not be enough. Two pieces give [2,4,6], and
  // joining on axis 2 gives [2,2,18].
  const row rows[] = {
      {"in order", {0, 1, 2}, 1, true},      {"negative axis", {0, 1, 2}, -2, true},
      {"out of order", {1, 0, 2}, 1, false}, {"two of three", {0, 1}, 1, false},
      {"other axis", {0, 1, 2}, 2, false},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text("[2,6,6]"));
    auto p = testing::make_op({x->output_port(0)});
    auto split = ops::make_equal_split_op(p->output_port(0), scalar_port(1), 3);
    graph::output_port_list pieces;
    for (std::uint64_t i : r.order) pieces.push_back(split->output_port(i));
    auto concat = ops::make_concatenation_op(pieces, r.axis);
    auto reader = testing::make_op({concat->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {x});
    EXPECT_EQ(run_step<split_concat_removal_step>(m), r.removed) << r.label;
    // After a removal the reader takes the split's input p, so both the split and the
    // concatenation are skipped.
    EXPECT_EQ(reader->input_source_node(0), r.removed ? graph::node_ptr(p) : graph::node_ptr(concat))
        << r.label;
  }
  // Pieces of two different splits.
  auto x = testing::make_input(partial_shape_from_text("[2,6]"));
  auto a = ops::make_equal_split_op(x->output_port(0), scalar_port(1), 2);
  auto b = ops::make_equal_split_op(x->output_port(0), scalar_port(1), 2);
  // Both splits cut the same x the same way, yet the finder wants its pieces from one split node
  // and returns null for a mix.
  auto concat = ops::make_concatenation_op({a->output_port(0), b->output_port(1)}, 1);
  EXPECT_EQ(split_source_of_outputs(concat), nullptr);
  // The split by lengths is found by the second finder.
  using length_split = testing::rewrite_test_op<&ops::split_by_lengths_op_type_info>;
  // A test node carrying the type information of the split by lengths, with pieces of 2 and 4 out
  // of the 6 along axis 1.
  auto lengths = std::make_shared<length_split>(
      graph::output_port_list{x->output_port(0), scalar_port(1), vector_port({2, 4})}, 2);
  auto rejoin = ops::make_concatenation_op({lengths->output_port(0), lengths->output_port(1)}, 1);
  // The two finders are separate: the first returns null for a split by lengths, even when the
  // pieces are complete and in order.
  EXPECT_EQ(split_source_of_outputs(rejoin), nullptr);
  EXPECT_EQ(split_source_of_outputs_by_lengths(rejoin), lengths);
}

// y = lstm(x) [1, 1, 4, 2]; the per-step output less its direction axis is split into its 4 steps,
// and the last piece is replaced by the final state.
struct recurrent_fixture {
  std::shared_ptr<graph::graph_input_node> x;
  std::shared_ptr<ops::four_gate_sequence_op> lstm;
  graph::node_ptr squeeze;
  std::shared_ptr<ops::concatenation_op> concat;

  // Wires the sequence, the squeeze, the split and the concatenation in that order. The parts
  // count must divide the 4 steps; at the default of 4 a piece is one step, [1,1,2], the same
  // shape as the final state.
  recurrent_fixture(ops::sweep_direction direction, std::int64_t length, std::uint64_t parts = 4) {
    x = testing::make_input(partial_shape_from_text("[1,4,3]"));
    auto h = f32_constant({0, 0}, {1, 1, 2});
    auto c = f32_constant({0, 0}, {1, 1, 2});
    // Hidden size 2 times four gates gives the 8 rows of the weights. The numbers themselves do
    // not matter, as the fixture's graphs are checked for their wiring and not evaluated.
    auto w = f32_constant(std::vector<float>(24, 0.1f), {1, 8, 3});
    auto r = f32_constant(std::vector<float>(16, 0.1f), {1, 8, 2});
    auto b = f32_constant(std::vector<float>(8, 0.0f), {1, 8});
    lstm = std::make_shared<ops::four_gate_sequence_op>(
        graph::output_port_list{x->output_port(0), h, c, vector_port({length}, core::element_type_i32), w, r,
                                b},
        2, direction, std::vector<float>{}, std::vector<float>{},
        std::vector<std::string>{"sigmoid", "tanh", "tanh"}, 0.0f);
    // Removes the direction axis: [1,1,4,2] becomes [1,4,2], which puts the steps on axis 1 for
    // the split.
    squeeze = ops::make_length_one_axis_removal_op_v1(lstm->output_port(0), vector_port({1}));
    auto split = ops::make_equal_split_op(squeeze->output_port(0), scalar_port(1), parts);
    graph::output_port_list pieces;
    // Stops one short of the last piece, whose place is taken by output 1 of the sequence, the
    // final state.
    for (std::uint64_t i = 0; i + 1 < parts; ++i) pieces.push_back(split->output_port(i));
    pieces.push_back(lstm->output_port(1));
    concat = ops::make_concatenation_op(pieces, 1);
  }
};

TEST(SplitConcatRemoval, TheFinalStateStandsForTheLastPieceOfAFullForwardSequence) {
  struct row {
    const char* label;
    ops::sweep_direction direction;
    std::int64_t length;
    bool removed;
  };
  // Going forward over 4 steps, the final state is the output of step 3, exactly the missing
  // piece. In reverse the last step computed is step 0, and with a length of 3 the state stems
  // from step 2, so neither may stand for piece 3.
  const row rows[] = {
      {"forward, full length", ops::sweep_direction::forward, 4, true},
      {"reverse", ops::sweep_direction::reverse, 4, false},
      {"shorter sequence", ops::sweep_direction::forward, 3, false},
  };
  for (const row& r : rows) {
    recurrent_fixture f(r.direction, r.length);
    auto reader = testing::make_op({f.concat->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {f.x});
    EXPECT_EQ(run_step<split_concat_removal_step>(m), r.removed) << r.label;
    // The data before the split is the squeeze, so the reader must land there and not on the
    // sequence itself.
    EXPECT_EQ(reader->input_source_node(0), r.removed ? f.squeeze : graph::node_ptr(f.concat)) << r.label;
  }
}

TEST(SplitConcatRemoval, TheFinalStateStandsOnlyForTheLastOfAllPieces) {
  // Pieces 0 and 1 of a four-piece split and the final state put back three steps, not four.
  recurrent_fixture f(ops::sweep_direction::forward, 4);
  // Fetches the split through the first piece of the fixture's concatenation, because the fixture
  // does not keep it as a member.
  auto split = f.concat->input_source_node(0);
  // The state is last in the list but follows piece 1, so piece 2 is lost and the result is
  // [1,3,2] instead of [1,4,2]. Being last in the concatenation is not enough: the pieces before
  // it must be the remaining ones of the split.
  auto short_concat =
      ops::make_concatenation_op({split->output_port(0), split->output_port(1), f.lstm->output_port(1)}, 1);
  auto reader = testing::make_op({short_concat->output_port(0)});
  auto m = model_of({reader->output_port(0)}, {f.x});
  EXPECT_FALSE(run_step<split_concat_removal_step>(m));
  EXPECT_EQ(reader->input_source_node(0), short_concat);
}

// The single-gate sequence, the third recurrent class: y [1, 1, 4, 2] split into its 4 steps with
// the last piece replaced by the final state [1, 1, 2].
TEST(SplitConcatRemoval, TheFinalStateOfASingleGateSequenceStandsForTheLastPiece) {
  // The direction alone varies; the sequence length stays at the full 4 steps, so only the reverse
  // pass invalidates the final state.
  for (const auto& [direction, removed] :
       {std::pair{ops::sweep_direction::forward, true}, std::pair{ops::sweep_direction::reverse, false}}) {
    auto x = testing::make_input(partial_shape_from_text("[1,4,3]"));
    auto h = f32_constant({0, 0}, {1, 1, 2});
    // A single gate needs just the hidden size of 2 rows, against 8 for the four-gate weights in
    // the fixture.
    auto w = f32_constant(std::vector<float>(6, 0.1f), {1, 2, 3});
    auto r = f32_constant(std::vector<float>(4, 0.1f), {1, 2, 2});
    auto b = f32_constant(std::vector<float>(2, 0.0f), {1, 2});
    auto rnn =
        ops::make_single_gate_sequence_op(x->output_port(0), h, vector_port({4}, core::element_type_i32), w,
                                          r, b, 2, direction, {"tanh"}, {}, {}, 0.0f);
    auto squeeze = ops::make_length_one_axis_removal_op_v1(rnn->output_port(0), vector_port({1}));
    auto split = ops::make_equal_split_op(squeeze->output_port(0), scalar_port(1), 4);
    auto concat = ops::make_concatenation_op(
        {split->output_port(0), split->output_port(1), split->output_port(2), rnn->output_port(1)}, 1);
    // Asks the finder itself before the step runs: it returns the split node when the rejoin is
    // valid and null otherwise. The step then connects the reader to that split's input, the
    // squeeze.
    EXPECT_EQ(split_source_of_outputs(concat), removed ? graph::node_ptr(split) : nullptr);
    auto reader = testing::make_op({concat->output_port(0)});
    auto m = model_of({reader->output_port(0)}, {x});
    EXPECT_EQ(run_step<split_concat_removal_step>(m), removed);
    EXPECT_EQ(reader->input_source_node(0), removed ? graph::node_ptr(squeeze) : graph::node_ptr(concat));
  }
}

// Pins only the character counts of the names, so an accidental change of length shows up here.
TEST(SliceAndSplitStepNames, HaveTheirFixedLengths) {
  EXPECT_EQ(std::strlen(full_range_strided_slice_removal_name), 21u);
  EXPECT_EQ(std::strlen(shape_preserving_slice_removal_name), 28u);
  EXPECT_EQ(std::strlen(gather_elements_prefix_slice_bypass_name), 34u);
  EXPECT_EQ(std::strlen(split_concat_removal_name), 20u);
}

}  // namespace
}  // namespace inferium::transformations
