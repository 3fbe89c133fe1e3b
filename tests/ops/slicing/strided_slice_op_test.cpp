// Strided slice: shape inference over constants, bounds and unknown values; validation of the
// index types and masks; default strides; host evaluation of the hand-worked cases; bound
// propagation through masked index inputs and constant folding.

#include "inferium/ops/slicing/strided_slice_op.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/folding_marker.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The tests build small strided slice nodes and check what can be read from them. ps,
// i64_constant, i64_input and bounded_input produce the inputs, with an index list known exactly,
// known only by its shape, or known within an interval. The factory validates the node as it
// builds it, so a shape can be read, or a rejection caught, straight after construction. The later
// tests drive the same kind of node through host evaluation, attribute visiting, cloning, bound
// propagation and constant folding.
core::partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }

graph::output_port i64_constant(const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(core::element_type_i64, {values.size()}, values)
      ->default_output_port();
}

graph::output_port i64_input(const core::partial_shape& shape) {
  return input_of(core::element_type_i64, shape);
}

// An i64 list input of the given length whose value is only known within bounds.
graph::output_port bounded_input(const std::vector<std::int64_t>& lower,
                                 const std::vector<std::int64_t>& upper) {
  // The input's length comes from lower alone, so both lists must have the same number of entries.
  graph::output_port port =
      i64_input(core::partial_shape_from_lengths({static_cast<std::int64_t>(lower.size())}));
  // Slot 1 takes the lower bound and slot 2 the upper one. Both must be set before the slice node
  // is built, because shape inference reads them during construction.
  port.descriptor().set_value_tensor_1(tensor_of(core::element_type_i64, {lower.size()}, lower));
  port.descriptor().set_value_tensor_2(tensor_of(core::element_type_i64, {upper.size()}, upper));
  return port;
}

// The masks are written in the order begin, end, new axis, shrink axis, ellipsis. Each holds one 0
// or 1 per position, so {{0, 1}, {0, 1}, {}, {}, {}} ignores the begin and end of position 1 only.
// An empty mask after the first marks no position.
struct shape_case {
  const char* name;
  const char* data;
  std::vector<std::int64_t> begin, end, strides;  // empty strides: no strides input
  strided_slice_masks masks;
  const char* expected;
};

class StridedSliceShapeTest : public ::testing::TestWithParam<shape_case> {};

TEST_P(StridedSliceShapeTest, InfersTheOutputShape) {
  const shape_case& c = GetParam();
  std::shared_ptr<strided_slice_op> node;
  // Only the three-input constructor fills in default strides, so a row without strides has to
  // take this path. Passing the empty list on as a constant would instead be a strides input of
  // length 0.
  if (c.strides.empty()) {
    node = std::make_shared<strided_slice_op>(i64_input(ps(c.data)), i64_constant(c.begin),
                                              i64_constant(c.end), c.masks);
  } else {
    node = make_strided_slice_op(i64_input(ps(c.data)), i64_constant(c.begin), i64_constant(c.end),
                                 i64_constant(c.strides), c.masks);
  }
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), c.expected);
}

// In "plain", 1 to 5 by 1 gives 4, 0 to 10 by 2 gives 5, and the untouched last dimension stays
// 30. Ignoring the second begin and end makes that 0 to 20 by 2, hence 10. In "ellipsis" the
// middle position keeps all 20. In "new_axis" position 0 adds a 1 and position 1 takes 1 to 3 of
// the data's only dimension. "shrink" drops the indexed dimension. In "interval_data" the end of
// -1 is ignored, so 2..9 survives whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, StridedSliceShapeTest,
    ::testing::Values(
        shape_case{"plain", "[10,20,30]", {1, 0}, {5, 10}, {1, 2}, {}, "[4,5,30]"},
        shape_case{"masked_second",
                   "[10,20,30]",
                   {1, 0},
                   {5, 10},
                   {1, 2},
                   {{0, 1}, {0, 1}, {}, {}, {}},
                   "[4,10,30]"},
        shape_case{"whole_backwards", "[10]", {0}, {0}, {-1}, {{1}, {1}, {}, {}, {}}, "[10]"},
        shape_case{"ellipsis",
                   "[10,20,30]",
                   {0, 0, 0},
                   {2, 0, 2},
                   {1, 1, 1},
                   {{0, 0, 0}, {}, {}, {}, {0, 1, 0}},
                   "[2,20,2]"},
        shape_case{"new_axis", "[5]", {0, 1}, {0, 3}, {1, 1}, {{0, 0}, {}, {1, 0}, {}, {}}, "[1,2]"},
        shape_case{"shrink", "[5,6]", {2}, {3}, {1}, {{0}, {}, {}, {1}, {}}, "[6]"},
        shape_case{"default_strides", "[8,4]", {2}, {6}, {}, {}, "[4,4]"},
        shape_case{"interval_data", "[2..9,4]", {0}, {-1}, {1}, {{1}, {1}, {}, {}, {}}, "[2..9,4]"}),
    [](const ::testing::TestParamInfo<shape_case>& info) { return std::string(info.param.name); });

