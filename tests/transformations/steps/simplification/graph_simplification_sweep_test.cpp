/*
 * Checks a sweep that holds an ordered list of rewrite steps and applies them to a graph model.
 * One table of step records fixes the order, and the sweep is compared with it by position. Other
 * tests run the sweep on small models and read the wiring afterwards to see which step acted. The
 * fixture models are evaluated before and after, so a rewrite that shrinks the graph but alters
 * its results fails. Models are rewritten in place, so reference values and node counts are taken
 * first.
 */
#include "inferium/transformations/steps/simplification/graph_simplification_sweep.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/ops/slicing/strided_slice_op.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"
#include "inferium/transformations/steps/simplification/removal_steps.hpp"
#include "inferium/transformations/steps/simplification/shape_folding_steps.hpp"
#include "inferium/transformations/steps/simplification/slice_and_split_steps.hpp"
#include "tests/transformations/steps/simplification/simplification_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace simplification_test;
using core::partial_shape_from_text;
// As a slice stop this lies past the end of the axis and is clamped to it, so 0 to i64_max with
// step 1 keeps the whole axis whatever its length.
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();

// The record is held by reference, so it has to outlive the table. Only the length of a step's
// name is compared, not its text; the record is what identifies the step.
struct expected_step {
  const core::type_info_record& record;
  std::size_t name_length;
};

// Row i is compared with step i of the sweep, so moving a row changes the expected order. The
// smaller sweep is checked against the leading rows of the same table, which makes it a prefix of
// the full one.
std::vector<expected_step> table_order() {
  return {
      {zero_pad_removal_step::type_info(), 12},
      {reshape_after_reduction_removal_step::type_info(), 22},
      {same_type_conversion_removal_step::type_info(), 16},
      {conversion_before_non_zero_bypass_step::type_info(), 23},
      {single_input_concatenate_removal_step::type_info(), 15},
      {single_part_split_removal_step::type_info(), 14},
      {identity_transpose_removal_step::type_info(), 18},
      {neutral_arithmetic_removal_step::type_info(), 16},
      {split_concat_removal_step::type_info(), 20},
      {full_range_strided_slice_removal_step::type_info(), 21},
      {full_range_slice_removal_step::type_info(), 14},
      {empty_scatter_removal_step::type_info(), 22},
      {reshape_folding_step::type_info(), 16},
      {squeeze_folding_step::type_info(), 16},
      {unsqueeze_folding_step::type_info(), 18},
      {scalar_binary_reshape_pushdown_step::type_info(), 37},
      {equal_shape_broadcast_removal_step::type_info(), 18},
      {unit_broadcast_removal_step::type_info(), 21},
      {gather_elements_prefix_slice_bypass_step::type_info(), 34},
      {shape_preserving_slice_removal_step::type_info(), 28},
      {gather_simplification_step::type_info(), 15},
  };
}

// Builds the sweep once per group setting. The size is asserted before the loop because the loop
// indexes steps() up to the expected count, and a shorter list must stop the test instead of being
// read past its end.
TEST(GraphSimplificationSweep, HoldsItsStepsInTableOrder) {
  const std::vector<expected_step> table = table_order();
  for (bool second_group : {false, true}) {
    graph_simplification_sweep sweep(second_group);
    const std::size_t expected = second_group ? simplification_full_size : simplification_first_group_size;
    ASSERT_EQ(sweep.steps().size(), expected);
    EXPECT_TRUE(sweep.name().empty());
    EXPECT_FALSE(sweep.revalidate_nodes());
    for (std::size_t i = 0; i < expected; ++i) {
      const auto& step = sweep.steps()[i];
      EXPECT_EQ(step->step_type_info(), table[i].record) << i;
      EXPECT_EQ(step->name().size(), table[i].name_length) << step->name();
      EXPECT_TRUE(step->has_property(pattern_bound)) << step->name();
      EXPECT_EQ(step->settings(), sweep.settings()) << step->name();
    }
  }
  // Every step class has a record of its own.
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = i + 1; j < table.size(); ++j)
      EXPECT_NE(table[i].record, table[j].record) << i << " " << j;
  }
}

// The steps already exist when adopt_settings runs, so the sweep has to hand the new object on to
// them; replacing only its own pointer would leave them on the settings they were built with.
TEST(GraphSimplificationSweep, NewSettingsReachEveryStep) {
  graph_simplification_sweep sweep(true);
  auto settings = make_step_settings();
  sweep.adopt_settings(settings);
  for (const auto& step : sweep.steps()) EXPECT_EQ(step->settings(), settings) << step->name();
}

