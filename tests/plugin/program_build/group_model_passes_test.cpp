// The steps that end the first chain for a group: the shared-dimension reshape, the rewrite of
// the group model's constant sources and the pass-set runner.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "group_chain_fixture.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/program_build/constant_evaluation.hpp"
#include "tests/support/typed_value_tensors.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/plugin/program_build/group_model_rewrite.hpp"
#include "inferium/plugin/program_build/layer_records.hpp"
#include "inferium/plugin/program_build/shared_dimension_reshape.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "program_build_test_support.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::plugin {
namespace {

using build_testing::float_constant;
using build_testing::group_fixture;
using transformations::device_test::input;
using transformations::device_test::model_of;
using transformations::device_test::out;

constexpr core::element_type f32 = core::element_type_f32;

// A sub-model of the chunked kind: step inputs `shapes`, one constant input [4, 4], and results
// that add step input 0 to itself.
sub_model_record chunked_record(const std::vector<const char*>& shapes, std::size_t results = 1) {
  // Results read only parameter 0, so the result shape equals the first shape passed in. At least
  // one shape is therefore required: an empty list would index past the end of the parameters
  // here.
  graph::parameter_list parameters;
  for (const char* shape : shapes) parameters.push_back(input(f32, shape));
  graph::node_list outputs;
  for (std::size_t r = 0; r < results; ++r) {
    outputs.push_back(ops::make_element_wise_add_op(out(parameters[0]), out(parameters[0])));
  }
  sub_model_record record;
  // Counted before the constant input is appended, so positions below step_input_count are step
  // inputs and the rest are constants. With one shape the record has step_input_count 1 and
  // parameter_count 2, and parameter 1 has constant slot 1 - 1 = 0.
  record.step_input_count = parameters.size();
  // Both dimensions are 4, the same value the reshape tests share between step inputs. A search or
  // reshape that went past the step inputs would pick this one up and fail their checks.
  parameters.push_back(input(f32, "[4,4]"));
  record.model = model_of(outputs, parameters);
  record.parameter_count = parameters.size();
  record.kind = std::string(chunking_kind_text);
  return record;
}

TEST(shared_dimension_reshape_test, inputs_carrying_the_shared_dimension_are_found) {
  // The result is input 0 added to itself, so it has shape [1,4,8] and the shared value is 4.
  // Input 0 holds it on axis 1; input 1 holds it on axes 0 and 2 and must be listed with 0; [2,3]
  // does not hold it and gets no entry.
  sub_model_record record = chunked_record({"[1,4,8]", "[4,2,4]", "[2,3]"});
  find_reshape_inputs(record);
  ASSERT_TRUE(record.reshape.has_value());
  EXPECT_EQ(record.reshape->value, 4u);
  // The search leaves the target at 0. reshape_group_model is what fills it from the options, as
  // the value 6 in the option test shows.
  EXPECT_EQ(record.reshape->target, 0u);
  ASSERT_EQ(record.reshape->entries.size(), 2u);
  // The first dimension equal to the value, once per input; the constant input is never listed.
  EXPECT_EQ(record.reshape->entries[0].first, record.model->parameters()[0]);
  EXPECT_EQ(record.reshape->entries[0].second, 1u);
  EXPECT_EQ(record.reshape->entries[1].first, record.model->parameters()[1]);
  EXPECT_EQ(record.reshape->entries[1].second, 0u);
}

TEST(shared_dimension_reshape_test, results_that_share_nothing_leave_the_record) {
  // These shapes cover a middle dimension of 1, rank 2 and rank 4. None of them is an error: the
  // record just ends without a reshape, unlike the wrong kind and the missing result below, which
  // throw.
  for (const char* shape : {"[1,1,8]", "[4,8]", "[1,4,8,2]"}) {
    sub_model_record record = chunked_record({shape});
    find_reshape_inputs(record);
    EXPECT_FALSE(record.reshape.has_value()) << shape;
  }
  sub_model_record other = chunked_record({"[1,4,8]"});
  other.kind = "OTHER";
  EXPECT_GENERAL_ERROR(find_reshape_inputs(other), "kind");
  sub_model_record empty = chunked_record({"[1,4,8]"});
  // The kind is still the chunked one, so this error has to come from the missing result. The case
  // before has a result but a wrong kind, which keeps the two checks apart.
  empty.model = graph::model::construct_results_parameters({}, {});
  EXPECT_GENERAL_ERROR(find_reshape_inputs(empty), "has no result");
}

TEST(shared_dimension_reshape_test, the_option_target_reshapes_the_step_inputs_only) {
  const std::string on = "YES";
  {
    // Target 6 replaces the 4 on axis 1 of the step input, so [1,4,8] becomes [1,6,8]. The result
    // follows because it is computed from that input, while the constant input keeps [4,4]
    // although both its dimensions equal the shared value.
    group_fixture f(1, {{std::string(subgraph_reshape_option::key), on},
                        {std::string(subgraph_reshape_value_option::key), "6"}});
    f.program.sub_models["K"] = chunked_record({"[1,4,8]"});
    reshape_group_model(f.context, "K");
    const auto& record = f.program.sub_models.at("K");
    EXPECT_EQ(record.model->parameters()[0]->single_output_static_shape(), (core::static_shape{1, 6, 8}));
    EXPECT_EQ(record.model->parameters()[1]->single_output_static_shape(), (core::static_shape{4, 4}));
    EXPECT_EQ(record.model->results()[0]->single_output_static_shape(), (core::static_shape{1, 6, 8}));
    EXPECT_EQ(record.reshape->target, 6u);
  }
  {
    // A target of 0 means no reshape even with the switch on: the model keeps [1,4,8] and the
    // record ends without a reshape, just as it does with the switch off.
    group_fixture f(1, {{std::string(subgraph_reshape_option::key), on},
                        {std::string(subgraph_reshape_value_option::key), "0"}});
    f.program.sub_models["K"] = chunked_record({"[1,4,8]"});
    reshape_group_model(f.context, "K");
    EXPECT_FALSE(f.program.sub_models.at("K").reshape.has_value());
    EXPECT_EQ(f.program.sub_models.at("K").model->parameters()[0]->single_output_static_shape(),
              (core::static_shape{1, 4, 8}));
  }
  {
    // Switch off: not even a chunked sub-model is analysed.
    group_fixture f(1);
    f.program.sub_models["K"] = chunked_record({"[1,4,8]"});
    reshape_group_model(f.context, "K");
    EXPECT_FALSE(f.program.sub_models.at("K").reshape.has_value());
    // An unknown name throws even with the switch off, so the lookup does not depend on the
    // option. run_program_pass_sets behaves differently: with no precision set it accepts an
    // unknown name.
    EXPECT_THROW(reshape_group_model(f.context, "missing"), std::out_of_range);
  }
}

TEST(group_model_rewrite_test, every_instance_runs_once) {
  for (std::size_t n : {0u, 1u, 2u, 7u, 100u}) {
    // One counter per index. They are atomic so that the counts stay right if the callback runs on
    // several threads at once. With n = 0 the vector is empty, so the callback must not be called
    // at all.
    std::vector<std::atomic<int>> runs(n);
    for_each_instance(n, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << n << " " << i;
  }
}

TEST(group_model_rewrite_test, transpositions_and_conversions_rewrite_each_instance_slot) {
  group_fixture f(2);
  sub_model_record record = chunked_record({"[1,4,8]"});
  const auto constant_input = record.model->parameters()[1];
  for (auto& step : f.program.steps) {
    // The record has one constant input, so each step needs one source and one tensor place. Both
    // lists are indexed by the same slot and are kept at equal length.
    step.constant_sources = {make_constant_source_expression(float_constant("c", {4, 4}, {1.0f}))};
    step.constant_tensors.resize(1);
  }
  group_rewrite_record plan = init_group_rewrite_record();
  EXPECT_TRUE(plan.second_build_flag);
  plan.transposed_inputs[constant_input] = {1, 0};
  plan.f16_inputs.insert(constant_input);
  // The order matters: the second call wraps what the first left in the slot, giving
  // conversion(transposition(constant)). The checks unwrap from the outside in, and std::get
  // throws when a layer is of another kind, so swapping the calls would fail the test.
  apply_transpositions(record, f.group(), plan);
  apply_conversions(record, f.group(), plan);
  for (const auto& step : f.program.steps) {
    const auto& converted = std::get<conversion>(step.constant_sources[0]->payload);
    EXPECT_EQ(converted.result_type, group_conversion_element_type.code());
    const auto& transposed = std::get<transposition>(converted.input->payload);
    EXPECT_EQ(transposed.order, (std::vector<std::int64_t>{1, 0}));
  }
  // A step input, or a node that is no parameter, has no constant slot.
  EXPECT_GENERAL_ERROR(constant_slot_of(record, record.model->parameters()[0]), "a step input");
  EXPECT_GENERAL_ERROR(constant_slot_of(record, input(f32, "[2]")), "not one of its parameters");
}

TEST(group_model_rewrite_test, a_retyped_step_input_keeps_its_type_and_is_converted_inside) {
  group_fixture f(2);
  sub_model_record record = chunked_record({"[1,4,8]"});
  const auto step_input = record.model->parameters()[0];
  const auto constant_input = record.model->parameters()[1];
  for (auto& step : f.program.steps) {
    step.constant_sources = {make_constant_source_expression(float_constant("c", {4, 4}, {1.0f}))};
    step.constant_tensors.resize(1);
  }
  // The copy holds expression pointers, so the comparison at the end asks whether the slots still
  // refer to the same expressions, not whether the values are equal.
  const auto before = f.program.steps[0].constant_sources;
  group_rewrite_record plan = init_group_rewrite_record();
  // Planning already changes the parameter to f16, which the assertion confirms. apply_conversions
  // then puts f32 back and inserts the conversion, so the model must not be used as finished
  // between the two calls.
  transformations::plan_f16_input(plan, step_input);
  ASSERT_EQ(step_input->single_output_element_type(), core::element_type_f16);
  apply_conversions(record, f.group(), plan);
  record.model->validate();
  // The step input reads what the step before gives (f32); its readers read the f16 conversion.
  EXPECT_EQ(step_input->single_output_element_type(), f32);
  const auto readers = step_input->output_port(0).target_inputs();
  // The add reads the step input on both its ports, yet one reader is expected: a single
  // conversion now stands between the input and both ports. Without the rewrite this set would
  // hold two entries.
  ASSERT_EQ(readers.size(), 1u);
  auto* conversion = dynamic_cast<ops::element_type_conversion_op*>(readers.begin()->node());
  ASSERT_NE(conversion, nullptr);
  EXPECT_EQ(conversion->single_output_element_type(), core::element_type_f16);
  // The add takes the converted value on both sides, so its type changes with it and the result
  // becomes f16 while the step input stays f32.
  EXPECT_EQ(record.model->results()[0]->single_output_element_type(), core::element_type_f16);
  // No constant source changes, and the constant input keeps its type.
  EXPECT_EQ(f.program.steps[0].constant_sources, before);
  EXPECT_EQ(constant_input->single_output_element_type(), f32);
}

TEST(group_model_rewrite_test, a_model_without_rewrites_keeps_its_inputs_and_sources) {
  group_fixture f(2);
  f.program.sub_models["K"] = chunked_record({"[1,4,8]"});
  for (auto& step : f.program.steps) {
    step.constant_sources = {make_constant_source_expression(float_constant("c", {4, 4}, {1.0f}))};
    step.constant_tensors.resize(1);
  }
  const auto before = f.program.steps[1].constant_sources;
  // The fixture sets no rewrite option, so the call has to leave the group as it was: two
  // parameters, the same source expressions and no gather position.
  rewrite_group_model(f.context, "K");
  EXPECT_EQ(f.program.sub_models.at("K").model->parameters().size(), 2u);
  EXPECT_EQ(f.program.steps[1].constant_sources, before);
  EXPECT_EQ(f.program.steps[1].gathered_input, no_program_position);
}

// Step inputs x, y; constant inputs w_k (i8 {n_k, 2, 4}) and s_k (f32 {n_k, 2, 1}) for two
// multiplies of the activation x * y by the weights f32(w_k) * s_k flattened to {n_k, 8}.
struct merged_multiplies {
  std::vector<std::shared_ptr<graph::graph_input_node>> parameters;
  std::shared_ptr<graph::model> model;
  std::vector<core::static_shape> constant_shapes;
  merged_multiplies() {
    auto x = input(f32, "[1,2,8]");
    auto y = input(f32, "[1,2,8]");
    parameters = {x, y};
    // Both multiplies read this one node. The shared activation is what lets them be merged into a
    // single multiply over joined weights.
    auto activation = ops::make_multiply_op(out(x), out(y));
    graph::node_list outputs;
    // The two counts differ on purpose. The constants then agree on all axes but the first, so
    // axis 0 is the only one they can be joined on, giving 3 + 5 = 8 rows.
    for (std::uint64_t n : {3u, 5u}) {
      auto w = input(core::element_type_i8, ("[" + std::to_string(n) + ",2,4]").c_str());
      auto s = input(f32, ("[" + std::to_string(n) + ",2,1]").c_str());
      // The scale {n,2,1} broadcasts over the weights {n,2,4}, one factor for each group of four
      // values. The reshape then flattens 2 * 4 into 8, which matches the last dimension of the
      // activation.
      auto product = ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(w), f32)), out(s));
      auto flat = transformations::device_test::constant(core::element_type_i64, {2},
                                                         {static_cast<std::int64_t>(n), 8});
      auto reshaped = ops::make_shape_reinterpret_op(out(product), out(flat), false);
      // The weights are read transposed: {1,2,8} times the transpose of {n,8} gives {1,2,n}, so
      // the two results have last dimensions 3 and 5.
      outputs.push_back(ops::make_matrix_multiply_op(out(activation), out(reshaped), false, true));
      // Weights come before scales for each multiply, and constant_shapes follows the same order.
      // Slot k is therefore parameter k + 2, and even slots are weights, which instance_constant
      // relies on when it tests k % 2.
      parameters.push_back(w);
      parameters.push_back(s);
      constant_shapes.push_back({n, 2, 4});
      constant_shapes.push_back({n, 2, 1});
    }
    model = model_of(outputs, parameters);
  }
};

