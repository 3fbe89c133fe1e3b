/*
 * Checks how the scale and zero-point inputs of weights are planned away and then removed.
 * compute_parameter_plan turns a record of input pairs into index lists, apply_parameter_plan
 * shrinks a program step by them, and remove_planned_parameters and
 * apply_parameter_plan_to_program take the planned inputs out of the model. Plan indices count
 * from the first planned parameter, but tracked indices count from the start of the model, so one
 * input can carry two numbers. The hand-built models cut the scale's reader themselves; the last
 * test lets a rewrite sweep do that and runs the whole chain.
 */
#include "inferium/plugin/program_build/parameter_plan.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/plugin/program_build/constant_expression.hpp"

namespace inferium::plugin {
namespace {

using transformations::input_weights_record;

std::shared_ptr<graph::graph_input_node> input(core::element_type type) {
  return graph::make_graph_input_node(type, core::partial_shape_from_text("[2]"));
}

// The constant is one-dimensional and as long as the list, so {8, 8} gives shape [2].
std::shared_ptr<graph::constant_node> values(core::element_type type, std::vector<std::int64_t> v) {
  return std::make_shared<graph::constant_node>(type, core::static_shape{v.size()}, v);
}

// Parameters in order: p0 (outside the plan), x (f32), w (u4 weights), s (scale), k (i8 kept).
// Only x and w have readers left: the lift cut the scale's multiply away.
struct planned_model {
  std::shared_ptr<graph::graph_input_node> p0 = input(core::element_type_f32);
  std::shared_ptr<graph::graph_input_node> x = input(core::element_type_f32);
  std::shared_ptr<graph::graph_input_node> w = input(core::element_type_u4);
  std::shared_ptr<graph::graph_input_node> s = input(core::element_type_f16);
  std::shared_ptr<graph::graph_input_node> k = input(core::element_type_i8);
  std::shared_ptr<graph::model> m;
  planned_model() {
    graph::node_list results;
    // Results are made in parameter order, which is what lets drop_scale_reader find the result of
    // s at position 3.
    for (const auto& p : {p0, x, w, s, k}) results.push_back(graph::make_result_node(p->output_port(0)));
    m = graph::model::construct_from_outputs(results, {p0, x, w, s, k});
  }
  // The scale input's result stands for a reader the lift has removed.
  void drop_scale_reader() { m->remove_result(m->results().at(3).get()); }
};

// Builds a step as it stands before a plan is applied: four lists of equal length, with null
// handles for the tensors, scales and zero points. A null entry in `sources` stays a null source
// and marks an input without constant data. Handles found set after apply_parameter_plan were
// therefore filled by that call.
program_step step_over(const std::vector<std::shared_ptr<graph::constant_node>>& sources) {
  program_step step;
  for (const auto& c : sources) {
    step.constant_sources.push_back(c ? make_constant_source_expression(c) : nullptr);
    step.constant_tensors.push_back(core::tensor_handle{});
    step.constant_scales.push_back(core::tensor_handle{});
    step.constant_zero_points.push_back(core::tensor_handle{});
  }
  return step;
}

TEST(ParameterPlan, OnePairWithAZeroPointConstant) {
  planned_model pm;
  input_weights_record record;
  auto zero_point = values(core::element_type_u4, {8, 8});
  record.scale_to_weights[pm.s] = pm.w;
  record.weights_to_zero_point_constant[pm.w] = zero_point;
  // Planning starts at model parameter 1, so the plan numbers x, w, s, k as 0, 1, 2, 3 and leaves
  // p0 out.
  parameter_plan plan = compute_parameter_plan(*pm.m, 1, record);
  // Index 2, the scale s, is missing from the kept list; its values reach w through the pair {1,
  // 2} checked next.
  EXPECT_EQ(plan.kept_indices, (std::vector<std::int64_t>{0, 1, 3}));
  EXPECT_EQ(plan.scale_index_by_weights, (std::map<std::int64_t, std::int64_t>{{1, 2}}));
  EXPECT_TRUE(plan.zero_point_input_by_weights.empty());
  ASSERT_EQ(plan.removed_parameters.size(), 1u);
  EXPECT_EQ(plan.removed_parameters[0], pm.s);
  EXPECT_EQ(plan.low_bit_indices, (std::set<std::int64_t>{1, 3}));  // u4 w and i8 k, not f32 x
  // One slot per planned parameter, so 5 - 1 = 4, with only the slot of w filled from the record.
  ASSERT_EQ(plan.zero_point_constant_tensors.size(), 4u);
  EXPECT_TRUE(handle_is_set(plan.zero_point_constant_tensors[1]));
  EXPECT_TRUE(handle_is_null(plan.zero_point_constant_tensors[0]));

  // Sources: x none, w and k constants, s the scale values.
  program_step step =
      step_over({nullptr, values(core::element_type_u4, {1, 2}), values(core::element_type_f16, {3, 3}),
                 values(core::element_type_i8, {4, 5})});
  // Copied before the plan is applied, because applying shortens the step's lists. The copy still
  // has four entries and can go through the program-wide call below.
  program_step second = step;
  apply_parameter_plan(step, plan);
  ASSERT_EQ(step.constant_sources.size(), 3u);
  ASSERT_EQ(step.constant_tensors.size(), 3u);
  EXPECT_TRUE(handle_is_null(step.constant_tensors[0]));  // f32 input without a handle stays empty
  EXPECT_TRUE(handle_is_set(step.constant_tensors[1]));   // u4 weights get their tensor
  // Slot 2 now belongs to k: it was source 3 and moved down when s at index 2 was dropped.
  EXPECT_TRUE(handle_is_set(step.constant_tensors[2]));
  // The scale sits in the slot of its weights, taken from old source 2 before that entry left the
  // step.
  EXPECT_TRUE(handle_is_set(step.constant_scales[1]));
  EXPECT_TRUE(handle_is_null(step.constant_scales[0]));
  EXPECT_TRUE(handle_is_set(step.constant_zero_points[1]));

  pm.drop_scale_reader();
  // These are model indices: x is 1, k is 4 and w is 2. Removing s at model index 3 lowers only
  // the numbers above 3.
  tracked_parameter_indices tracked{1, 4, 2};
  std::vector<program_step*> steps{&second};
  apply_parameter_plan_to_program(*pm.m, steps, &tracked, plan);
  EXPECT_EQ(pm.m->parameters().size(), 4u);
  // A negative index reports that the node is no longer a parameter of the model.
  EXPECT_LT(pm.m->parameter_index(pm.s.get()), 0);
  EXPECT_EQ(tracked, (tracked_parameter_indices{1, 3, 2}));  // k moved down by one
  EXPECT_EQ(second.constant_sources.size(), 3u);
}

TEST(ParameterPlan, AZeroPointInputBeforeItsWeightsIsStillRemoved) {
  planned_model pm;  // treat x as the zero-point input of w, s as w's scale
  input_weights_record record;
  record.scale_to_weights[pm.s] = pm.w;
  // x has plan index 0 and w has 1, so the zero point is met before the weights it belongs to. A
  // single forward pass that decided on x at once would keep it by mistake.
  record.weights_to_zero_point_input[pm.w] = pm.x;
  parameter_plan plan = compute_parameter_plan(*pm.m, 1, record);
  // Both x (0) and s (2) go, leaving w (1) and k (3).
  EXPECT_EQ(plan.kept_indices, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(plan.zero_point_input_by_weights, (std::map<std::int64_t, std::int64_t>{{1, 0}}));
  EXPECT_EQ(plan.removed_parameters, (program_node_list{pm.x, pm.s}));
}

TEST(ParameterPlan, InconsistentRecordsAndIndicesAreClearErrors) {
  planned_model pm;
  {
    input_weights_record record;  // a weights input before the planned range
    // p0 is model parameter 0 while planning starts at 1, so the weights have no plan index to
    // pair with the scale.
    record.scale_to_weights[pm.s] = pm.p0;
    EXPECT_THROW(compute_parameter_plan(*pm.m, 1, record), core::general_error);
  }
  {
    input_weights_record record;  // two scale inputs for one weights input
    record.scale_to_weights[pm.s] = pm.w;
    // The record is keyed by scale, so it can hold two scales for w, but the plan has room for one
    // scale index per weights input.
    record.scale_to_weights[pm.x] = pm.w;
    EXPECT_THROW(compute_parameter_plan(*pm.m, 1, record), core::general_error);
  }
  EXPECT_THROW(compute_parameter_plan(*pm.m, -1, input_weights_record{}), core::general_error);
  // A first index past the parameters plans nothing.
  EXPECT_TRUE(compute_parameter_plan(*pm.m, 9, input_weights_record{}).kept_indices.empty());

  parameter_plan plan;
  plan.kept_indices = {0, 5};
  // Six entries keep index 5 inside the zero-point list, so it is the step, with its single
  // source, that the index runs past.
  plan.zero_point_constant_tensors.resize(6);
  program_step step = step_over({values(core::element_type_i8, {1, 2})});
  EXPECT_THROW(apply_parameter_plan(step, plan), core::general_error);
  // The bad index comes second in the kept list, yet nothing may have been changed by the time the
  // error is raised.
  EXPECT_EQ(step.constant_sources.size(), 1u);  // unchanged
  plan.kept_indices = {0};
  // The kept index 0 is now valid; the error has to come from the scale index 3, which is past the
  // step's one source.
  plan.scale_index_by_weights[0] = 3;
  EXPECT_THROW(apply_parameter_plan(step, plan), core::general_error);
}

TEST(ParameterPlan, TrackedIndicesOfARemovedParameterAndWithoutTracking) {
  planned_model pm;
  pm.drop_scale_reader();
  parameter_plan plan;
  plan.removed_parameters = {pm.s};
  tracked_parameter_indices tracked{3, 4, 0};
  remove_planned_parameters(*pm.m, &tracked, plan);
  // s was tracked at 3 and becomes -1, k moves from 4 to 3, and p0 stays at 0.
  EXPECT_EQ(tracked, (tracked_parameter_indices{-1, 3, 0}));

  planned_model other;
  other.drop_scale_reader();
  // A leading -1 means nothing is tracked. The other two numbers are then neither adjusted nor
  // range-checked, although 7 and 9 exceed the five parameters.
  tracked_parameter_indices untracked{-1, 7, 9};
  remove_planned_parameters(*other.m, &untracked, plan = parameter_plan{{}, {}, {}, {other.s}, {}, {}});
  EXPECT_EQ(untracked, (tracked_parameter_indices{-1, 7, 9}));
  EXPECT_EQ(other.m->parameters().size(), 4u);

  planned_model bad;
  tracked_parameter_indices out_of_range{0, 12, 1};
  EXPECT_THROW(remove_planned_parameters(*bad.m, &out_of_range, plan), core::general_error);
  // A call that throws must leave the model with all five parameters.
  EXPECT_EQ(bad.m->parameters().size(), 5u);

  // No step records: the parameters still leave the model.
  planned_model empty;
  empty.drop_scale_reader();
  std::vector<program_step*> none;
  // Both the empty step list and the null tracking pointer are accepted.
  apply_parameter_plan_to_program(*empty.m, none, nullptr, parameter_plan{{}, {}, {}, {empty.s}, {}, {}});
  EXPECT_EQ(empty.m->parameters().size(), 4u);
}

}  // namespace
}  // namespace inferium::plugin

#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"

namespace inferium::plugin {
namespace {

// The lifting sweep followed by the plan: the scale and zero-point inputs leave the model, the
// weights input stays with its scale and zero point carried by the program step.
TEST(ParameterPlan, AfterTheLiftingSweepScaleAndZeroPointInputsLeaveTheModel) {
  // Builds (w - z) * s, flattened from [4,8] to [32], with w and z converted to f16 first. This is
  // the compressed-weights pattern the sweep recognises; x only supplies an unrelated input at
  // index 0.
  auto x = graph::make_graph_input_node(core::element_type_f16, core::partial_shape_from_text("[3]"));
  auto w = graph::make_graph_input_node(core::element_type_u4, core::partial_shape_from_text("[4,8]"));
  auto z = graph::make_graph_input_node(core::element_type_u4, core::partial_shape_from_text("[4,1]"));
  auto s = graph::make_graph_input_node(core::element_type_f16, core::partial_shape_from_text("[4,1]"));
  auto convert = [](const graph::node_ptr& n) {
    return ops::make_element_type_conversion_op(n->output_port(0), core::element_type_f16);
  };
  auto diff = ops::make_subtraction_op(convert(w)->output_port(0), convert(z)->output_port(0));
  auto product = ops::make_multiply_op(diff->output_port(0), s->output_port(0));
  auto shape = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{1},
                                                      std::vector<std::int64_t>{32});
  auto flat = ops::make_shape_reinterpret_op(product->output_port(0), shape->output_port(0), false);
  auto m = graph::model::construct_from_outputs(
      {graph::make_result_node(x->output_port(0)), graph::make_result_node(flat->output_port(0))},
      {x, w, z, s});

