/*
 * Checks for each removal step when a node that does nothing is bypassed, so that its reader reads
 * the node's first input instead. Apart from the tests for non-zero and for the step names, the
 * tests hand their candidate node to one shared helper, which builds the model, runs the step and
 * compares the reader's input. Tables pair each case that may be bypassed with near misses that
 * would change a shape or a value, or whose effect can't be known from the graph. Graphs the
 * helper can't express, such as a conversion with two readers, are built by hand.
 */
#include "inferium/transformations/steps/simplification/removal_steps.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/indexing/non_zero_op.hpp"
#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;
// Used as slice stops that mean "up to the end". Which of the two has that meaning depends on the
// element type of the stop.
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();

// Runs the step on a model whose only result reads `node` through a plain reader, and tells whether
// the reader then reads `expected`.
template <typename Step>
void expect_bypass(const graph::node_ptr& node, const graph::parameter_list& inputs, bool bypassed,
                   const char* label) {
  // The extra reader keeps the model's result from reading a graph input directly after a bypass,
  // a replacement that is refused, as the test for single-input concatenations shows. The node's
  // input 0 has to be the data, since that is what the reader is expected to read.
  auto reader = testing::make_op({node->output_port(0)});
  auto m = model_of({reader->output_port(0)}, inputs);
  // Remembered before the run, so that the expected source doesn't depend on what the step does to
  // the node.
  const graph::node_ptr before = node->input_source_node(0);
  EXPECT_EQ(run_step<Step>(m), bypassed) << label;
  EXPECT_EQ(reader->input_source_node(0), bypassed ? before : node) << label;
}

TEST(EqualShapeBroadcastRemoval, BypassesOnlyEqualStaticShapes) {
  struct row {
    const char* data;
    std::vector<std::int64_t> target;
    bool bypassed;
  };
  // Broadcasting [2,3] to {1,2,3} copies nothing but raises the rank, so readers would see another
  // shape. In [?,3] the unknown dimension could be 1 and really be stretched to 2, so equality
  // can't be shown.
  const row rows[] = {{"[2,3]", {2, 3}, true}, {"[2,3]", {1, 2, 3}, false}, {"[?,3]", {2, 3}, false}};
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text(r.data));
    auto b = ops::make_broadcast_to_shape_op_v3(x->output_port(0), vector_port(r.target));
    expect_bypass<equal_shape_broadcast_removal_step>(b, {x}, r.bypassed, r.data);
  }
}

TEST(UnitBroadcastRemoval, BypassesBroadcastsAndTilesOfOnes) {
  auto x = testing::make_input(partial_shape_from_text("[4,1]"));
  // In two-way mode a target of ones stretches nothing: [4,1] with {1,1} stays 4x1, even though
  // the target differs from the data shape.
  const ops::broadcast_mode_spec two_way{ops::broadcast_mode_two_way, 0};
  expect_bypass<unit_broadcast_removal_step>(
      ops::make_broadcast_to_shape_op_v3(x->output_port(0), vector_port({1, 1}), two_way), {x}, true,
      "{1,1}");
  // The longer target adds a leading dimension, giving 1x4x1 instead of 4x1, so ones alone are not
  // enough.
  expect_bypass<unit_broadcast_removal_step>(
      ops::make_broadcast_to_shape_op_v3(x->output_port(0), vector_port({1, 1, 1}), two_way), {x}, false,
      "rank 3");
  auto y = testing::make_input(partial_shape_from_text("[2,3,4]"));
  using tile = testing::rewrite_test_op<&ops::axis_replication_op_type_info>;
  expect_bypass<unit_broadcast_removal_step>(
      std::make_shared<tile>(graph::output_port_list{y->output_port(0), vector_port({1, 1, 1})}), {y}, true,
      "tile ones");
  // One repeat above 1 suffices to refuse: 2x3x4 would become 2x6x4.
  expect_bypass<unit_broadcast_removal_step>(
      std::make_shared<tile>(graph::output_port_list{y->output_port(0), vector_port({1, 2, 1})}), {y}, false,
      "tile {1,2,1}");
  // The repeats come from a graph input here, so their values are not known when the step runs.
  auto repeats = testing::make_input(partial_shape_from_text("[3]"), core::element_type_i64);
  expect_bypass<unit_broadcast_removal_step>(
      std::make_shared<tile>(graph::output_port_list{y->output_port(0), repeats->output_port(0)}),
      {y, repeats}, false, "unknown repeats");
  // The single repeat is 1, but without a known rank it can't be shown that the tile keeps the
  // rank of the data.
  auto d = testing::make_input(core::partial_shape_make_dynamic());
  expect_bypass<unit_broadcast_removal_step>(
      std::make_shared<tile>(graph::output_port_list{d->output_port(0), vector_port({1})}), {d}, false,
      "dynamic rank");
}

