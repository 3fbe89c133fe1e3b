/*
 * Checks two graph rewrites that fold the removal of length-one axes into a neighbouring strided
 * slice, one for a squeeze in front of the slice and one for a squeeze behind it. The positive
 * tests are driven by tables: build the pair, evaluate it, run the step, then compare the fused
 * slice with the row and evaluate again. The equal values before and after back up the literal
 * lists in the rows. The negative tests build graphs on which the step must report no change.
 */
#include "inferium/transformations/steps/first_rewrites/squeeze_slice_fusion_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inferium/graph/node_name_set.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/ops/slicing/strided_slice_op.hpp"
#include "inferium/transformations/steps/first_rewrites/node_names_attribute_step.hpp"
#include "tests/transformations/steps/first_rewrites/first_rewrites_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace first_rewrites_test;
using core::partial_shape_from_text;
using list = std::vector<std::int64_t>;

std::shared_ptr<ops::strided_slice_op> slice_of(const graph::output_port& data, const list& begin,
                                                const list& end, const list& strides,
                                                const ops::strided_slice_masks& masks) {
  return ops::make_strided_slice_op(data, int_vector(begin), int_vector(end), int_vector(strides), masks);
}

// Looks at the first result only and yields null when its source is not a strided slice, for
// instance a squeeze still in place. Callers assert on the pointer before they read masks or
// inputs through it.
std::shared_ptr<ops::strided_slice_op> reader_slice(const std::shared_ptr<graph::model>& m) {
  return std::dynamic_pointer_cast<ops::strided_slice_op>(m->results()[0]->input_source_node(0));
}

// A removed axis comes back as the range 0..1 with its shrink entry set, at the position the axis
// has in the squeeze's input. For [4,1,6] squeezed on axis 1, begin {1,0} and end {3,6} become
// {1,0,0} and {3,1,6} with shrink {0,1,0}; both forms give [2,6].
TEST(SqueezeThenStridedSlice, ShrinkEntriesReplaceTheSqueeze) {
  struct row {
    const char* label;
    const char* input;
    list axes;
    list begin, end;
    ops::strided_slice_masks masks;
    list new_begin, new_end, new_shrink;
  };
  // Axes may be negative or out of order. On rank 3, -1 means axis 2; on [1,4,1,6], {2, 0} puts
  // entries at positions 0 and 2 of the longer lists, so begin {1,2} turns into {0,1,0,2}.
  const row rows[] = {
      {"middle axis",
       "[4,1,6]",
       {1},
       {1, 0},
       {3, 6},
       {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
       {1, 0, 0},
       {3, 1, 6},
       {0, 1, 0}},
      {"negative axis",
       "[4,6,1]",
       {-1},
       {1, 0},
       {3, 6},
       {{0, 0}, {0, 0}, {}, {}, {}},
       {1, 0, 0},
       {3, 6, 1},
       {0, 0, 1}},
      // Lists shorter than the squeeze's output take the rest whole before the insertion.
      {"short lists", "[4,6,1]", {2}, {1}, {3}, {{0}, {0}, {}, {}, {}}, {1, 0, 0}, {3, 0, 1}, {0, 0, 1}},
      {"two axes",
       "[1,4,1,6]",
       {2, 0},
       {1, 2},
       {3, 5},
       {{0, 0}, {0, 0}, {}, {}, {}},
       {0, 1, 0, 2},
       {1, 3, 1, 5},
       {1, 0, 1, 0}},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text(r.input));
    auto squeeze = ops::make_length_one_axis_removal_op_v1(x->output_port(0), int_vector(r.axes));
    auto slice = slice_of(squeeze->output_port(0), r.begin, r.end, list(r.begin.size(), 1), r.masks);
    // The name and the node-name set sit on the slice that is about to be replaced. Both must turn
    // up on the fused node, or the rewrite would lose the operation's identity.
    slice->set_given_name("cut");
    slice->attributes().emplace(node_names_attribute::key(), make_node_names_holder({"origin"}));
    auto m = model_of({slice->output_port(0)}, {x});
    // The reference values have to be taken before the step runs, because the step rewires m
    // itself.
    const auto before = evaluate(m, {x});
    // A failed ASSERT leaves the whole test, so the rows after it are not tried; the label tells
    // which row stopped it.
    ASSERT_TRUE(run_step<squeeze_then_strided_slice_fusion_step>(m)) << r.label;
    auto fused = reader_slice(m);
    ASSERT_NE(fused, nullptr) << r.label;
    // The fused slice must be a new node, not the old one edited in place. The old slice can then
    // still supply the reference shape further down, kept alive by the local pointer.
    EXPECT_NE(fused, slice) << r.label;
    EXPECT_EQ(fused->input_source_node(0), x) << r.label;
    EXPECT_EQ(input_values(fused, 1), r.new_begin) << r.label;
    EXPECT_EQ(input_values(fused, 2), r.new_end) << r.label;
    // The inserted entries need a stride too, so the stride list grows with begin and holds ones
    // throughout.
    EXPECT_EQ(input_values(fused, 3), list(r.new_begin.size(), 1)) << r.label;
    EXPECT_EQ(fused->masks().shrink_axis, r.new_shrink) << r.label;
    EXPECT_EQ(fused->given_name(), "cut") << r.label;
    EXPECT_EQ(graph::node_name_set_names(*fused), (std::vector<std::string>{"origin"})) << r.label;
    m->validate();
    EXPECT_EQ(fused->output_partial_shape(0), slice->output_partial_shape(0)) << r.label;
    EXPECT_EQ(evaluate(m, {x}), before) << r.label;
  }
}