// Instance i's constant for slot k: weights -4..6 shifted by i, scales 0.25 + 0.125 j.
graph::node_ptr instance_constant(std::size_t i, std::size_t k, const core::static_shape& shape) {
  std::vector<double> values(shape[0] * shape[1] * shape[2]);
  for (std::size_t j = 0; j < values.size(); ++j) {
    // The cast to a signed type comes before the subtraction because 0 - 4 would wrap around in
    // std::size_t. For i = 1 and j = 10 the weight is 11 % 11 - 4 = -4; for i = 1 and j = 5 the
    // scale is 0.25 + 0.125 * (8 % 7) = 0.375. Using i makes constants bound to the wrong instance
    // show up in the results.
    values[j] = k % 2 == 0 ? static_cast<double>(static_cast<std::int64_t>((j + i) % 11) - 4)
                           : 0.25 + 0.125 * static_cast<double>((j + 3 * i) % 7);
  }
  const core::element_type type = k % 2 == 0 ? core::element_type_i8 : f32;
  return std::make_shared<graph::constant_node>(testing::tensor_from_doubles(type, shape, values));
}

std::vector<std::vector<double>> evaluate_step(graph::model& model, const program_step& step,
                                               const graph::tensor_list& step_inputs) {
  // Inputs are passed in parameter order, step inputs first and then one tensor per constant
  // source. Since the sources are evaluated on each call, the same helper works before and after a
  // rewrite, as long as the step's sources match the model's constant inputs.
  graph::tensor_list inputs = step_inputs;
  for (const auto& source : step.constant_sources) inputs.push_back(evaluate_constant_expression(source));
  graph::tensor_list outputs(model.results().size());
  core::property_map context;
  graph::model_evaluate(model, outputs, inputs, context);
  std::vector<std::vector<double>> values;
  for (const auto& t : outputs) values.push_back(testing::tensor_doubles(t));
  return values;
}