// y = x * 2 read through an identity transpose; the transpose is the only thing to simplify.
struct transpose_model {
  // Members are initialised in declaration order and the later ones read earlier ones, so the
  // order x, y, t, m must stay.
  std::shared_ptr<graph::graph_input_node> x = testing::make_input(partial_shape_from_text("[2,3]"));
  std::shared_ptr<graph::node_base> y = ops::make_multiply_op(x->output_port(0), f32_constant({2}, {}));
  std::shared_ptr<graph::node_base> t = ops::make_transpose_op(y->output_port(0), vector_port({0, 1}));
  std::shared_ptr<graph::model> m = model_of({t->output_port(0)}, {x});
};

// A run may rewrite the graph, so the three scopes each build their own model. The source of
// result 0 tells the outcome: t if the transpose is still there, y if it was removed.
TEST(GraphSimplificationSweep, DisablingTheSweepOrOneStepSkipsIt) {
  {
    transpose_model f;
    step_sequence sequence("simplify");
    register_step<graph_simplification_sweep>(sequence, true);
    // Disabling the sweep's own type keeps its inner steps from running at all, so the sequence
    // reports no change.
    sequence.settings()->disable_step_type(graph_simplification_sweep::type_info());
    EXPECT_FALSE(run_step_sequence(sequence, f.m));
    EXPECT_EQ(result_source(f.m, 0), f.t);
  }
  {
    transpose_model f;
    step_sequence sequence("simplify");
    register_step<graph_simplification_sweep>(sequence, true);
    sequence.settings()->disable_step_type(identity_transpose_removal_step::type_info());
    run_step_sequence(sequence, f.m);
    EXPECT_EQ(result_source(f.m, 0), f.t);
  }
  {
    transpose_model f;
    step_sequence sequence("simplify");
    register_step<graph_simplification_sweep>(sequence, true);
    sequence.settings()->disable_step_type(neutral_arithmetic_removal_step::type_info());
    EXPECT_TRUE(run_step_sequence(sequence, f.m));
    EXPECT_EQ(result_source(f.m, 0), f.y);
  }
}

TEST(GraphSimplificationSweep, TheLowerNumberedStepRewritesANodeFirst) {
  // A one-input concatenation of a one-part split: step 5 lets the reader read the split's piece,
  // step 9 would let it read the split's data. The split's own removal is switched off.
  auto x = testing::make_input(partial_shape_from_text("[2,4]"));
  auto y = ops::make_multiply_op(x->output_port(0), f32_constant({2}, {}));
  auto split = ops::make_equal_split_op(y->output_port(0), scalar_port(1), 1);
  auto concat = ops::make_concatenation_op({split->output_port(0)}, 1);
  auto reader = testing::make_op({concat->output_port(0)});
  auto m = model_of({reader->output_port(0)}, {x});
  graph_simplification_sweep sweep(false);
  auto settings = make_step_settings();
  // Left on, this removal could also move the reader from the split to y, and the final wiring
  // would no longer tell which concatenation rewrite came first.
  settings->disable_step_type(single_part_split_removal_step::type_info());
  sweep.adopt_settings(settings);
  EXPECT_TRUE(sweep.run_on_model(m));
  // A source of y here would mean that step 9 got to the concatenation before step 5.
  EXPECT_EQ(reader->input_source_node(0), split);
}

// Fixture models that the sweep simplifies: each is evaluated before and after, and the node count
// must drop.
struct fixture {
  const char* name;
  std::function<std::shared_ptr<graph::model>(graph::parameter_list&)> build;
};