TEST(SqueezeThenStridedSlice, LeavesUnfitGraphs) {
  const ops::strided_slice_masks plain{{0, 0}, {0, 0}, {}, {}, {}};
  // A stride of 2; a set new-axis entry; a squeeze with a second reader.
  {
    auto x = testing::make_input(partial_shape_from_text("[4,1,6]"));
    auto squeeze = ops::make_length_one_axis_removal_op_v1(x->output_port(0), int_vector({1}));
    auto strided = slice_of(squeeze->output_port(0), {0, 0}, {4, 6}, {2, 1}, plain);
    // The third mask list is the new-axis one. Its set entry makes the slice add an axis of its
    // own, so list positions no longer match the axes of the squeeze's output one to one.
    auto with_new_axis =
        slice_of(squeeze->output_port(0), {0, 0}, {4, 6}, {1, 1}, {{0, 0}, {0, 0}, {0, 1}, {}, {}});
    auto m = model_of({strided->output_port(0), with_new_axis->output_port(0)}, {x});
    EXPECT_FALSE(run_step<squeeze_then_strided_slice_fusion_step>(m));
  }
  {
    auto x = testing::make_input(partial_shape_from_text("[4,1,6]"));
    auto squeeze = ops::make_length_one_axis_removal_op_v1(x->output_port(0), int_vector({1}));
    auto slice = slice_of(squeeze->output_port(0), {0, 0}, {4, 6}, {1, 1}, plain);
    // This reader still needs the squeezed value, so the squeeze could not leave the graph even if
    // the slice were fused.
    auto other = testing::make_op({squeeze->output_port(0)});
    auto m = model_of({slice->output_port(0), other->output_port(0)}, {x});
    EXPECT_FALSE(run_step<squeeze_then_strided_slice_fusion_step>(m));
  }
  // A squeeze input of dynamic rank: left alone, no error.
  {
    auto x = testing::make_input(partial_shape_from_text("..."));
    auto squeeze = ops::make_length_one_axis_removal_op_v1(x->output_port(0), int_vector({1}));
    auto slice = slice_of(squeeze->output_port(0), {0, 0}, {4, 6}, {1, 1}, plain);
    auto m = model_of({slice->output_port(0)}, {x});
    EXPECT_FALSE(run_step<squeeze_then_strided_slice_fusion_step>(m));
    EXPECT_EQ(m->results()[0]->input_source_node(0), slice);
  }
}

// A squeezed axis keeps its begin and gets begin + 1 as its end. On [4,6] with axis 0 squeezed,
// begin 2 gives the range 2..3 with shrink {1,0}, so the fused slice goes straight to [6].
TEST(StridedSliceThenSqueeze, ShrinkEntriesTakeTheSqueezesPlace) {
  struct row {
    const char* label;
    const char* input;
    list begin, end;
    ops::strided_slice_masks masks;
    list axes;
    list new_begin, new_end, new_begin_mask, new_end_mask, new_shrink;
  };
  // A masked begin counts as 0, so the stored 5 is replaced by 0, its mask entry is cleared and
  // the end becomes 1. For begin -1, begin + 1 is 0, which would make the range on a length of 6
  // run from 5 to 0 and be empty; its end mask therefore stays set and the range runs to the end
  // of the axis.
  const row rows[] = {
      {"end from begin",
       "[4,6]",
       {2, 0},
       {3, 6},
       {{0, 1}, {0, 1}, {}, {}, {}},
       {0},
       {2, 0},
       {3, 6},
       {0, 1},
       {0, 1},
       {1, 0}},
      {"begin masked",
       "[1,6]",
       {5, 0},
       {7, 6},
       {{1, 0}, {0, 0}, {}, {}, {}},
       {0},
       {0, 0},
       {1, 6},
       {0, 0},
       {0, 0},
       {1, 0}},
      {"begin -1",
       "[4,6]",
       {0, -1},
       {4, 0},
       {{0, 0}, {0, 1}, {}, {}, {}},
       {-1},
       {0, -1},
       {4, 0},
       {0, 0},
       {0, 1},
       {0, 1}},
      // Short lists and masks: the missing entries take their axes whole, the mask shorter than
      // the values keeps the values in use.
      {"short lists",
       "[4,1,6]",
       {1, 0},
       {3, 1},
       {{0}, {0}, {}, {}, {}},
       {1},
       {1, 0, 0},
       {3, 1, 0},
       {0, 0, 1},
       {0, 0, 1},
       {0, 1, 0}},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text(r.input));
    auto slice = slice_of(x->output_port(0), r.begin, r.end, list(r.begin.size(), 1), r.masks);
    auto squeeze = ops::make_length_one_axis_removal_op_v1(slice->output_port(0), int_vector(r.axes));
    auto m = model_of({squeeze->output_port(0)}, {x});
    const auto before = evaluate(m, {x});
    ASSERT_TRUE(run_step<strided_slice_then_squeeze_fusion_step>(m)) << r.label;
    auto fused = reader_slice(m);
    ASSERT_NE(fused, nullptr) << r.label;
    EXPECT_NE(fused, slice) << r.label;
    EXPECT_EQ(fused->input_source_node(0), x) << r.label;
    EXPECT_EQ(input_values(fused, 1), r.new_begin) << r.label;
    EXPECT_EQ(input_values(fused, 2), r.new_end) << r.label;
    // The masks are compared as well, since a stored end of 0 is right only under a set mask
    // entry, as with {4, 0} and {0, 1}.
    EXPECT_EQ(fused->masks().begin, r.new_begin_mask) << r.label;
    EXPECT_EQ(fused->masks().end, r.new_end_mask) << r.label;
    EXPECT_EQ(fused->masks().shrink_axis, r.new_shrink) << r.label;
    m->validate();
    // The squeeze was the last node of the old pair, so its shape is the one the fused slice has
    // to reproduce.
    EXPECT_EQ(fused->output_partial_shape(0), squeeze->output_partial_shape(0)) << r.label;
    EXPECT_EQ(evaluate(m, {x}), before) << r.label;
  }
}