TEST(group_model_rewrite_test, merged_multiplies_get_concatenated_sources_in_every_instance) {
  group_fixture f(2, {{std::string(branch_merge_axes_option::key), "YES"}});
  merged_multiplies g;
  sub_model_record record;
  record.model = g.model;
  record.step_input_count = 2;
  record.parameter_count = g.parameters.size();
  // The record is copied but its model is a shared pointer, so g.model shows the rewritten graph
  // after the call and can be used for the checks.
  f.program.sub_models["K"] = record;
  graph::tensor_list step_inputs;
  for (double offset : {-1.0, 0.5}) {
    std::vector<double> values(16);
    for (std::size_t j = 0; j < 16; ++j) values[j] = offset + 0.25 * static_cast<double>(j % 5);
    step_inputs.push_back(testing::tensor_from_doubles(f32, {1, 2, 8}, values));
  }
  std::vector<std::vector<std::vector<double>>> before;
  for (std::size_t i = 0; i < 2; ++i) {
    auto& step = f.program.steps[i];
    for (std::size_t k = 0; k < g.constant_shapes.size(); ++k) {
      step.constant_sources.push_back(
          make_constant_source_expression(instance_constant(i, k, g.constant_shapes[k])));
    }
    step.constant_tensors.resize(step.constant_sources.size());
    // The reference values have to be computed now, because the rewrite changes both the shared
    // model and the sources of the steps.
    before.push_back(evaluate_step(*g.model, step, step_inputs));
  }
  rewrite_group_model(f.context, "K");
  // The four constant inputs leave; two joined ones take their place.
  ASSERT_EQ(g.model->parameters().size(), 4u);
  EXPECT_EQ(g.model->parameters()[0], g.parameters[0]);
  EXPECT_EQ(g.model->parameters()[1], g.parameters[1]);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& step = f.program.steps[i];
    ASSERT_EQ(step.constant_sources.size(), 2u);
    EXPECT_EQ(step.constant_tensors.size(), 2u);
    for (const auto& source : step.constant_sources) {
      EXPECT_EQ(std::get<concatenation>(source->payload).parts.size(), 2u);
    }
    const auto after = evaluate_step(*g.model, step, step_inputs);
    ASSERT_EQ(after.size(), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
      ASSERT_EQ(after[r].size(), before[i][r].size());
      for (std::size_t j = 0; j < after[r].size(); ++j) {
        // The joined multiply may round differently, so the tolerance grows with the value: about
        // 1e-5 near zero and about 1e-3 for a value of 100.
        EXPECT_NEAR(after[r][j], before[i][r][j], 1e-5 * (1.0 + std::abs(before[i][r][j]))) << i << " " << r;
      }
    }
  }
}