TEST(SingleInputConcatenateRemoval, BypassesOneInputOnly) {
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  auto y = testing::make_op({x->output_port(0)});
  expect_bypass<single_input_concatenate_removal_step>(ops::make_concatenation_op({y->output_port(0)}, 1),
                                                       {x}, true, "one");
  // Joining the same value with itself is still real work: 2x3 twice along axis 0 gives 4x3.
  expect_bypass<single_input_concatenate_removal_step>(
      ops::make_concatenation_op({y->output_port(0), y->output_port(0)}, 0), {x}, false, "two");
  // A result that would read a graph input directly: the replacement is refused.
  auto lone = ops::make_concatenation_op({x->output_port(0)}, 0);
  // The result reads the concatenation with no reader in between, which is why this model is not
  // built by the helper.
  auto m = model_of({lone->output_port(0)}, {x});
  EXPECT_FALSE(run_step<single_input_concatenate_removal_step>(m));
  EXPECT_EQ(result_source(m, 0), lone);
}

TEST(SameTypeConversionRemoval, BypassesConversionsToTheSameType) {
  auto x = testing::make_input(partial_shape_from_text("[3]"));
  auto y = testing::make_op({x->output_port(0)});
  // The node in between keeps the f32 of the input, so this conversion has the same type on both
  // sides.
  expect_bypass<same_type_conversion_removal_step>(
      ops::make_element_type_conversion_op(y->output_port(0), core::element_type_f32), {x}, true,
      "f32 to f32");
  expect_bypass<same_type_conversion_removal_step>(
      ops::make_element_type_conversion_op(y->output_port(0), core::element_type_f16), {x}, false,
      "f32 to f16");
}

TEST(ConversionBeforeNonZeroBypass, ReadsThroughZeroPreservingConversionsOnly) {
  struct row {
    core::element_type from;
    core::element_type to;
    bool bypassed;
  };
  // The positions of non-zero elements depend only on which elements are zero. A conversion can be
  // skipped when zero stays zero and every other value stays non-zero, even if the values
  // themselves change. Widening as from i8 to f32 keeps this, while narrowing may not: 256 as u8
  // wraps to 0.
  const row rows[] = {
      {core::element_type_i8, core::element_type_f32, true},
      {core::element_type_boolean, core::element_type_i32, true},
      {core::element_type_i32, core::element_type_i64, true},
      {core::element_type_f16, core::element_type_f32, true},
      // These can turn a non-zero value into zero: 0.5 to 0, 256 to 0, 1e-30 to 0.
      {core::element_type_f32, core::element_type_i32, false},
      {core::element_type_i32, core::element_type_u8, false},
      {core::element_type_f32, core::element_type_f16, false},
      // The exponent-only type has no zero.
      {core::element_type_i8, core::element_type_f8e8m0, false},
      // The 4-bit normal floats are fractions: a level of 0.5 becomes 0 as an integer.
      {core::element_type_nf4, core::element_type_i8, false},
      {core::element_type_nf4, core::element_type_f32, true},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text("[4]"), r.from);
    auto conversion = ops::make_element_type_conversion_op(x->output_port(0), r.to);
    auto non_zero = ops::make_non_zero_op(conversion->output_port(0));
    // The bypassed conversion is the input of the non-zero node, which stays in place, so the
    // check below looks at that node's input and not at a separate reader.
    auto m = model_of({non_zero->output_port(0)}, {x});
    EXPECT_EQ(run_step<conversion_before_non_zero_bypass_step>(m), r.bypassed) << r.from << " " << r.to;
    // Both arms are converted to the common node pointer type, as the conditional operator needs
    // one type for the two.
    EXPECT_EQ(non_zero->input_source_node(0), r.bypassed ? graph::node_ptr(x) : graph::node_ptr(conversion));
  }
  // A conversion with a second reader does not match.
  auto x = testing::make_input(partial_shape_from_text("[4]"), core::element_type_i8);
  auto conversion = ops::make_element_type_conversion_op(x->output_port(0), core::element_type_f32);
  auto non_zero = ops::make_non_zero_op(conversion->output_port(0));
  // The second result keeps the conversion in use, so a bypass would not remove it from the graph.
  auto m = model_of({non_zero->output_port(0), conversion->output_port(0)}, {x});
  EXPECT_FALSE(run_step<conversion_before_non_zero_bypass_step>(m));
  EXPECT_EQ(non_zero->input_source_node(0), conversion);
}