// The begin is 0 and the step 1, so an end between 2 and 4 gives a length between 2 and 4.
TEST(StridedSliceShape, EndKnownWithinBoundsGivesAnInterval) {
  auto node = make_strided_slice_op(i64_input(ps("[10]")), i64_constant({0}), bounded_input({2}, {4}),
                                    i64_constant({1}), {});
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[2..4]");
}

// The known end of 5 does not tighten the result. With the begins open, each dimension runs from 0
// to the upper bound of the data dimension, 10 and 7 here.
TEST(StridedSliceShape, UnknownBeginsGiveZeroToUpperBound) {
  auto node = make_strided_slice_op(i64_input(ps("[10,3..7]")), i64_input(ps("[2]")), i64_constant({5, 5}),
                                    i64_constant({1, 1}), {});
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[..10,..7]");
}

// The list lengths decide how many positions there are. With all three open, even data of rank 2
// gives no static output rank.
TEST(StridedSliceShape, UnknownListLengthsGiveADynamicRank) {
  auto node = make_strided_slice_op(i64_input(ps("[10,3]")), i64_input(ps("[?]")), i64_input(ps("[?]")),
                                    i64_input(ps("[?]")), {});
  EXPECT_FALSE(core::partial_shape_rank_is_static(node->output_partial_shape(0)));
}

// quoted is a fragment that must occur in the error message. It ties each row to its own check, so
// a row cannot pass because some other check threw first.
struct failure_case {
  const char* name;
  const char* data;
  std::vector<std::int64_t> begin, end, strides;
  strided_slice_masks masks;
  const char* quoted;
};

class StridedSliceValidationTest : public ::testing::TestWithParam<failure_case> {};

TEST_P(StridedSliceValidationTest, RejectsTheNode) {
  const failure_case& c = GetParam();
  try {
    make_strided_slice_op(i64_input(ps(c.data)), i64_constant(c.begin), i64_constant(c.end),
                          i64_constant(c.strides), c.masks);
    // FAIL records the failure and returns from the test. Without it, a node that was wrongly
    // accepted would pass unnoticed.
    FAIL() << "no failure";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find(c.quoted), std::string::npos) << e.what();
  }
}