TEST(group_model_rewrite_test, a_gathered_table_gives_every_instance_its_gather_slot_and_positions) {
  group_fixture f(2, {{std::string(final_pass_first_sweep_option::key), "YES"}});
  auto index = input(core::element_type_i32, "[1,7]");
  auto table = input(f32, "[3000,2048]");
  // Gathering on axis 0 replaces the 3000 rows with the index shape, so [1,7] and [3000,2048] give
  // [1,7,2048]. This is the shape the new parameter must have.
  auto gather = ops::make_gather_op_3(
      out(table), out(ops::make_element_type_conversion_op(out(index), core::element_type_i64)),
      out(transformations::device_test::constant(core::element_type_i64, {}, {0})), 0);
  sub_model_record record;
  // Two readers: a lone reader must be a conversion for the table to be gathered on the host.
  record.model = model_of({gather, gather}, {index, table});
  record.step_input_count = 1;
  record.parameter_count = 2;
  f.program.sub_models["K"] = record;
  std::vector<constant_expression_ptr> tables;
  for (auto& step : f.program.steps) {
    // A one-element constant is enough as the table's source, since the checks compare expression
    // pointers and never read its values.
    tables.push_back(make_constant_source_expression(float_constant("table", {1}, {1.0f})));
    step.constant_sources = {tables.back()};
    step.constant_tensors.resize(1);
  }
  rewrite_group_model(f.context, "K");
  const auto& model = *f.program.sub_models.at("K").model;
  ASSERT_EQ(model.parameters().size(), 3u);
  EXPECT_EQ(model.parameters()[2]->single_output_static_shape(), (core::static_shape{1, 7, 2048}));
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& step = f.program.steps[i];
    ASSERT_EQ(step.constant_sources.size(), 2u);
    ASSERT_EQ(step.constant_tensors.size(), 2u);
    // The f32 table is read as f16 now: its source is converted.
    const auto& converted = std::get<conversion>(step.constant_sources[0]->payload);
    EXPECT_EQ(converted.input, tables[i]);
    // The new slot has no source expression; it has a tensor instead, set up in each step to hold
    // the gathered rows. Code that walks constant_sources must therefore expect null entries.
    EXPECT_EQ(step.constant_sources[1], nullptr);
    ASSERT_TRUE(core::handle_is_set(step.constant_tensors[1]));
    EXPECT_EQ(core::tensor_handle_shape(step.constant_tensors[1]), (core::static_shape{1, 7, 2048}));
    // These are parameter positions, not constant slots. The gathered input is slot 1 behind one
    // step input, so its position is 1 + 1 = 2; the table is at 1 and the index, a step input, at
    // 0.
    EXPECT_EQ(step.gathered_input, 2);
    EXPECT_EQ(step.gather_table_input, 1);
    EXPECT_EQ(step.gather_ids_input, 0);
  }
}