// Neutral means 0 for add and subtract, and 1 for multiply and divide. A neutral value is not
// sufficient, because the constant's shape can still broadcast the data to a larger one.
TEST(NeutralArithmeticRemoval, BypassesNeutralConstantsThatDoNotGrowTheData) {
  enum op_kind { add, subtract, multiply, divide };
  struct row {
    op_kind op;
    std::vector<float> constant;
    core::static_shape constant_shape;
    const char* data;
    bool bypassed;
  };
  // Shape {3} fits into [2,3] and leaves it alone. A zero of shape {1,1,1,1} would raise the rank
  // from 2 to 4, and ones of shape {2,1} would stretch [1,3] to 2x3, so both are refused. In {0,
  // 1} the first element is neutral but the second is not, so every element counts. NaN compares
  // equal to nothing and so never passes.
  const row rows[] = {
      {add, {0}, {}, "[2,3]", true},
      {add, {0}, {1, 1, 1, 1}, "[2,3]", false},
      {multiply, {1, 1, 1}, {3}, "[2,3]", true},
      {multiply, {1, 1}, {2, 1}, "[1,3]", false},
      {divide, {1}, {}, "[2,3]", true},
      {subtract, {0}, {}, "[2,3]", true},
      {multiply, {0}, {}, "[2,3]", false},
      {add, {1}, {}, "[2,3]", false},
      {add, {0, 1}, {2}, "[3,2]", false},
      {add, {std::numeric_limits<float>::quiet_NaN()}, {}, "[2,3]", false},
      // A constant without elements has no value to compare: never neutral, never read.
      {add, {}, {0}, "[2,0]", false},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text(r.data));
    auto y = testing::make_op({x->output_port(0)});
    const graph::output_port k = f32_constant(r.constant, r.constant_shape);
    graph::node_ptr node;
    // The data is the first operand in every branch. For subtract and divide this matters, since 0
    // - y and 1 / y are not y, and the helper expects the data at input 0.
    switch (r.op) {
      case add:
        node = ops::make_element_wise_add_op(y->output_port(0), k);
        break;
      case subtract:
        node = ops::make_subtraction_op(y->output_port(0), k);
        break;
      case multiply:
        node = ops::make_multiply_op(y->output_port(0), k);
        break;
      case divide:
        node = ops::make_division_op(y->output_port(0), k);
        break;
    }
    expect_bypass<neutral_arithmetic_removal_step>(node, {x}, r.bypassed, r.data);
  }
  // x - convert(0) through the second alternative.
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  auto y = testing::make_op({x->output_port(0)});
  // The neutral zero is an i8 constant that reaches the subtraction through a conversion to f32,
  // so the operand is not itself a constant node.
  auto zero =
      ops::make_element_type_conversion_op(scalar_port(0, core::element_type_i8), core::element_type_f32);
  expect_bypass<neutral_arithmetic_removal_step>(
      ops::make_subtraction_op(y->output_port(0), zero->output_port(0)), {x}, true, "x - convert(0)");
}

// The record names the padding base type as its parent, so an operation carrying it counts as a
// kind of padding. It is a static local: built on the first call and then kept, so the returned
// reference stays valid and every caller gets the same record.
const core::type_info_record& test_pad_record() {
  static const core::type_info_record record("test_pad", "test1", &ops::padding_op_base_type_info());
  return record;
}