  input_weights_record record;
  transformations::rewrite_sweep sweep;
  transformations::register_input_weight_steps(sweep, 1, core::element_type_f16, &record);
  // The sweep must run before planning: it fills `record` and detaches z and s from the graph,
  // which the plan and the removal depend on.
  sweep.run_on_model(m);
  m->validate();
  ASSERT_EQ(record.scale_to_weights.size(), 1u);
  ASSERT_EQ(record.weights_to_zero_point_input.size(), 1u);

  // With a first index of 0, plan indices and model indices are the same here: x 0, w 1, z 2, s 3.
  parameter_plan plan = compute_parameter_plan(*m, 0, record);
  EXPECT_EQ(plan.kept_indices, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(plan.scale_index_by_weights, (std::map<std::int64_t, std::int64_t>{{1, 3}}));
  EXPECT_EQ(plan.zero_point_input_by_weights, (std::map<std::int64_t, std::int64_t>{{1, 2}}));
  EXPECT_EQ(plan.removed_parameters, (program_node_list{z, s}));

  // Sources line up with x, w, z, s, so the plan can pick the zero point from entry 2 and the
  // scale from entry 3.
  program_step step =
      step_over({nullptr, values(core::element_type_f16, {1, 2}), values(core::element_type_u4, {8, 8}),
                 values(core::element_type_f16, {2, 2})});
  std::vector<program_step*> steps{&step};
  tracked_parameter_indices tracked{-1, 0, 0};
  apply_parameter_plan_to_program(*m, steps, &tracked, plan);
  EXPECT_EQ(m->parameters().size(), 2u);
  EXPECT_EQ(m->parameter_index(w.get()), 1);
  ASSERT_EQ(step.constant_scales.size(), 2u);
  EXPECT_TRUE(handle_is_set(step.constant_scales[1]));
  EXPECT_TRUE(handle_is_set(step.constant_zero_points[1]));
  EXPECT_TRUE(handle_is_null(step.constant_scales[0]));
  // The reshape now reads w directly; the conversions, the subtraction and the multiply are gone
  // from its path.
  EXPECT_EQ(flat->input_source_node(0), w);
}

}  // namespace
}  // namespace inferium::plugin