TEST(pass_set_runner_test, precision_texts_are_read_exactly) {
  // Upper case, a space on either side and unlisted names are all refused, so the text is neither
  // trimmed nor folded. The message must quote the text as given, which makes a stray space
  // visible.
  for (const char* text : {"F16", " f16", "f16 ", "i4", "fp16"}) {
    group_fixture f(1, {{std::string(pass_precision_option::key), text}});
    f.program.sub_models["K"] = chunked_record({"[1,4,8]"});
    EXPECT_GENERAL_ERROR(run_program_pass_sets(f.context, "K"), std::string("\"") + text + "\"");
  }
  // Empty: nothing runs, not even the lookup of the sub-model.
  group_fixture f(1);
  run_program_pass_sets(f.context, "missing");
}

TEST(pass_set_runner_test, the_half_precision_switch_needs_f16) {
  for (const char* text : {"f32", "i8", "f16"}) {
    group_fixture f(1, {{std::string(pass_precision_option::key), text},
                        {std::string(f16_pass_variant_option::key), "YES"}});
    f.program.sub_models["K"] = chunked_record({"[1,4,8]"});
    const int before = verbosity_level();
    // The warning is looked for at level 2. The old level is saved first and set again after the
    // capture, because it would otherwise carry over to the tests that follow.
    set_verbosity_level(2);
    ::testing::internal::CaptureStdout();
    run_program_pass_sets(f.context, "K");
    const std::string written = ::testing::internal::GetCapturedStdout();
    set_verbosity_level(before);
    // Both option keys must appear, so that the reader of the warning learns which two settings
    // conflict. The run itself goes on in all three cases.
    const bool warned = written.find(f16_pass_variant_option::key) != std::string::npos &&
                        written.find(pass_precision_option::key) != std::string::npos;
    EXPECT_EQ(warned, std::string(text) != "f16") << text << ": " << written;
    EXPECT_EQ(f.program.sub_models.at("K").model->parameters().size(), 2u);
    EXPECT_THROW(run_program_pass_sets(f.context, "missing"), std::out_of_range);
  }
}