std::vector<fixture> fixtures() {
  return {
      {"neutral arithmetic and identity transpose",
       [](graph::parameter_list& in) {
         in = {testing::make_input(partial_shape_from_text("[2,3]"))};
         // Multiplying by 3 is not neutral, so y has to survive; it is also the second output,
         // which keeps its value under test directly.
         auto y = ops::make_multiply_op(in[0]->output_port(0), f32_constant({3}, {}));
         // Adding three zeros broadcasts along the last axis of [2,3] and leaves both shape and
         // values alone, as do the {1, 1} zero and the scalar 1 below.
         auto a = ops::make_element_wise_add_op(y->output_port(0), f32_constant({0, 0, 0}, {3}));
         auto t = ops::make_transpose_op(a->output_port(0), vector_port({0, 1}));
         auto s = ops::make_subtraction_op(t->output_port(0), f32_constant({0}, {1, 1}));
         auto out = ops::make_multiply_op(s->output_port(0), f32_constant({1}, {}));
         return model_of({out->output_port(0), y->output_port(0)}, in);
       }},
      {"split rejoined",
       [](graph::parameter_list& in) {
         in = {testing::make_input(partial_shape_from_text("[2,6]"))};
         auto y = ops::make_multiply_op(in[0]->output_port(0), f32_constant({-1}, {}));
         auto split = ops::make_equal_split_op(y->output_port(0), scalar_port(1), 3);
         // The split names axis 1 and the concatenation axis -1, the same axis at rank 2. The
         // three [2,2] pieces come back in order, giving [2,6] again.
         auto concat = ops::make_concatenation_op(split->output_ports(), -1);
         auto out = ops::make_element_wise_add_op(concat->output_port(0), f32_constant({1}, {}));
         return model_of({out->output_port(0)}, in);
       }},
      {"reshape, squeeze and unsqueeze chain",
       [](graph::parameter_list& in) {
         in = {testing::make_input(partial_shape_from_text("[2,3]"))};
         auto y = ops::make_multiply_op(in[0]->output_port(0), f32_constant({2}, {}));
         // Shapes along the chain run [2,3], [1,2,3], [6], [1,2,3], [2,3], so the four ops
         // together change nothing.
         auto up = ops::make_insert_unit_axes_op(y->output_port(0), vector_port({0}));
         auto flat = ops::make_shape_reinterpret_op(up->output_port(0), vector_port({6}), false);
         auto back = ops::make_shape_reinterpret_op(flat->output_port(0), vector_port({1, 2, 3}), false);
         auto down = ops::make_length_one_axis_removal_op_v1(back->output_port(0), vector_port({0}));
         auto out = ops::make_element_wise_add_op(down->output_port(0), f32_constant({1}, {}));
         return model_of({out->output_port(0)}, in);
       }},
      {"full slices, conversion, gather and broadcast",
       [](graph::parameter_list& in) {
         in = {testing::make_input(partial_shape_from_text("[4,5]"))};
         auto y = ops::make_multiply_op(in[0]->output_port(0), f32_constant({2}, {}));
         auto slice =
             ops::make_slice_op(y->output_port(0), vector_port({0, 0}), vector_port({i64_max, i64_max}),
                                vector_port({1, 1}), vector_port({0, 1}));
         auto strided = ops::make_strided_slice_op(slice->output_port(0), vector_port({0, 0}),
                                                   vector_port({i64_max, i64_max}), vector_port({1, 1}), {});
         auto same = ops::make_element_type_conversion_op(strided->output_port(0), core::element_type_f32);
         // Indices 0 to 4 in order on axis 1, whose length is 5, select the whole axis.
         auto gather =
             ops::make_gather_op_2(same->output_port(0), vector_port({0, 1, 2, 3, 4}), scalar_port(1), 0);
         auto broadcast = ops::make_broadcast_to_shape_op_v3(gather->output_port(0), vector_port({4, 5}));
         auto out = ops::make_element_wise_add_op(broadcast->output_port(0), f32_constant({1}, {}));
         return model_of({out->output_port(0)}, in);
       }},
      {"reshape after a reduction",
       [](graph::parameter_list& in) {
         in = {testing::make_input(partial_shape_from_text("[2,3,4]"))};
         auto sum = ops::make_sum_reduction_op(in[0]->output_port(0), vector_port({1}), true);
         // With zeros copying, the target {0, 1, -1} resolves to [2,1,4]: 0 takes over the 2, 1
         // stands for the summed axis and -1 takes the remaining 4.
         auto reshape = ops::make_shape_reinterpret_op(sum->output_port(0), vector_port({0, 1, -1}), true);
         auto out = ops::make_element_wise_add_op(reshape->output_port(0), f32_constant({1}, {}));
         return model_of({out->output_port(0)}, in);
       }},
  };
}

TEST(GraphSimplificationSweep, FixtureModelsComputeTheSameAfterTheSweep) {
  for (const fixture& f : fixtures()) {
    graph::parameter_list inputs;
    auto m = f.build(inputs);
    const auto before = evaluate(m, inputs);
    const std::size_t nodes_before = m->ordered_nodes().size();
    graph_simplification_sweep sweep(true);
    EXPECT_TRUE(sweep.run_on_model(m)) << f.name;
    EXPECT_LT(m->ordered_nodes().size(), nodes_before) << f.name;
    const auto after = evaluate(m, inputs);
    // The comparison is exact, with no tolerance, because taking out ops that do nothing must not
    // change a single value.
    EXPECT_EQ(after, before) << f.name;
  }
}

}  // namespace
}  // namespace inferium::transformations
