/*
 * Follows build options through to a rewritten model. Options are read into a lifting setting or a
 * repack plan, and the sweeps then change the graph under those settings. The weight sweep also
 * fills a record, which apply_lifted_input_weights uses to take scales and zero points out of the
 * model's parameters and store them in the steps. The sweep therefore has to run first, and the
 * step vectors have to line up with the model's parameters. Trace lines are checked by capturing
 * standard output at a chosen verbosity level.
 */
#include "inferium/plugin/program_build/device_rewrite_sweeps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/program_build/constant_evaluation.hpp"
#include "inferium/plugin/program_build/constant_expression.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "program_build_models.hpp"
#include "tests/support/typed_value_tensors.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::plugin {
namespace {

using transformations::device_test::constant;
using transformations::device_test::input;
using transformations::device_test::out;

constexpr core::element_type u4 = core::element_type_u4;
constexpr core::element_type i8 = core::element_type_i8;
constexpr core::element_type i32 = core::element_type_i32;
constexpr core::element_type f16 = core::element_type_f16;
constexpr core::element_type f32 = core::element_type_f32;

// Gives an option type's key as a std::string, usable both as a map key and as text to look for in
// a message.
template <typename Option>
std::string key() {
  return std::string(Option::key);
}

option_set options_with(const std::map<std::string, std::string>& values) {
  return build_testing::make_options(values);
}

// Standard output written while `body` runs at the verbosity level.
std::string traced_at(int level, const std::function<void()>& body) {
  // The level outlives this call, so it is put back on both exits; otherwise one test would decide
  // what later tests print.
  const int before = verbosity_level();
  set_verbosity_level(level);
  ::testing::internal::CaptureStdout();
  // The capture has to end on a throw too: GoogleTest allows one stdout capturer at a time, and a
  // leftover one would make the next capture fail fatally.
  try {
    body();
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    set_verbosity_level(before);
    throw;
  }
  std::string text = ::testing::internal::GetCapturedStdout();
  set_verbosity_level(before);
  return text;
}

// Returns the what() text of a std::exception thrown by the body, or an empty string if nothing is
// thrown, so a search for expected text then fails. Exceptions of other types pass through to the
// caller.
std::string error_text(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

TEST(DeviceRewriteSweeps, PassPrecisionAndTheF16VariantGiveTheTargetAndFoldMode) {
  struct lifting_case {
    const char* precision;
    const char* variant;
    core::element_type target;
    std::int32_t fold_mode;
    int warning_level;  // level of the line about the variant, 0 for none
  };
  // The variant changes the fold mode only together with f16: f16/YES gives mode 1 and a line at
  // level 4, while f32/YES and i8/YES keep mode 0 and give a line at level 2.
  const lifting_case cases[] = {
      {"i8", "NO", i8, 0, 0},    {"f16", "NO", f16, 0, 0},  {"f32", "NO", f32, 0, 0},
      {"f16", "YES", f16, 1, 4}, {"f32", "YES", f32, 0, 2}, {"i8", "YES", i8, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.precision) + " " + c.variant);
    const option_set options = options_with(
        {{key<pass_precision_option>(), c.precision}, {key<f16_pass_variant_option>(), c.variant}});
    std::optional<input_weight_lifting> lifting;
    const std::string quiet = traced_at(1, [&] { lifting = read_input_weight_lifting(options); });
    ASSERT_TRUE(lifting.has_value());
    EXPECT_EQ(lifting->target_element_type, c.target);
    EXPECT_EQ(lifting->fold_mode, c.fold_mode);
    EXPECT_EQ(quiet, "");
    // Tests the threshold from both sides: f16/YES prints nothing at level 3 and a line at 4,
    // f32/YES nothing at 1 and a line at 2.
    const std::string below =
        c.warning_level > 0 ? traced_at(c.warning_level - 1, [&] { read_input_weight_lifting(options); })
                            : "";
    EXPECT_EQ(below, "");
    if (c.warning_level > 0) {
      const std::string line = traced_at(c.warning_level, [&] { read_input_weight_lifting(options); });
      EXPECT_NE(line, "");
      // At level 2 the line reports a variant that left the result as it is with NO, so it has to
      // name both options.
      if (c.warning_level == 2) {
        EXPECT_NE(line.find(key<f16_pass_variant_option>()), std::string::npos) << line;
        EXPECT_NE(line.find(key<pass_precision_option>()), std::string::npos) << line;
      }
    }
  }
}

TEST(DeviceRewriteSweeps, AnEmptyPrecisionRunsNoPassSetAndOtherTextsAreErrors) {
  const option_set empty = options_with({{key<f16_pass_variant_option>(), "YES"}});
  // Starts out holding a value, so the has_value() check below proves that the reader returned
  // nothing rather than that no assignment took place.
  std::optional<input_weight_lifting> lifting = input_weight_lifting{};
  const std::string line = traced_at(4, [&] { lifting = read_input_weight_lifting(empty); });
  EXPECT_FALSE(lifting.has_value());
  EXPECT_NE(line.find(key<pass_precision_option>()), std::string::npos) << line;
  EXPECT_EQ(traced_at(3, [&] { read_input_weight_lifting(empty); }), "");

  // Matching is exact: another case, surrounding blanks and a shortened name are all refused, and
  // the message must quote the text with its blanks kept.
  for (const char* text : {"F16", " f16", "f16 ", "fp16", "i4", "f1"}) {
    const option_set options = options_with({{key<pass_precision_option>(), text}});
    const std::string message = error_text([&] { read_input_weight_lifting(options); });
    EXPECT_NE(message.find(std::string("\"") + text + "\""), std::string::npos) << message;
    EXPECT_THROW(read_input_weight_lifting(options), core::general_error);
  }
}

TEST(DeviceRewriteSweeps, RepackPlansTakeTheirTextAndFlagsFromTheOptions) {
  const option_set defaults = options_with({});
  // The boolean argument arrives unchanged in first_build_flag, while the text falls back to
  // branch_merge_axes_default when its key is absent.
  auto first = make_first_repack_plan(defaults, true);
  EXPECT_EQ(first.option_text, branch_merge_axes_default);
  EXPECT_TRUE(first.first_build_flag);
  EXPECT_FALSE(make_first_repack_plan(defaults, false).first_build_flag);
  // Read by both plan makers and by final_repack_requested. It gives the first plan the text
  // "0,2", leaves second_build_flag off in the final plan and makes the request true, whereas an
  // option set without keys gives the default text, on and false.
  const option_set set = options_with({{key<branch_merge_axes_option>(), "0,2"},
                                       {key<final_pass_step_flag_option>(), "NO"},
                                       {key<final_pass_stage_two_option>(), "YES"}});
  EXPECT_EQ(make_first_repack_plan(set, false).option_text, "0,2");

  auto final_default = make_final_repack_plan(defaults, true);
  EXPECT_TRUE(final_default.first_build_flag);
  EXPECT_TRUE(final_default.second_build_flag);
  EXPECT_TRUE(final_default.option_text.empty());
  EXPECT_FALSE(make_final_repack_plan(set, false).second_build_flag);

  EXPECT_FALSE(final_repack_requested(defaults));
  EXPECT_TRUE(final_repack_requested(set));
}

// gather(table, index), read twice, of a table input with rows long enough to be gathered on the
// host.
struct table_gather_model {
  std::shared_ptr<graph::graph_input_node> table = input(f16, "[3000,2048]");
  std::shared_ptr<graph::graph_input_node> index = input(i32, "[1,7]");
  graph::node_ptr gather =
      ops::make_gather_op_3(out(table), out(index), out(constant(core::element_type_i64, {}, {0})), 0);
  // Listing the gather twice gives the model two results on one node, so a rewrite has to redirect
  // both readers.
  std::shared_ptr<graph::model> m = transformations::device_test::model_of({gather, gather}, {table, index});
  // False as soon as one result reads a node other than the original gather, which is how the test
  // detects a replacement.
  bool results_read_the_gather() const {
    for (const auto& r : m->results())
      if (r->input_source_node(0) != gather) return false;
    return true;
  }
};

TEST(DeviceRewriteSweeps, TheSecondRepackSweepRunsOnlyWhenItsOptionIsOn) {
  for (const char* on : {"YES", "NO"}) {
    SCOPED_TRACE(on);
    table_gather_model g;
    const option_set options = options_with({{key<final_pass_first_sweep_option>(), on}});
    auto plan = make_first_repack_plan(options, false);
    // The sweep changes both the model and the plan: with YES the plan records the gathered input
    // and the results get a new source, with NO neither happens.
    run_first_repack_sweeps(g.m, options, plan);
    EXPECT_EQ(plan.gathered_input.has_value(), std::string(on) == "YES");
    EXPECT_EQ(g.results_read_the_gather(), std::string(on) == "NO");
  }
  // The option defaults to on.
  table_gather_model g;
  auto plan = make_first_repack_plan(options_with({}), false);
  run_first_repack_sweeps(g.m, options_with({}), plan);
  EXPECT_TRUE(plan.gathered_input.has_value());
}

TEST(DeviceRewriteSweeps, ConstructionSweepsFollowTheirOptions) {
  // result(x @ w) with several rows per batch: the last-row sweep slices x when its option is on.
  struct output_matmul {
    std::shared_ptr<graph::graph_input_node> x = input(f32, "[2,7,4]");
    std::shared_ptr<graph::graph_input_node> w = input(f32, "[4,3]");
    // [2,7,4] times [4,3] gives [2,7,3], so each batch has seven rows of which a last-row slice
    // can keep one.
    graph::node_ptr mm = ops::make_matrix_multiply_op(out(x), out(w));
    std::shared_ptr<graph::model> m = transformations::device_test::model_of({mm}, {x, w});
  };
  // The table gathers need both switches; either alone runs nothing, and neither touches the rows.
  for (const auto& values : std::vector<std::map<std::string, std::string>>{
           {}, {{key<build_chain_a_option>(), "YES"}}, {{key<pre_build_stage_option>(), "YES"}}}) {
    output_matmul g;
    EXPECT_NO_THROW(run_construction_sweeps(g.m, options_with(values)));
    EXPECT_EQ(g.mm->input_source_node(0), g.x);
  }
  output_matmul g;
  run_construction_sweeps(g.m, options_with({{key<pre_build_sweep_option>(), "YES"}}));
  // The slice is inserted between x and the multiplication, so mm itself survives with a different
  // input and its output shrinks from [2,7,3] to [2,1,3].
  EXPECT_NE(g.mm->input_source_node(0), g.x);
  g.m->validate();
  EXPECT_EQ(g.mm->output_partial_shape(0), core::partial_shape_from_text("[2,1,3]"));
  // With both switches the table gathers run too; this model has no table for them.
  output_matmul h;
  run_construction_sweeps(
      h.m, options_with({{key<build_chain_a_option>(), "YES"}, {key<pre_build_stage_option>(), "YES"}}));
  EXPECT_EQ(h.mm->input_source_node(0), h.x);
  auto plan = make_final_repack_plan(options_with({}), false);
  EXPECT_NO_THROW(run_final_repack_sweep(h.m, plan));
  EXPECT_TRUE(plan.transposed_inputs.empty());
}

// Makes a one-dimensional constant whose length is the number of values, so {8, 8} has shape [2].
std::shared_ptr<graph::constant_node> values(core::element_type type, std::vector<std::int64_t> v) {
  return std::make_shared<graph::constant_node>(type, core::static_shape{v.size()}, v);
}

// Builds a step whose four constant vectors run in parallel, entry i of each belonging to input i.
// A null source stands for a plain input; it still takes a slot, since skipping it would shift the
// positions of the inputs after it.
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

// Parameters x, w, z, s, y: reshape(multiply(subtract(convert(w), convert(z)), s)) with u4 weights and
// zero point inputs and an f16 scale input, beside two plain inputs.
struct lifted_weights_model {
  std::shared_ptr<graph::graph_input_node> x = input(f16, "[3]");
  std::shared_ptr<graph::graph_input_node> w = input(u4, "[4,8]");
  std::shared_ptr<graph::graph_input_node> z = input(u4, "[4,1]");
  std::shared_ptr<graph::graph_input_node> s = input(f16, "[4,1]");
  std::shared_ptr<graph::graph_input_node> y = input(f16, "[3]");
  graph::node_ptr flat;
  std::shared_ptr<graph::model> m;
  lifted_weights_model() {
    auto convert = [](const graph::node_ptr& n) { return ops::make_element_type_conversion_op(out(n), f16); };
    auto diff = ops::make_subtraction_op(out(convert(w)), out(convert(z)));
    auto product = ops::make_multiply_op(out(diff), out(s));
    // Subtracting [4,1] from [4,8] and scaling by [4,1] broadcast to [4,8], which is 32 elements,
    // hence the target shape {32}.
    flat =
        ops::make_shape_reinterpret_op(out(product), out(constant(core::element_type_i64, {1}, {32})), false);
    // The parameter order fixes x, w, z, s, y at positions 0 to 4; step() and the gather positions
    // in the tests depend on it.
    m = transformations::device_test::model_of({x, flat, y}, {x, w, z, s, y});
  }
  program_step step() const {
    // The constants are shorter than the declared inputs. Tests using this step look at positions
    // and at which handles are set, not at computed values.
    return step_over({nullptr, values(u4, {1, 2}), values(u4, {8, 8}), values(f16, {2, 2}), nullptr});
  }
};

TEST(DeviceRewriteSweeps, LiftedWeightsMoveIntoEveryStepAndTheGatherPositionsFollow) {
  lifted_weights_model lm;
  transformations::input_weights_record record;
  // Only the model and the record change here: w becomes f16 and one scale is tied to its weights.
  // The steps stay as they are until the record is applied.
  run_input_weight_sweep(lm.m, input_weight_lifting{f16, 1}, record);
  EXPECT_EQ(lm.w->declared_element_type(), f16);
  EXPECT_EQ(record.scale_to_weights.size(), 1u);

  program_step first = lm.step();
  program_step second = lm.step();
  first.gathered_input = 4;      // y
  first.gather_table_input = 1;  // w
  first.gather_ids_input = 0;    // x
  second.gathered_input = 3;     // s, which leaves the model
  second.gather_table_input = 1;
  second.gather_ids_input = 4;
  // Both steps serve the same model, so they are passed together and edited in place; once
  // parameters leave the model, every step has to lose the same slots.
  std::vector<program_step*> steps{&first, &second};
  EXPECT_TRUE(apply_lifted_input_weights(*lm.m, 0, record, steps));

  EXPECT_EQ(lm.m->parameters().size(), 3u);
  // A negative index means that the node is no longer a parameter; z and s are gone, leaving x, w,
  // y at 0, 1, 2.
  EXPECT_LT(lm.m->parameter_index(lm.z.get()), 0);
  EXPECT_LT(lm.m->parameter_index(lm.s.get()), 0);
  EXPECT_EQ(lm.flat->input_source_node(0).get(), lm.w.get());
  // Two parameters in front of y have left, so its position drops from 4 to 2, while w and x keep
  // 1 and 0. A position whose own parameter left, as s did, becomes -1.
  EXPECT_EQ(first.gathered_input, 2);
  EXPECT_EQ(first.gather_table_input, 1);
  EXPECT_EQ(first.gather_ids_input, 0);
  EXPECT_EQ(second.gathered_input, -1);
  EXPECT_EQ(second.gather_table_input, 1);
  EXPECT_EQ(second.gather_ids_input, 2);
  for (const program_step* step : steps) {
    ASSERT_EQ(step->constant_sources.size(), 3u);
    ASSERT_EQ(step->constant_scales.size(), 3u);
    // Slot 1 is w, which now carries the scale and zero point that used to be separate inputs.
    // Slots 0 and 2 are the plain inputs x and y and receive no scale.
    EXPECT_TRUE(handle_is_set(step->constant_scales[1]));
    EXPECT_TRUE(handle_is_set(step->constant_zero_points[1]));
    EXPECT_TRUE(handle_is_null(step->constant_scales[0]));
    EXPECT_TRUE(handle_is_null(step->constant_scales[2]));
  }
}

TEST(DeviceRewriteSweeps, AGatherPositionOutsideTheModelIsAnErrorBeforeAnyChange) {
  lifted_weights_model lm;
  transformations::input_weights_record record;
  run_input_weight_sweep(lm.m, input_weight_lifting{f16, 1}, record);
  program_step first = lm.step();
  program_step second = lm.step();
  second.gathered_input = 0;
  // Five parameters occupy positions 0 to 4, so 5 is the first one out of range. It sits in the
  // second step, so all steps have to be checked before the first is edited; otherwise the first
  // would already have lost its slots when the error is thrown.
  second.gather_table_input = 5;
  second.gather_ids_input = 0;
  std::vector<program_step*> steps{&first, &second};
  EXPECT_THROW(apply_lifted_input_weights(*lm.m, 0, record, steps), core::general_error);
  EXPECT_EQ(lm.m->parameters().size(), 5u);
  EXPECT_EQ(first.constant_sources.size(), 5u);
  EXPECT_EQ(second.gather_table_input, 5);
}

TEST(DeviceRewriteSweeps, WithoutALiftNeitherTheStepsNorTheModelChange) {
  // Two ways to reach an empty record: a sweep that folds nothing, and no sweep at all.
  for (bool sweep : {true, false}) {
    lifted_weights_model lm;
    transformations::input_weights_record record;
    // Fold mode 0 only retypes the weights input and records nothing.
    if (sweep) run_input_weight_sweep(lm.m, input_weight_lifting{i8, 0}, record);
    EXPECT_EQ(lm.w->declared_element_type(), sweep ? i8 : u4);
    EXPECT_TRUE(record.scale_to_weights.empty());
    program_step step = lm.step();
    step.gathered_input = 4;
    std::vector<program_step*> steps{&step};
    // With no scale recorded the call returns false, and position 4 stays valid because all five
    // parameters remain.
    EXPECT_FALSE(apply_lifted_input_weights(*lm.m, 0, record, steps));
    EXPECT_EQ(step.constant_sources.size(), 5u);
    EXPECT_EQ(step.gathered_input, 4);
    EXPECT_EQ(lm.m->parameters().size(), 5u);
  }
}

// x @ f32(f16(w) * s) with i8 weights and an f16 scale, both constant inputs of the step. After the
// lift the model reads the weights alone; the device applies the scale the step now carries, which
// the test does by hand from the step's tensors. Both evaluations match a reference computed here.
TEST(DeviceRewriteSweeps, ALiftedModelFedTheScaledWeightsKeepsItsValues) {
  auto x = input(f32, "[2,4]");
  auto w = input(i8, "[4,3]");
  auto s = input(f16, "[1,3]");
  auto product = ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(w), f16)), out(s));
  auto dequantized = ops::make_element_type_conversion_op(out(product), f32);
  auto m = transformations::device_test::model_of({ops::make_matrix_multiply_op(out(x), out(dequantized))},
                                                  {x, w, s});
  const std::vector<double> xv{1, 2, 3, 4, -1, 0, 1, 0.5};
  const std::vector<double> wv{1, -2, 3, 4, 0, -6, 7, 8, -9, 10, 11, 12};
  const std::vector<double> sv{0.5, 0.25, 2};
  std::vector<double> expected(6, 0.0);
  // Plain row-by-column product with each column of w scaled. The first entry is (1*1 + 2*4 + 3*7
  // + 4*10) * 0.5 = 35.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) expected[i * 3 + j] += xv[i * 4 + k] * wv[k * 3 + j] * sv[j];
  // Refers to the model rather than a copy, so the same lambda runs it before and after the
  // rewrite. The caller has to pass one tensor per current parameter: three before, two after.
  auto evaluate = [&](const graph::tensor_list& inputs) {
    graph::tensor_list outputs(1);
    core::property_map context;
    graph::model_evaluate(*m, outputs, inputs, context);
    return testing::tensor_doubles(outputs[0]);
  };
  // Has to be evaluated before the sweep, which rewrites the model in place.
  const auto before =
      evaluate({testing::tensor_from_doubles(f32, {2, 4}, xv), testing::tensor_from_doubles(i8, {4, 3}, wv),
                testing::tensor_from_doubles(f16, {1, 3}, sv)});

  transformations::input_weights_record record;
  run_input_weight_sweep(m, input_weight_lifting{f16, 1}, record);
  program_step step;
  step.constant_sources = {
      make_constant_source_expression(std::make_shared<graph::constant_node>(
          i8, core::static_shape{4, 3}, std::vector<std::int64_t>(wv.begin(), wv.end()))),
      make_constant_source_expression(std::make_shared<graph::constant_node>(
          f16, core::static_shape{1, 3}, std::vector<float>(sv.begin(), sv.end())))};
  step.constant_tensors.resize(2);
  step.constant_scales.resize(2);
  step.constant_zero_points.resize(2);
  std::vector<program_step*> steps{&step};
  // The step's vectors cover w and s only, with no slot for x at parameter 0. The call passes 1
  // here, where the tests whose vectors start at parameter 0 pass 0.
  ASSERT_TRUE(apply_lifted_input_weights(*m, 1, record, steps));
  ASSERT_EQ(m->parameters().size(), 2u);
  ASSERT_EQ(step.constant_tensors.size(), 1u);
  EXPECT_TRUE(handle_is_null(step.constant_zero_points[0]));

  // The retyped weights are no longer low-bit, so their tensor is left to the source.
  EXPECT_TRUE(handle_is_null(step.constant_tensors[0]));
  const auto weights = testing::tensor_doubles(evaluate_constant_expression(step.constant_sources[0]));
  const auto scales = testing::tensor_doubles(step.constant_scales[0]);
  ASSERT_EQ(weights.size(), 12u);
  ASSERT_EQ(scales.size(), 3u);
  std::vector<double> scaled(12);
  // Weights are stored row by row with three columns, and each column has its own scale, so i % 3
  // selects it. Element 5 is -6 in column 2, giving -6 * 2 = -12.
  for (std::size_t i = 0; i < 12; ++i) scaled[i] = weights[i] * scales[i % 3];
  const auto after = evaluate(
      {testing::tensor_from_doubles(f32, {2, 4}, xv), testing::tensor_from_doubles(f16, {4, 3}, scaled)});
  ASSERT_EQ(before.size(), expected.size());
  ASSERT_EQ(after.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The tolerance grows with the value but never falls below 1e-3, so results near zero can pass
    // as well; for 35 it is 0.036.
    EXPECT_NEAR(before[i], expected[i], 1e-3 * (1 + std::abs(expected[i])));
    EXPECT_NEAR(after[i], expected[i], 1e-3 * (1 + std::abs(expected[i])));
  }
}