TEST(ZeroPadRemoval, BypassesPadsOfZeros) {
  using pad = testing::rewrite_test_op<&test_pad_record>;
  auto x = testing::make_input(partial_shape_from_text("[1,2,3,4]"));
  auto y = testing::make_op({x->output_port(0)});
  // Inputs go in the order data, begin pads, end pads, fill value. All pads made here read the
  // same `y`, each in a model of its own.
  auto make = [&](const graph::output_port& begin, const graph::output_port& end) {
    return std::make_shared<pad>(graph::output_port_list{y->output_port(0), begin, end, scalar_port(0)});
  };
  expect_bypass<zero_pad_removal_step>(make(vector_port({0, 0, 0, 0}), vector_port({0, 0, 0, 0})), {x}, true,
                                       "zeros");
  // One begin pad of 1 grows the second dimension from 2 to 3, so zeros at the end don't suffice.
  expect_bypass<zero_pad_removal_step>(make(vector_port({0, 1, 0, 0}), vector_port({0, 0, 0, 0})), {x}, false,
                                       "one");
  // Begin pads fed by a graph input could hold anything at run time, even with constant zeros at
  // the end.
  auto unknown = testing::make_input(partial_shape_from_text("[4]"), core::element_type_i64);
  expect_bypass<zero_pad_removal_step>(make(unknown->output_port(0), vector_port({0, 0, 0, 0})), {x, unknown},
                                       false, "unknown");
}

TEST(EmptyScatterRemoval, BypassesScattersWithAnExactlyEmptyDimension) {
  using scatter = testing::rewrite_test_op<&ops::tuple_scatter_op_type_info>;
  struct row {
    const char* indices;
    const char* updates;
    bool bypassed;
  };
  // With no index tuples or no update elements nothing is written and the data comes out
  // unchanged, so either one being empty is enough. The dimension has to be exactly 0: the range
  // 0..5 only allows for it, and a shape of unknown rank says nothing.
  const row rows[] = {
      {"[0,3]", "[2,2]", true}, {"[2,3]", "[2,0]", true},  {"[0..5,3]", "[2,2]", false},
      {"...", "[2,2]", false},  {"[2,3]", "[2,2]", false},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text("[4,4]"));
    auto y = testing::make_op({x->output_port(0)});
    auto indices = testing::make_input(partial_shape_from_text(r.indices), core::element_type_i64);
    auto updates = testing::make_input(partial_shape_from_text(r.updates));
    auto node = std::make_shared<scatter>(
        graph::output_port_list{y->output_port(0), indices->output_port(0), updates->output_port(0)});
    expect_bypass<empty_scatter_removal_step>(node, {x, indices, updates}, r.bypassed, r.indices);
  }
}

TEST(FullRangeSliceRemoval, BypassesStartZeroStopMaxStepOne) {
  struct row {
    std::vector<std::int64_t> start;
    std::vector<std::int64_t> stop;
    core::element_type stop_type;
    std::vector<std::int64_t> step;
    bool bypassed;
  };
  // The largest i32 value means "to the end" when the stops are i32, but in i64 it is an ordinary
  // finite position, so the third row is refused although it would cut nothing from 4x5. A step of
  // 2 drops columns 1 and 3, and a start of 1 drops column 0.
  const row rows[] = {
      {{0, 0}, {i64_max, i64_max}, core::element_type_i64, {1, 1}, true},
      {{0, 0}, {i32_max, i32_max}, core::element_type_i32, {1, 1}, true},
      {{0, 0}, {i32_max, i32_max}, core::element_type_i64, {1, 1}, false},
      {{0, 0}, {i64_max, i64_max}, core::element_type_i64, {1, 2}, false},
      {{0, 1}, {i64_max, i64_max}, core::element_type_i64, {1, 1}, false},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text("[4,5]"));
    auto y = testing::make_op({x->output_port(0)});
    // Start, stop and step share the row's element type; the axes are left at the helper's
    // default.
    const core::element_type t = r.stop_type;
    auto slice = ops::make_slice_op(y->output_port(0), vector_port(r.start, t), vector_port(r.stop, t),
                                    vector_port(r.step, t), vector_port({0, 1}));
    expect_bypass<full_range_slice_removal_step>(slice, {x}, r.bypassed, "slice");
  }
  // A start that is not a constant node does not match.
  auto x = testing::make_input(partial_shape_from_text("[4,5]"));
  // The start comes from a graph input, so it can't be shown to be zero even though stop and step
  // would match.
  auto start = testing::make_input(partial_shape_from_text("[2]"), core::element_type_i64);
  auto slice = ops::make_slice_op(x->output_port(0), start->output_port(0), vector_port({i64_max, i64_max}),
                                  vector_port({1, 1}), vector_port({0, 1}));
  expect_bypass<full_range_slice_removal_step>(slice, {x, start}, false, "start input");
}