TEST(pass_set_runner_test, lifted_scales_leave_the_sub_model_and_reach_every_instance_step) {
  constexpr core::element_type i4 = core::element_type_i4;
  constexpr core::element_type f16 = core::element_type_f16;
  group_fixture f(2, {{std::string(pass_precision_option::key), "f16"},
                      {std::string(f16_pass_variant_option::key), "YES"}});
  // Step input x; constant inputs s (f16 scale) and w (i4 weights): x + f32(f16(w) * s). Every
  // instance gathers into w, which the removal of s moves from position 2 to 1.
  auto x = input(f32, "[4,8]");
  auto w = input(i4, "[4,8]");
  auto s = input(f16, "[4,1]");
  auto scaled = ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(w), f16)), out(s));
  auto sum =
      ops::make_element_wise_add_op(out(x), out(ops::make_element_type_conversion_op(out(scaled), f32)));
  sub_model_record record;
  // The scale sits before the weights: x is position 0, s position 1 (slot 0) and w position 2
  // (slot 1). Removing s therefore shifts w, which a scale in last place would not test.
  record.model = model_of({sum}, {x, s, w});
  record.step_input_count = 1;
  record.parameter_count = 3;
  f.program.sub_models["K"] = record;
  std::vector<std::vector<std::int64_t>> scales = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  for (std::size_t i = 0; i < 2; ++i) {
    auto& step = f.program.steps[i];
    step.constant_sources = {
        make_constant_source_expression(transformations::device_test::constant(f16, {4, 1}, scales[i])),
        make_constant_source_expression(transformations::device_test::constant(i4, {4, 8}, {1}))};
    step.constant_tensors.resize(2);
    // All three positions start at 2 so that each one is seen to be renumbered. After s leaves
    // position 1, each must read 2 - 1 = 1.
    step.gathered_input = step.gather_table_input = step.gather_ids_input = 2;
  }
  run_program_pass_sets(f.context, "K");
  EXPECT_EQ(f.program.sub_models.at("K").model->parameters().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& step = f.program.steps[i];
    ASSERT_EQ(step.constant_sources.size(), 1u);
    ASSERT_EQ(step.constant_scales.size(), 1u);
    std::vector<float> expected;
    for (std::int64_t v : scales[i]) expected.push_back(static_cast<float>(v));
    std::vector<float> got;
    // The scales are kept as f16 bit patterns, so they are read as 16-bit integers and widened.
    // The whole numbers 1 to 8 are exact in f16, which allows a comparison without tolerance.
    for (auto half : testing::tensor_values<std::uint16_t>(step.constant_scales[0])) {
      got.push_back(core::f16_to_f32(half));
    }
    EXPECT_EQ(got, expected) << i;
    EXPECT_EQ(step.gathered_input, 1) << i;
    EXPECT_EQ(step.gather_table_input, 1) << i;
    EXPECT_EQ(step.gather_ids_input, 1) << i;
  }
}

}  // namespace
}  // namespace inferium::plugin