TEST(DeviceRewriteSweeps, PlanLinesAppearOnlyAboveLevelFour) {
  for (int level : {4, 5}) {
    lifted_weights_model lm;
    transformations::input_weights_record record;
    run_input_weight_sweep(lm.m, input_weight_lifting{f16, 1}, record);
    program_step step = lm.step();
    std::vector<program_step*> steps{&step};
    const std::string text = traced_at(level, [&] { apply_lifted_input_weights(*lm.m, 0, record, steps); });
    // The level-4 line announces the move; the plan and the removals write their detail at 5.
    EXPECT_NE(text, "");
    // True only when both words occur, so level 5 has to show the plan and the removals together.
    const bool detail =
        text.find("planning") != std::string::npos && text.find("removing") != std::string::npos;
    EXPECT_EQ(detail, level == 5) << text;
  }
}

TEST(DeviceRewriteSweeps, ModelParametersAreListedOnlyAtLevelFive) {
  lifted_weights_model lm;
  lm.w->set_given_name("listed_weights");
  EXPECT_EQ(traced_at(4, [&] { trace_model_parameters(*lm.m, "parameters"); }), "");
  const std::string text = traced_at(5, [&] { trace_model_parameters(*lm.m, "parameters"); });
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One heading and one line for each of the five parameters, which puts w, at position 1, on
  // lines[2].
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[0].find("parameters"), std::string::npos);
  EXPECT_NE(lines[2].find("listed_weights"), std::string::npos) << lines[2];
  // The search starts right after the level prefix, so a hit at that same offset means the pad
  // text follows directly. Parameter lines are padded this way and the heading is not.
  EXPECT_EQ(lines[1].find(trace_pad_text, trace_level_prefix(5).size()), trace_level_prefix(5).size());
  EXPECT_NE(lines[0].find(trace_pad_text, trace_level_prefix(5).size()), trace_level_prefix(5).size());
}

}  // namespace
}  // namespace inferium::plugin
