/*
 * Checks which steps each registration function puts into a sweep, and what the steps print while
 * they run. The registration tests inspect sweep.steps() without running a model, since the order
 * and the settings are what they pin down. The trace tests go through lines_at, which sets the
 * global verbosity level, captures standard output around a piece of work and hands it back as
 * lines. Most of them repeat the work just below and at the level where tracing begins, so both
 * the silence and the text are covered.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/device_steps/decompressed_table_gather_steps.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "inferium/plugin/device_steps/device_step_trace.hpp"
#include "inferium/plugin/device_steps/gathered_input_table_step.hpp"
#include "inferium/plugin/device_steps/grouped_weights_matmul_steps.hpp"
#include "inferium/plugin/device_steps/input_table_gather_steps.hpp"
#include "inferium/plugin/device_steps/last_row_output_matmul_steps.hpp"
#include "inferium/plugin/device_steps/matmul_output_scale_step.hpp"
#include "inferium/plugin/device_steps/output_matmul_f16_input_step.hpp"
#include "inferium/plugin/device_steps/output_matmul_zero_point_step.hpp"
#include "inferium/plugin/device_steps/pointwise_convolution_to_matmul_step.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/plugin/device_steps/scaled_gather_input_step.hpp"
#include "inferium/plugin/device_steps/scaled_matmul_merge_candidate_step.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

// The level is global, so the old one is put back once the output has been read. An exception must
// not leave body, because the restore and the end of the capture come after it; a test that
// expects a throw catches it inside body. GoogleTest allows one stdout capture at a time, so calls
// cannot be nested. Empty output gives an empty vector, and a final newline adds no extra line.
std::vector<std::string> lines_at(int level, const std::function<void()>& body) {
  const int before = plugin::verbosity_level();
  plugin::set_verbosity_level(level);
  ::testing::internal::CaptureStdout();
  body();
  const std::string text = ::testing::internal::GetCapturedStdout();
  plugin::set_verbosity_level(before);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// A null step gives false, and a class derived from T would also pass.
template <typename T>
bool step_is(const std::shared_ptr<pattern_rewrite_step>& step) {
  return std::dynamic_pointer_cast<T>(step) != nullptr;
}

TEST(DeviceSweepRegistration, SweepsHoldTheirStepsInOrderWithTheSweepSettings) {
  // The sweeps below receive the plan by pointer, so it is declared first and outlives them.
  input_repack_plan plan;
  rewrite_sweep table;
  register_table_gather_steps(table);
  // The size is asserted rather than expected, so a short list ends the test before the indexing
  // below reads past its end.
  ASSERT_EQ(table.steps().size(), 3u);
  EXPECT_TRUE(step_is<zero_point_table_gather_step>(table.steps()[0]));
  EXPECT_TRUE(step_is<scaled_table_gather_step>(table.steps()[1]));
  EXPECT_TRUE(step_is<reshaped_scaled_table_gather_step>(table.steps()[2]));
  rewrite_sweep last_row;
  register_last_row_result_steps(last_row);
  ASSERT_EQ(last_row.steps().size(), 4u);
  EXPECT_TRUE(step_is<last_row_matmul_result_step>(last_row.steps()[0]));
  EXPECT_TRUE(step_is<last_row_matmul_add_result_step>(last_row.steps()[1]));
  EXPECT_TRUE(step_is<last_row_matmul_transpose_result_step>(last_row.steps()[2]));
  EXPECT_TRUE(step_is<last_row_matmul_tanh_result_step>(last_row.steps()[3]));
  rewrite_sweep first;
  register_first_repack_steps(first, &plan);
  ASSERT_EQ(first.steps().size(), 6u);
  EXPECT_TRUE(step_is<zero_point_input_table_gather_step>(first.steps()[0]));
  EXPECT_TRUE(step_is<reshaped_scaled_input_table_gather_step>(first.steps()[1]));
  EXPECT_TRUE(step_is<output_matmul_zero_point_weights_step>(first.steps()[2]));
  EXPECT_TRUE(step_is<output_matmul_f16_input_step>(first.steps()[3]));
  EXPECT_TRUE(step_is<scaled_matmul_merge_candidate_step>(first.steps()[4]));
  EXPECT_TRUE(step_is<pointwise_convolution_to_matmul_step>(first.steps()[5]));
  rewrite_sweep second;
  register_second_repack_steps(second, &plan);
  ASSERT_EQ(second.steps().size(), 2u);
  EXPECT_TRUE(step_is<gathered_input_table_step>(second.steps()[0]));
  EXPECT_TRUE(step_is<scaled_gather_input_step>(second.steps()[1]));
  rewrite_sweep final_sweep;
  register_final_repack_steps(final_sweep, &plan);
  ASSERT_EQ(final_sweep.steps().size(), 5u);
  EXPECT_TRUE(step_is<matmul_output_scale_step>(final_sweep.steps()[0]));
  EXPECT_TRUE(step_is<column_grouped_weights_single_token_step>(final_sweep.steps()[1]));
  EXPECT_TRUE(step_is<row_grouped_weights_single_token_step>(final_sweep.steps()[2]));
  EXPECT_TRUE(step_is<column_grouped_weights_multi_token_step>(final_sweep.steps()[3]));
  EXPECT_TRUE(step_is<row_grouped_weights_multi_token_step>(final_sweep.steps()[4]));
  for (rewrite_sweep* sweep : {&table, &last_row, &first, &second, &final_sweep}) {
    for (const auto& step : sweep->steps()) EXPECT_EQ(step->settings(), sweep->settings());
  }
}

// All three calls share one sweep, so its being empty at the end shows that none of them added a
// step before throwing.
TEST(DeviceSweepRegistration, MissingPlansAreErrorsBeforeAnyStepIsAdded) {
  rewrite_sweep sweep;
  EXPECT_THROW(register_first_repack_steps(sweep, nullptr), core::general_error);
  EXPECT_THROW(register_second_repack_steps(sweep, nullptr), core::general_error);
  EXPECT_THROW(register_final_repack_steps(sweep, nullptr), core::general_error);
  EXPECT_TRUE(sweep.steps().empty());
}

graph::node_ptr convert(const graph::node_ptr& node, core::element_type type) {
  return ops::make_element_type_conversion_op(out(node), type);
}

TEST(DeviceStepTrace, ACollectedScaleIsTracedOnlyAboveLevelFour) {
  // The scale has to be collected at both levels; only the printed line may depend on the
  // verbosity.
  for (int level : {4, 5}) {
    auto w = constant(i4, {4, 2}, {3});
    auto s = constant(f32, {4, 1}, {2});
    s->set_given_name("the_scale");
    auto product = ops::make_multiply_op(out(convert(w, f32)), out(s));
    auto m = model_of({product}, {});
    graph::node_list collected;
    const auto lines = lines_at(level, [&] {
      rewrite_sweep sweep;
      register_scale_collector_steps(sweep, &collected);
      sweep.run_on_model(m);
    });
    ASSERT_EQ(collected.size(), 1u);
    if (level == 4) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(contains(lines[0], device_step_trace_head)) << lines[0];
      EXPECT_TRUE(contains(lines[0], "the_scale")) << lines[0];
    }
  }
}

// reshape(multiply(subtract(convert(W), convert(Z)), S)) with u4 W and Z, f16 S.
struct zero_point_chain {
  std::shared_ptr<graph::graph_input_node> w = input(u4, "[4,8]");
  std::shared_ptr<graph::graph_input_node> s = input(f16, "[4,1]");
  graph::node_ptr z = constant(u4, {4, 1}, {8});
  std::shared_ptr<graph::model> m;
  zero_point_chain() {
    w->set_given_name("weights_w");
    s->set_given_name("scale_s");
    z->set_given_name("zero_z");
    auto diff = ops::make_subtraction_op(out(convert(w, f16)), out(convert(z, f16)));
    auto product = ops::make_multiply_op(out(diff), out(s));
    auto flat =
        ops::make_shape_reinterpret_op(out(product), out(constant(core::element_type_i64, {1}, {32})), false);
    m = model_of({flat}, {w, s});
  }
};

// Each call builds a new chain, because running the sweep may rewrite the model and a second run
// would then start from a different graph. The chain and the record are declared outside the
// lambda, so they outlive the sweep that holds a pointer to the record.
std::vector<std::string> lift_lines(int level, std::int32_t fold_mode, core::element_type target) {
  zero_point_chain c;
  input_weights_record record;
  return lines_at(level, [&] {
    rewrite_sweep sweep;
    register_input_weight_steps(sweep, fold_mode, target, &record);
    sweep.run_on_model(c.m);
  });
}

// Fold mode 0 with an i8 target takes the retype path, which prints two lines.
TEST(DeviceStepTrace, ARetypeWritesTheWeightsAndTargetThenTheClosingLine) {
  EXPECT_TRUE(lift_lines(4, 0, core::element_type_i8).empty());
  const auto lines = lift_lines(5, 0, core::element_type_i8);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(contains(lines[0], "weights_w")) << lines[0];
  // The text and the type name are searched as one piece, so the type has to follow the text
  // directly.
  EXPECT_TRUE(contains(lines[0], weights_retype_text + std::string("i8"))) << lines[0];
  EXPECT_TRUE(contains(lines[1], plugin::trace_section_end_text)) << lines[1];
}

// Fold mode 1 with an f16 target gives six lines in a fixed order: weights, zero point, scale,
// cut, reconnect and the closing line.
TEST(DeviceStepTrace, ALiftNamesZeroPointAndScaleAndIndentsTheCut) {
  EXPECT_TRUE(lift_lines(4, 1, f16).empty());
  const auto lines = lift_lines(5, 1, f16);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(contains(lines[0], "weights_w")) << lines[0];
  EXPECT_TRUE(contains(lines[1], "zero_z")) << lines[1];
  EXPECT_TRUE(contains(lines[2], "scale_s")) << lines[2];
  EXPECT_TRUE(contains(lines[3], weights_cut_text)) << lines[3];
  EXPECT_TRUE(contains(lines[4], weights_reconnect_text)) << lines[4];
  EXPECT_TRUE(contains(lines[5], plugin::trace_section_end_text)) << lines[5];
  const auto head_at = [&](std::size_t i) { return lines[i].find(device_step_trace_head); };
  EXPECT_EQ(head_at(3), head_at(0) + std::strlen(plugin::trace_pad_text));
  EXPECT_EQ(head_at(4), head_at(3));
  EXPECT_EQ(head_at(2), head_at(0));
  // The closing line is located by its own text and has to return to the outer column, level with
  // the weights line.
  EXPECT_EQ(lines[5].find(plugin::trace_section_end_text), head_at(0));
}

// The map is empty, so neither pattern can be found and the lookup throws at both levels; the
// level decides only whether a line is printed. Just the second pattern has a name, which shows
// that the line reports that alternative.
TEST(DeviceStepTrace, AFailedEitherLookupIsTracedFromLevelOne) {
  auto first = make_free_input_pattern();
  auto second = make_free_input_pattern();
  second->set_given_name("second_alternative");
  pattern_value_map none;
  for (int level : {0, 1}) {
    const auto lines = lines_at(
        level, [&] { EXPECT_THROW(matched_value_of_either(none, first, second), core::general_error); });
    if (level == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(contains(lines[0], "second_alternative")) << lines[0];
    }
  }
}

}  // namespace
}  // namespace inferium::transformations