TEST(SinglePartSplitRemoval, BypassesOnePartSplits) {
  auto x = testing::make_input(partial_shape_from_text("[4,6]"));
  auto p = testing::make_op({x->output_port(0)});
  // One part along axis 1 is the whole 4x6 value, so the split's only output equals its input.
  expect_bypass<single_part_split_removal_step>(
      ops::make_equal_split_op(p->output_port(0), scalar_port(1), 1), {x}, true, "one part");
  // Each output holds just half of the columns, 4x3, so a reader of output 0 can't be given the
  // 4x6 input.
  auto two = ops::make_equal_split_op(p->output_port(0), scalar_port(1), 2);
  expect_bypass<single_part_split_removal_step>(two, {x}, false, "two parts");
}

TEST(IdentityTransposeRemoval, BypassesOnlyTheIdentityOrder) {
  struct row {
    std::vector<std::int64_t> order;
    core::element_type type;
    bool bypassed;
  };
  // Only an order that maps every axis to itself changes nothing. {0,2,1,3} turns 2x3x4x5 into
  // 2x4x3x5, although its first and last entries are in place.
  const row rows[] = {
      {{0, 1, 2, 3}, core::element_type_i64, true},
      {{0, 2, 1, 3}, core::element_type_i64, false},
      {{1, 0, 2, 3}, core::element_type_i64, false},
  };
  for (const row& r : rows) {
    auto x = testing::make_input(partial_shape_from_text("[2,3,4,5]"));
    auto y = testing::make_op({x->output_port(0)});
    expect_bypass<identity_transpose_removal_step>(
        ops::make_transpose_op(y->output_port(0), vector_port(r.order, r.type)), {x}, r.bypassed, "order");
  }
  // The order may also be given as i32, so the comparison can't depend on i64 storage.
  auto x = testing::make_input(partial_shape_from_text("[2,3]"));
  auto y = testing::make_op({x->output_port(0)});
  expect_bypass<identity_transpose_removal_step>(
      ops::make_transpose_op(y->output_port(0), vector_port({0, 1}, core::element_type_i32)), {x}, true,
      "i32 order");
  // An empty order has no entry that disagrees with the identity, but neither does it name the two
  // axes, so it must not pass as one.
  expect_bypass<identity_transpose_removal_step>(
      ops::make_transpose_op(y->output_port(0), constant_port({}, {0})), {x}, false, "empty order");
  // An order from a graph input is unknown when the step runs and may well swap the axes.
  auto order = testing::make_input(partial_shape_from_text("[2]"), core::element_type_i64);
  expect_bypass<identity_transpose_removal_step>(
      ops::make_transpose_op(y->output_port(0), order->output_port(0)), {x, order}, false, "order input");
}

TEST(StepNames, HaveTheirFixedLengths) {
  struct row {
    const char* name;
    std::size_t length;
  };
  // Lengths count the characters without the terminating zero, as strlen does, so a changed name
  // shows up here when its length changes.
  const row rows[] = {
      {equal_shape_broadcast_removal_name, 18},
      {unit_broadcast_removal_name, 21},
      {single_input_concatenate_removal_name, 15},
      {same_type_conversion_removal_name, 16},
      {conversion_before_non_zero_bypass_name, 23},
      {neutral_arithmetic_removal_name, 16},
      {zero_pad_removal_name, 12},
      {empty_scatter_removal_name, 22},
      {full_range_slice_removal_name, 14},
      {single_part_split_removal_name, 14},
      {identity_transpose_removal_name, 18},
  };
  for (const row& r : rows) EXPECT_EQ(std::strlen(r.name), r.length) << r.name;
  EXPECT_EQ(zero_pad_removal_step().name(), zero_pad_removal_name);
}

}  // namespace
}  // namespace inferium::transformations