// An empty begin mask is refused when the end mask has an entry, although an empty end mask beside
// a filled begin mask is accepted. Mask values are compared with 0 and 1 exactly, so 2 does not
// count as set. In "new_axis_beyond_positions" the marked position 2 lies past the two slices, so
// both slices still need a dimension and the data has one. In "positions_beyond_ellipsis" the
// ellipsis leaves two slices for that one dimension.
INSTANTIATE_TEST_SUITE_P(
    Cases, StridedSliceValidationTest,
    ::testing::Values(
        failure_case{
            "mask_sizes", "[4,4]", {0, 0}, {1, 1}, {1, 1}, {{0, 1}, {0, 0, 0}, {}, {}, {}}, "entries"},
        failure_case{"empty_begin_mask", "[4]", {0}, {1}, {1}, {{}, {1}, {}, {}, {}}, "entries"},
        failure_case{"mask_value_two", "[4]", {0}, {1}, {1}, {{2}, {}, {}, {}, {}}, "0 or 1, not 2"},
        failure_case{"mask_value_negative", "[4]", {0}, {1}, {1}, {{-1}, {}, {}, {}, {}}, "0 or 1, not -1"},
        failure_case{"end_length", "[4,4]", {0, 0}, {1}, {1, 1}, {}, "different numbers"},
        failure_case{"stride_length", "[4,4]", {0, 0}, {1, 1}, {1}, {}, "strides input holds 1"},
        failure_case{
            "two_ellipses", "[4,4]", {0, 0}, {1, 1}, {1, 1}, {{0, 0}, {}, {}, {}, {1, 1}}, "one ellipsis"},
        failure_case{"too_many_positions", "[4,4]", {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {}, "does not fit"},
        failure_case{"zero_stride", "[4]", {0}, {1}, {0}, {}, "is 0"},
        // New-axis positions past the slice count do not make room for more slices.
        failure_case{"new_axis_beyond_positions",
                     "[4]",
                     {0, 0},
                     {1, 1},
                     {1, 1},
                     {{0, 0, 0}, {}, {0, 0, 1}, {}, {}},
                     "no data dimension left"},
        // An ellipsis cannot stand for fewer than no dimensions.
        failure_case{"positions_beyond_ellipsis",
                     "[4]",
                     {0, 0, 0},
                     {1, 1, 1},
                     {1, 1, 1},
                     {{0, 0, 0}, {}, {}, {}, {1, 0, 0}},
                     "no data dimension left"}),
    [](const ::testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

// A real-valued begin is refused during construction, while a dynamic element type passes, since
// the type is not settled yet.
TEST(StridedSliceValidation, RejectsRealIndexTypesAndAcceptsDynamicOnes) {
  const graph::output_port data = i64_input(ps("[4]"));
  EXPECT_THROW(make_strided_slice_op(data, input_of(core::element_type_f32, ps("[1]")), i64_constant({1}),
                                     i64_constant({1}), {}),
               core::general_error);
  EXPECT_NO_THROW(make_strided_slice_op(data, input_of(core::element_type_dynamic, ps("[1]")),
                                        i64_constant({1}), i64_constant({1}), {}));
}

// The begin has no known value here. Its static length of 1 is enough to build the strides as a
// constant.
TEST(StridedSliceDefaultStrides, ConstantOnesOfTheBeginLength) {
  auto node = std::make_shared<strided_slice_op>(i64_input(ps("[8]")), i64_input(ps("[1]")),
                                                 i64_input(ps("[1]")), strided_slice_masks{});
  ASSERT_EQ(node->input_count(), 4u);
  auto strides = graph::cast_to_constant(node->input_source_node(3));
  // The cast gives null for a node that is not a constant, so this must hold before strides is
  // dereferenced.
  ASSERT_TRUE(strides);
  EXPECT_EQ(strides->shape(), (core::static_shape{1}));
  EXPECT_EQ(graph::values_as_int64(strides->element_type(), strides->data(), 1),
            (std::vector<std::int64_t>{1}));
}

// With the length open there is no fixed number of ones to store, so the strides become a computed
// node whose length follows the begin. A begin of rank 2 is not a list and is refused.
TEST(StridedSliceDefaultStrides, BroadcastOverTheBeginShapeWhenItsLengthIsUnknown) {
  graph::node_ptr strides = make_default_strides(i64_input(ps("[?]")), i64_input(ps("[?]")));
  EXPECT_FALSE(graph::is_constant_node(strides));
  EXPECT_EQ(core::partial_shape_to_text(strides->output_partial_shape(0)), "[?]");
  EXPECT_THROW(make_default_strides(i64_input(ps("[?,?]")), i64_input(ps("[?]"))), core::check_failure_error);
}

// A default-constructed node gets its inputs, then its output count, and only then is validated.
// Validation itself appends the missing strides, and 1 to 5 by 1 then gives the length 4.
TEST(StridedSliceDefaultStrides, ThreeInputNodeGainsAFourthInputOnValidation) {
  auto node = std::make_shared<strided_slice_op>();
  node->set_input_sources({i64_input(ps("[8]")), i64_constant({1}), i64_constant({5})});
  node->set_output_count(1);
  node->run_validation();
  EXPECT_EQ(node->input_count(), 4u);
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[4]");
}

// The data is 0 to 15 in rows of four. Rows 1 and 2 with columns 0 and 2 give 4, 6 and 8, 10.
TEST(StridedSliceEvaluate, RowsAndEveryOtherColumnOfAnI8Tensor) {
  std::vector<std::int8_t> data(16);
  for (int i = 0; i < 16; ++i) data[i] = static_cast<std::int8_t>(i);
  // The index inputs are plain inputs without values, so the result can depend only on the tensors
  // handed to the evaluation.
  auto node = make_strided_slice_op(input_of(core::element_type_i8, ps("[4,4]")), i64_input(ps("[2]")),
                                    i64_input(ps("[2]")), i64_input(ps("[2]")), {});
  EXPECT_TRUE(node->has_evaluate());
  const core::tensor_handle out =
      evaluate(*node, core::element_type_i8,
               {tensor_of(core::element_type_i8, {4, 4}, data),
                tensor_of(core::element_type_i64, {2}, std::vector<std::int64_t>{1, 0}),
                tensor_of(core::element_type_i64, {2}, std::vector<std::int64_t>{3, 4}),
                tensor_of(core::element_type_i64, {2}, std::vector<std::int64_t>{1, 2})});
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{2, 2}));
  EXPECT_EQ(values_of<std::int8_t>(out), (std::vector<std::int8_t>{4, 6, 8, 10}));
}

// Without the masks, 0 to 0 would select nothing. With both ends ignored and a step of -1 the
// slice runs from the last element to the first.
TEST(StridedSliceEvaluate, WholeReversedWithIgnoredEnds) {
  auto node = make_strided_slice_op(input_of(core::element_type_f32, ps("[5]")), i64_input(ps("[1]")),
                                    i64_input(ps("[1]")), i64_input(ps("[1]")), {{1}, {1}, {}, {}, {}});
  // The index tensors are i32 although the node's inputs were declared i64, so the evaluation has
  // to go by the element type of each tensor it receives.
  const core::tensor_handle out =
      evaluate(*node, core::element_type_f32,
               {tensor_of(core::element_type_f32, {5}, std::vector<float>{1, 2, 3, 4, 5}),
                tensor_of(core::element_type_i32, {1}, std::vector<std::int32_t>{0}),
                tensor_of(core::element_type_i32, {1}, std::vector<std::int32_t>{0}),
                tensor_of(core::element_type_i32, {1}, std::vector<std::int32_t>{-1})});
  EXPECT_EQ(values_of<float>(out), (std::vector<float>{5, 4, 3, 2, 1}));
}

TEST(StridedSliceEvaluate, WrongTensorCountsAreCheckFailures) {
  auto node = make_strided_slice_op(i64_input(ps("[5]")), i64_input(ps("[1]")), i64_input(ps("[1]")),
                                    i64_input(ps("[1]")), {});
  // The output list has its one expected slot, which leaves the empty input list as the cause of
  // the failure.
  graph::tensor_list outputs(1);
  EXPECT_THROW(node->evaluate_on_host(outputs, {}), core::check_failure_error);
}

// Visiting works in both directions: the visitor reads each mask and can also store a new value
// into it.
TEST(StridedSliceAttributes, VisitsTheFiveMasksInOrder) {
  auto node = make_strided_slice_op(i64_input(ps("[5,5]")), i64_constant({0, 0}), i64_constant({1, 1}),
                                    i64_constant({1, 1}), {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}});
  recording_attribute_visitor visitor;
  // The node is built with {0, 0} for this mask, so finding {1, 0} afterwards proves that the
  // visit wrote it back.
  visitor.store_int_lists["shrink_axis_mask"] = {1, 0};
  node->visit_attributes(visitor);
  std::vector<std::string> lists;
  for (const std::string& call : visitor.calls) {
    // rfind with position 0 matches only at the start of the call text. The prefix is 11
    // characters long, so substr(11) leaves the attribute name.
    if (call.rfind("int64_list ", 0) == 0) lists.push_back(call.substr(11));
  }
  EXPECT_EQ(lists, (std::vector<std::string>{"begin_mask", "end_mask", "new_axis_mask", "shrink_axis_mask",
                                             "ellipsis_mask"}));
  EXPECT_EQ(visitor.int_lists["end_mask"], (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(node->masks().shrink_axis, (std::vector<std::int64_t>{1, 0}));
}

// The clone infers its shape from the new [6,6] data. Axis 0 runs from 0 to 1, and axis 1 ignores
// its end and keeps all 6. Had the end mask been lost, the shape would be [1,1].
TEST(StridedSliceCopy, CopiesTheMasksOntoNewInputs) {
  auto node = make_strided_slice_op(i64_input(ps("[5,5]")), i64_constant({0, 0}), i64_constant({1, 1}),
                                    i64_constant({1, 1}), {{1, 0}, {0, 1}, {}, {}, {}});
  auto copy = std::dynamic_pointer_cast<strided_slice_op>(node->clone_on_inputs(
      {i64_input(ps("[6,6]")), i64_constant({0, 0}), i64_constant({1, 1}), i64_constant({1, 1})}));
  ASSERT_TRUE(copy);
  // The begins are 0 anyway, so a lost begin mask would not show in the shape and needs its own
  // check.
  EXPECT_EQ(copy->begin_mask(), (std::vector<std::int64_t>{1, 0}));
  EXPECT_EQ(copy->end_mask(), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[1,6]");
}

// The mask must hold a 1 for every position the input could have. A length of 3 leaves the third
// position uncovered by two entries, an empty list needs no entry, and an interval counts by its
// upper end, so [1..2] needs two. An unbounded length can never be covered.
TEST(StridedSliceBounds, MaskCoversIndexInput) {
  EXPECT_TRUE(mask_covers_index_input(ps("[2]"), {1, 1}));
  EXPECT_FALSE(mask_covers_index_input(ps("[2]"), {1, 0}));
  EXPECT_FALSE(mask_covers_index_input(ps("[3]"), {1, 1}));
  EXPECT_TRUE(mask_covers_index_input(ps("[0]"), {}));
  EXPECT_FALSE(mask_covers_index_input(ps("[?]"), {1, 1, 1}));
  EXPECT_TRUE(mask_covers_index_input(ps("[1..2]"), {1, 1}));
}

// Data [1, 2] known within bounds, sliced at [0, 0 .. 1, 1] by a begin whose first position is
// only known within [0, 9]: the bounds pass once the mask covers that position.
graph::output_port bounded_data() { return bounded_input({3, 4}, {6, 4}); }

// A begin within 0 to 9 blocks propagation unless it is masked. Without a mask it still passes
// when both of its bounds are 0, because its value is then exact.
TEST(StridedSliceBounds, MaskedPositionsNeedNoExactBounds) {
  struct row {
    strided_slice_masks masks;
    std::vector<std::int64_t> begin_lower, begin_upper;
    bool propagated;
  };
  const std::vector<row> rows = {
      {{{1}, {}, {}, {}, {}}, {0}, {9}, true},
      {{{0}, {}, {}, {}, {}}, {0}, {9}, false},
      {{{0}, {}, {}, {}, {}}, {0}, {0}, true},
  };
  for (const row& r : rows) {
    auto node = make_strided_slice_op(bounded_data(), bounded_input(r.begin_lower, r.begin_upper),
                                      i64_constant({1}), i64_constant({1}), r.masks);
    const graph::output_bounds bounds = graph::output_bounds_copy(node->output_port(0));
    ASSERT_EQ(core::handle_is_set(bounds.lower), r.propagated);
    // A row that did not propagate has no bound tensors to read.
    if (!r.propagated) continue;
    // Slicing 0 to 1 takes the first entry of the data's lower list {3, 4} and of its upper list
    // {6, 4}.
    EXPECT_EQ(values_of<std::int64_t>(bounds.lower), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(values_of<std::int64_t>(bounds.upper), (std::vector<std::int64_t>{6}));
  }
}

// Each position of the begin must be either masked or exact. Here position 0 lies within 0 to 9
// and position 1 is exactly 1.
TEST(StridedSliceBounds, BoundsOutsideTheMaskMustBeEqualPerPosition) {
  graph::output_port data = i64_input(ps("[2,2]"));
  data.descriptor().set_value_tensor_1(
      tensor_of(core::element_type_i64, {2, 2}, std::vector<std::int64_t>{1, 2, 3, 4}));
  data.descriptor().set_value_tensor_2(
      tensor_of(core::element_type_i64, {2, 2}, std::vector<std::int64_t>{5, 6, 7, 8}));
  auto open_second = make_strided_slice_op(data, bounded_input({0, 1}, {9, 1}), i64_constant({1, 2}),
                                           i64_constant({1, 1}), {{1, 0}, {}, {}, {}, {}});
  // Input 1 is the begin. The mask {1, 0} covers the open position, and the uncovered one is
  // exact.
  EXPECT_TRUE(index_input_bounds_usable(*open_second, 1, open_second->begin_mask()));
  auto open_first = make_strided_slice_op(data, bounded_input({0, 1}, {9, 1}), i64_constant({1, 2}),
                                          i64_constant({1, 1}), {{0, 1}, {}, {}, {}, {}});
  // With {0, 1} the mask covers the position that is already exact and leaves 0 to 9 open.
  EXPECT_FALSE(index_input_bounds_usable(*open_first, 1, open_first->begin_mask()));
  auto unknown =
      make_strided_slice_op(data, i64_input(ps("[2]")), i64_constant({1, 2}), i64_constant({1, 1}), {});
  // An input without any bounds is unusable when no mask covers it.
  EXPECT_FALSE(index_input_bounds_usable(*unknown, 1, unknown->begin_mask()));
}

// No mask applies to strides, so they must be known exactly. Two separate tensors that both hold 1
// do not count as that, although a begin with equal separate bounds does.
TEST(StridedSliceBounds, StridesWithEqualButSeparateBoundsAreNotExact) {
  auto node = make_strided_slice_op(bounded_data(), i64_constant({0}), i64_constant({1}),
                                    bounded_input({1}, {1}), {});
  graph::tensor_list lower(1);
  EXPECT_FALSE(node->compute_lower_values(lower));
}

// The only begin position is ignored, so its unknown value cannot affect the result and the fold
// can go ahead. The slice 0 to 3 then gives 10, 11, 12.
TEST(StridedSliceFolding, FullyMaskedComputedBeginIsReplacedByZeros) {
  auto data = make_constant_node_from_int64_values(core::element_type_i64, {5}, {10, 11, 12, 13, 14});
  const graph::output_port begin = i64_input(ps("[1]"));
  auto node = make_strided_slice_op(data->default_output_port(), begin, i64_constant({3}), i64_constant({1}),
                                    {{1}, {}, {}, {}, {}});
  graph::output_port_list outputs(1);
  ASSERT_TRUE(node->fold_constants(
      outputs, {data->default_output_port(), begin, i64_constant({3}), i64_constant({1})}));
  auto folded = graph::cast_to_constant(outputs[0].node_shared());
  ASSERT_TRUE(folded);
  EXPECT_EQ(graph::values_as_int64(folded->element_type(), folded->data(), 3),
            (std::vector<std::int64_t>{10, 11, 12}));
}

// A minimal attribute that exists only to be recognised again after a fold.
struct note_attribute : graph::runtime_attribute {
  static const core::type_info_record& type_info() {
    // The function-local static yields one record for every caller, so the key used for storing
    // and the key used for looking up come from the same object.
    static const core::type_info_record record("slice_note", "test1", nullptr);
    return record;
  }
  const core::type_info_record& get_type_info() const override { return type_info(); }
};

// The note is attached to the data constant, which the fold consumes, and must turn up on the
// constant that replaces the slice.
TEST(StridedSliceFolding, TheConstantCarriesTheAttributesOfTheCollectedNodes) {
  auto data = make_constant_node_from_int64_values(core::element_type_i64, {4}, {1, 2, 3, 4});
  data->attributes()[note_attribute::type_info().to_text()] = graph::make_attribute_value(note_attribute());
  const graph::output_port begin = i64_input(ps("[1]"));
  auto node = make_strided_slice_op(data->default_output_port(), begin, i64_constant({2}), i64_constant({1}),
                                    {{1}, {}, {}, {}, {}});
  graph::output_port_list outputs(1);
  ASSERT_TRUE(node->fold_constants(
      outputs, {data->default_output_port(), begin, i64_constant({2}), i64_constant({1})}));
  EXPECT_EQ(outputs[0].node()->attributes().count(note_attribute::type_info().to_text()), 1u);
}

// This is the masked fold with its mask removed. The begin now decides the result, and its value
// is unknown, so the node must stay.
TEST(StridedSliceFolding, OpenBeginOfUnknownValueDoesNotFold) {
  auto data = make_constant_node_from_int64_values(core::element_type_i64, {5}, {10, 11, 12, 13, 14});
  const graph::output_port begin = i64_input(ps("[1]"));
  auto node =
      make_strided_slice_op(data->default_output_port(), begin, i64_constant({3}), i64_constant({1}), {});
  graph::output_port_list outputs(1);
  EXPECT_FALSE(node->fold_constants(
      outputs, {data->default_output_port(), begin, i64_constant({3}), i64_constant({1})}));
}

TEST(StridedSliceFolding, DisabledCollectedNodeStopsTheFold) {
  auto data = make_constant_node_from_int64_values(core::element_type_i64, {5}, {10, 11, 12, 13, 14});
  // Without this marker the same inputs fold, as in the first folding test. The marker sits on the
  // data constant, not on the slice, so the fold has to check the nodes it collects.
  graph::disable_constant_folding(*data);
  const graph::output_port begin = i64_input(ps("[1]"));
  auto node = make_strided_slice_op(data->default_output_port(), begin, i64_constant({3}), i64_constant({1}),
                                    {{1}, {}, {}, {}, {}});
  graph::output_port_list outputs(1);
  EXPECT_FALSE(node->fold_constants(
      outputs, {data->default_output_port(), begin, i64_constant({3}), i64_constant({1})}));
}

}  // namespace
}  // namespace inferium::ops