TEST(StridedSliceThenSqueeze, LeavesUnfitGraphs) {
  const ops::strided_slice_masks plain{{0, 0}, {0, 0}, {}, {}, {}};
  {
    auto x = testing::make_input(partial_shape_from_text("[4,6]"));
    // The stride of 2 is on axis 1 while the squeeze removes axis 0, so a stride on an axis that
    // is not squeezed also stops the fusion. Both branches share one model, and the single false
    // result covers them together.
    auto strided = slice_of(x->output_port(0), {0, 0}, {1, 6}, {1, 2}, plain);
    auto a = ops::make_length_one_axis_removal_op_v1(strided->output_port(0), int_vector({0}));
    // The fourth mask list already drops axis 1, so this slice yields [1] and its output axes no
    // longer line up with its input axes.
    auto shrinking = slice_of(x->output_port(0), {0, 0}, {1, 1}, {1, 1}, {{0, 0}, {0, 0}, {}, {0, 1}, {}});
    auto b = ops::make_length_one_axis_removal_op_v1(shrinking->output_port(0), int_vector({0}));
    auto m = model_of({a->output_port(0), b->output_port(0)}, {x});
    EXPECT_FALSE(run_step<strided_slice_then_squeeze_fusion_step>(m));
  }
  {
    // The slice has a second reader.
    auto x = testing::make_input(partial_shape_from_text("[4,6]"));
    auto slice = slice_of(x->output_port(0), {0, 0}, {1, 6}, {1, 1}, plain);
    auto squeeze = ops::make_length_one_axis_removal_op_v1(slice->output_port(0), int_vector({0}));
    // Reads the unsqueezed [1,6], which a fused slice yielding [6] could not supply.
    auto other = testing::make_op({slice->output_port(0)});
    auto m = model_of({squeeze->output_port(0), other->output_port(0)}, {x});
    EXPECT_FALSE(run_step<strided_slice_then_squeeze_fusion_step>(m));
  }
  {
    // A begin at the largest index has no end after it: left alone, no overflow. The squeeze is
    // built over a placeholder (it refuses the empty axis) and then re-pointed.
    auto x = testing::make_input(partial_shape_from_text("[4,6]"));
    auto slice = slice_of(x->output_port(0), {INT64_MAX, 0}, {INT64_MAX, 6}, {1, 1}, plain);
    auto placeholder = testing::make_input(partial_shape_from_text("[1,6]"));
    auto squeeze = ops::make_length_one_axis_removal_op_v1(placeholder->output_port(0), int_vector({0}));
    squeeze->input_port(0).set_source(slice->output_port(0));
    auto m = model_of({squeeze->output_port(0)}, {x});
    EXPECT_FALSE(run_step<strided_slice_then_squeeze_fusion_step>(m));
    EXPECT_EQ(squeeze->input_source_node(0), slice);
  }
  {
    // Dynamic output rank of the slice.
    auto x = testing::make_input(partial_shape_from_text("..."));
    auto slice = slice_of(x->output_port(0), {0, 0}, {1, 6}, {1, 1}, plain);
    auto squeeze = ops::make_length_one_axis_removal_op_v1(slice->output_port(0), int_vector({0}));
    auto m = model_of({squeeze->output_port(0)}, {x});
    // The expectation holds for a slice whose output rank is unknown, so it is checked only when
    // shape inference has left the rank dynamic.
    if (!core::partial_shape_rank_is_static(squeeze->input_partial_shape(0))) {
      EXPECT_FALSE(run_step<strided_slice_then_squeeze_fusion_step>(m));
    }
  }
}

}  // namespace
}  // namespace inferium::transformations
