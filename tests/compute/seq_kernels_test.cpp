// The kernels of the sequence family that the operation table cannot express: state kept by
// variables from one run to the next (inside bodies too), and the operations that own bodies.
// Each model runs through an execution plan and on the host devices, and the values are worked
// out in the test.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/comparison/greater_op.hpp"
#include "inferium/ops/control/body_port_ops.hpp"
#include "inferium/ops/control/conditional_op.hpp"
#include "inferium/ops/control/loop_op.hpp"
#include "inferium/ops/control/sliced_body_iteration_op.hpp"
#include "inferium/ops/recurrent/four_gate_ops.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/spectral/real_spectral_transform_op.hpp"
#include "inferium/ops/state/variable_ops.hpp"
#include "inferium/ops/text/byte_ranges_to_strings_op.hpp"
#include "inferium/ops/text/string_tensor_split_op.hpp"

namespace inferium::compute {
namespace {

// The f32 outputs of one run.
using values = std::vector<std::vector<float>>;

core::tensor_handle f32(const std::vector<float>& data, core::static_shape shape) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
  std::memcpy(core::tensor_handle_data(t), data.data(), data.size() * sizeof(float));
  return t;
}

// The switch of the conditional model: a positive value chooses the then body.
core::tensor_handle choice(bool then_body) { return f32({then_body ? 1.0f : -1.0f}, {1}); }

std::vector<float> floats_of(const core::tensor_handle& t) {
  const float* p = static_cast<const float*>(core::tensor_handle_data(t));
  return std::vector<float>(p, p + core::tensor_handle_element_count(t));
}

// Runs the model once per entry of `feeds`, through one plan workspace (or one request), and
// gives every run's outputs.
using runner = std::vector<values> (*)(const std::shared_ptr<graph::model>&, const std::vector<tensor_list>&);

std::vector<values> run_plan(const std::shared_ptr<graph::model>& model,
                             const std::vector<tensor_list>& feeds) {
  auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  std::vector<values> all;
  for (const tensor_list& feed : feeds) {
    tensor_list outputs(plan->output_count());
    plan->run(workspace, feed, outputs);
    values got;
    for (const auto& out : outputs) got.push_back(floats_of(out));
    all.push_back(got);
  }
  return all;
}

std::vector<values> run_device(const std::string& device, const std::shared_ptr<graph::model>& model,
                               const std::vector<tensor_list>& feeds) {
  const dispatcher::core_handle core = dispatcher::core_create("");
  const auto compiled = dispatcher::core_compile_model(core, model, device, {});
  const auto request = dispatcher::compiled_model_handle_create_request(compiled);
  const std::uint64_t output_count = dispatcher::compiled_model_handle_outputs(compiled).size();
  std::vector<values> all;
  for (const tensor_list& feed : feeds) {
    for (std::size_t i = 0; i < feed.size(); ++i)
      dispatcher::infer_request_set_input_tensor(request, i, feed[i]);
    dispatcher::infer_request_run(request);
    EXPECT_TRUE(dispatcher::infer_request_wait_for(request, 30000));
    values got;
    for (std::uint64_t i = 0; i < output_count; ++i) {
      got.push_back(floats_of(dispatcher::infer_request_get_output_tensor(request, i)));
    }
    all.push_back(got);
  }
  return all;
}

std::vector<values> run_acc(const std::shared_ptr<graph::model>& model,
                            const std::vector<tensor_list>& feeds) {
  return run_device("ACC", model, feeds);
}
std::vector<values> run_gfx(const std::shared_ptr<graph::model>& model,
                            const std::vector<tensor_list>& feeds) {
  return run_device("GFX", model, feeds);
}

struct target {
  const char* name;
  runner run;
};

const target every_target[] = {{"plan", run_plan}, {"ACC", run_acc}, {"GFX", run_gfx}};

void expect_on(std::initializer_list<target> targets, const std::shared_ptr<graph::model>& model,
               const std::vector<tensor_list>& feeds, const std::vector<values>& want) {
  for (const target& t : targets) {
    SCOPED_TRACE(t.name);
    try {
      EXPECT_EQ(t.run(model, feeds), want);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

void expect_everywhere(const std::shared_ptr<graph::model>& model, const std::vector<tensor_list>& feeds,
                       const std::vector<values>& want) {
  for (const target& t : every_target) expect_on({t}, model, feeds, want);
}

// ---- variables ----

// x -> read the variable (initially x) -> r; r + x is written back. Outputs: r and r + x.
std::shared_ptr<graph::model> accumulator(bool later_version) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({3}));
  graph::node_ptr read, write;
  if (later_version) {
    auto v = std::make_shared<graph::state_variable>(
        graph::state_variable{core::partial_shape_from_lengths({3}), core::element_type_f32, "acc"});
    read = std::make_shared<ops::variable_read_op_v6>(x->output_port(0), v);
    auto sum = ops::make_element_wise_add_op(read->output_port(0), x->output_port(0));
    write = std::make_shared<ops::variable_write_op_v6>(sum->output_port(0), v);
  } else {
    read = std::make_shared<ops::variable_read_op_v3>(x->output_port(0), "acc");
    auto sum = ops::make_element_wise_add_op(read->output_port(0), x->output_port(0));
    write = std::make_shared<ops::variable_write_op_v3>(sum->output_port(0), "acc");
  }
  return graph::model::construct_results_parameters(
      {graph::make_result_node(read->output_port(0)), graph::make_result_node(write->output_port(0))}, {x},
      later_version ? "accumulator_v6" : "accumulator_v3");
}

const std::vector<tensor_list> accumulator_feeds() {
  return {{f32({1, 2, 3}, {3})}, {f32({10, 20, 30}, {3})}, {f32({-1, 0, 1}, {3})}};
}
// Run 1 reads the initial value x; every run writes r + x and the next one reads it.
const std::vector<values> accumulator_want = {
    {{1, 2, 3}, {2, 4, 6}},
    {{2, 4, 6}, {12, 24, 36}},
    {{12, 24, 36}, {11, 24, 37}},
};

TEST(SeqKernels, VariablesKeepTheirValueFromOneRunToTheNext) {
  expect_on({every_target[0], every_target[1]}, accumulator(false), accumulator_feeds(), accumulator_want);
  expect_on({every_target[0]}, accumulator(true), accumulator_feeds(), accumulator_want);
}

// The first device writes the model as XML when it compiles it: the later reader and writer name
// their variable by its identifier there, and the model read back shares one variable again.
TEST(SeqKernels, LaterVariableVersionsOnTheFirstDevice) {
  expect_on({every_target[1]}, accumulator(true), accumulator_feeds(), accumulator_want);
}

// A request of the second device keeps its state values from one run to the next.
TEST(SeqKernels, VariablesKeepTheirValueOnTheSecondDevice) {
  for (bool later : {false, true})
    expect_on({every_target[2]}, accumulator(later), accumulator_feeds(), accumulator_want);
}

TEST(SeqKernels, EveryWorkspaceStartsFromTheInitialValue) {
  auto plan = execution_plan::build(accumulator(false));
  for (int fresh = 0; fresh < 2; ++fresh) {
    plan_workspace workspace(*plan);
    tensor_list outputs(2);
    plan->run(workspace, {f32({1, 1, 1}, {3})}, outputs);
    EXPECT_EQ(floats_of(outputs[0]), (std::vector<float>{1, 1, 1}));
  }
}

// ---- bodies ----

std::shared_ptr<graph::graph_input_node> parameter(const char* shape) {
  return graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
}

graph::output_port i64_constant(std::vector<std::int64_t> v, core::static_shape shape) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, v)->output_port(0);
}

// s > 0, computed in the model (the first device takes no boolean or rank-0 model input).
std::shared_ptr<graph::node_base> positive(const graph::output_port& s) {
  auto zero = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                     std::vector<std::int64_t>{0});
  return ops::make_greater_op(s, zero->output_port(0));
}

graph::output_port half_spectrum(const graph::output_port& x) {
  return ops::make_real_spectral_transform_op(x, i64_constant({0}, {1}))->output_port(0);
}

// Condition s > 0 (computed in the model: the first device takes no boolean or rank-0 model
// input): then gives the half spectrum of x, else that of x + x (a kernel of the family runs
// inside either body).
std::shared_ptr<graph::model> conditional_spectrum() {
  auto s = parameter("[1]");
  auto c = positive(s->output_port(0));
  auto x = parameter("[4]");
  auto then_p = parameter("[4]");
  auto then_r = graph::make_result_node(half_spectrum(then_p->output_port(0)));
  auto else_p = parameter("[4]");
  auto doubled = ops::make_element_wise_add_op(else_p->output_port(0), else_p->output_port(0));
  auto else_r = graph::make_result_node(half_spectrum(doubled->output_port(0)));
  auto op = std::make_shared<ops::conditional_op>(c->output_port(0));
  op->set_body(0, graph::model::construct_results_parameters({then_r}, {then_p}));
  op->set_body(1, graph::model::construct_results_parameters({else_r}, {else_p}));
  ops::multi_body_set_input(*op, x->output_port(0), graph::parameter_list{then_p, else_p});
  const graph::output_port out = ops::multi_body_set_output(*op, graph::result_list{then_r, else_r});
  return graph::model::construct_results_parameters({graph::make_result_node(out)}, {s, x}, "conditional");
}

TEST(SeqKernels, ConditionalRunsTheChosenBody) {
  const std::vector<tensor_list> feeds = {{choice(true), f32({1, 0, 0, 0}, {4})},
                                          {choice(false), f32({1, 0, 0, 0}, {4})},
                                          {choice(true), f32({1, 1, 1, 1}, {4})}};
  const std::vector<values> want = {{{1, 0, 1, 0, 1, 0}}, {{2, 0, 2, 0, 2, 0}}, {{4, 0, 0, 0, 0, 0}}};
  expect_everywhere(conditional_spectrum(), feeds, want);
}

// Three iterations of acc <- acc + y from acc = x; outputs: the last acc and every acc joined.
std::shared_ptr<graph::model> accumulating_loop() {
  auto x = parameter("[2]");
  auto y = parameter("[2]");
  auto acc = parameter("[2]");
  auto step = parameter("[2]");
  auto next = ops::make_element_wise_add_op(acc->output_port(0), step->output_port(0));
  auto go_on = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                      std::vector<std::int64_t>{1});
  auto next_r = graph::make_result_node(next->output_port(0));
  auto body = graph::model::construct_results_parameters(
      {next_r, graph::make_result_node(go_on->output_port(0))}, {acc, step});
  auto trip = i64_constant({3}, {});
  auto execute = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                        std::vector<std::int64_t>{1});
  auto op = std::make_shared<ops::loop_op>(trip, execute->output_port(0));
  op->set_first_body(body);
  op->special_body_ports = ops::loop_special_ports{-1, 1};
  ops::body_set_merged_input(*op, acc, x->output_port(0), next->output_port(0));
  ops::body_set_invariant_input(*op, step, y->output_port(0));
  const graph::output_port last = ops::body_get_iter_value(*op, next->output_port(0), -1);
  const graph::output_port joined = ops::body_get_concatenated_slices(*op, next->output_port(0), 0);
  return graph::model::construct_results_parameters(
      {graph::make_result_node(last), graph::make_result_node(joined)}, {x, y}, "loop");
}

TEST(SeqKernels, LoopRunsItsBodyForTheTripCount) {
  const std::vector<tensor_list> feeds = {{f32({1, 2}, {2}), f32({10, 20}, {2})}};
  const std::vector<values> want = {{{31, 62}, {11, 22, 21, 42, 31, 62}}};
  expect_everywhere(accumulating_loop(), feeds, want);
}

// A variable inside a body: r = read "inside" (initially the body's input p), r + p is written
// back and is the body's result.
graph::output_port body_accumulation(const graph::output_port& p) {
  auto v = std::make_shared<graph::state_variable>(
      graph::state_variable{core::partial_shape_from_lengths({2}), core::element_type_f32, "inside"});
  auto read = std::make_shared<ops::variable_read_op_v6>(p, v);
  auto sum = ops::make_element_wise_add_op(read->output_port(0), p);
  auto write = std::make_shared<ops::variable_write_op_v6>(sum->output_port(0), v);
  return write->output_port(0);
}

// Two iterations of a body that accumulates y in a variable of its own; output: the last value.
std::shared_ptr<graph::model> loop_with_a_variable() {
  auto y = parameter("[2]");
  auto step = parameter("[2]");
  const graph::output_port written = body_accumulation(step->output_port(0));
  auto go_on = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                      std::vector<std::int64_t>{1});
  auto body = graph::model::construct_results_parameters(
      {graph::make_result_node(written), graph::make_result_node(go_on->output_port(0))}, {step});
  auto execute = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                        std::vector<std::int64_t>{1});
  auto op = std::make_shared<ops::loop_op>(i64_constant({2}, {}), execute->output_port(0));
  op->set_first_body(body);
  op->special_body_ports = ops::loop_special_ports{-1, 1};
  ops::body_set_invariant_input(*op, step, y->output_port(0));
  const graph::output_port last = ops::body_get_iter_value(*op, written, -1);
  return graph::model::construct_results_parameters({graph::make_result_node(last)}, {y}, "loop_variable");
}

// The variable keeps its value from one iteration to the next and from one run to the next:
// run 1 reads y = {1,2} and writes {2,4}, then reads that and writes {3,6}; run 2 goes on from
// there to {4,8} and {5,10}.
TEST(SeqKernels, AVariableInsideALoopBodyKeepsItsValue) {
  const std::vector<tensor_list> feeds = {{f32({1, 2}, {2})}, {f32({1, 2}, {2})}};
  const std::vector<values> want = {{{3, 6}}, {{5, 10}}};
  expect_everywhere(loop_with_a_variable(), feeds, want);
}

// Condition s > 0: the then body accumulates x in a variable of its own, the else body passes x.
std::shared_ptr<graph::model> conditional_with_a_variable() {
  auto s = parameter("[1]");
  auto c = positive(s->output_port(0));
  auto x = parameter("[2]");
  auto then_p = parameter("[2]");
  auto then_r = graph::make_result_node(body_accumulation(then_p->output_port(0)));
  auto else_p = parameter("[2]");
  auto else_r = graph::make_result_node(else_p->output_port(0));
  auto op = std::make_shared<ops::conditional_op>(c->output_port(0));
  op->set_body(0, graph::model::construct_results_parameters({then_r}, {then_p}));
  op->set_body(1, graph::model::construct_results_parameters({else_r}, {else_p}));
  ops::multi_body_set_input(*op, x->output_port(0), graph::parameter_list{then_p, else_p});
  const graph::output_port out = ops::multi_body_set_output(*op, graph::result_list{then_r, else_r});
  return graph::model::construct_results_parameters({graph::make_result_node(out)}, {s, x},
                                                    "conditional_variable");
}

// Then with x = {1,1}: reads x, writes {2,2}; then again: reads {2,2}, writes {3,3}; else passes
// {1,1} and leaves the variable; then with {2,2}: reads {3,3}, writes {5,5}.
TEST(SeqKernels, AVariableInsideAConditionalBodyKeepsItsValue) {
  const std::vector<tensor_list> feeds = {{choice(true), f32({1, 1}, {2})},
                                          {choice(true), f32({1, 1}, {2})},
                                          {choice(false), f32({1, 1}, {2})},
                                          {choice(true), f32({2, 2}, {2})}};
  const std::vector<values> want = {{{2, 2}}, {{3, 3}}, {{1, 1}}, {{5, 5}}};
  expect_everywhere(conditional_with_a_variable(), feeds, want);
}

// Two iterations of a body that takes the half spectrum of x [4] (a kernel-only operation);
// output: both spectra joined.
std::shared_ptr<graph::model> spectrum_loop() {
  auto x = parameter("[4]");
  auto signal = parameter("[4]");
  auto spectrum = half_spectrum(signal->output_port(0));
  auto go_on = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                      std::vector<std::int64_t>{1});
  auto body = graph::model::construct_results_parameters(
      {graph::make_result_node(spectrum), graph::make_result_node(go_on->output_port(0))}, {signal});
  auto execute = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                        std::vector<std::int64_t>{1});
  auto op = std::make_shared<ops::loop_op>(i64_constant({2}, {}), execute->output_port(0));
  op->set_first_body(body);
  op->special_body_ports = ops::loop_special_ports{-1, 1};
  ops::body_set_invariant_input(*op, signal, x->output_port(0));
  const graph::output_port joined = ops::body_get_concatenated_slices(*op, spectrum, 0);
  return graph::model::construct_results_parameters({graph::make_result_node(joined)}, {x}, "spectrum_loop");
}

TEST(SeqKernels, LoopRunsABodyOfKernels) {
  const std::vector<tensor_list> feeds = {{f32({1, 1, 1, 1}, {4})}};
  expect_everywhere(spectrum_loop(), feeds, {{{4, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0}}});
}

// x [3, 2] in slices along axis 0 (forward or backward), each slice plus y; the results joined.
std::shared_ptr<graph::model> sliced_sum(bool backward) {
  auto x = parameter("[3,2]");
  auto y = parameter("[1,2]");
  auto part = parameter("[1,2]");
  auto bias = parameter("[1,2]");
  auto sum = ops::make_element_wise_add_op(part->output_port(0), bias->output_port(0));
  auto body = graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))},
                                                         {part, bias});
  auto op = std::make_shared<ops::sliced_body_iteration_op>();
  op->set_first_body(body);
  if (backward) {
    ops::body_set_sliced_input(*op, part, x->output_port(0), -1, -1, 1, 0, 0);
  } else {
    ops::body_set_sliced_input(*op, part, x->output_port(0), 0, 1, 1, -1, 0);
  }
  ops::body_set_invariant_input(*op, bias, y->output_port(0));
  const graph::output_port joined =
      ops::body_get_concatenated_slices(*op, sum->output_port(0), 0, 1, 1, -1, 0);
  return graph::model::construct_results_parameters({graph::make_result_node(joined)}, {x, y}, "sliced");
}

// A body holding an operation that only a kernel computes (here the half spectrum).
TEST(SeqKernels, SlicedIterationRunsABodyOfKernels) {
  auto x = parameter("[2,4]");
  auto part = parameter("[1,4]");
  auto spec = ops::make_real_spectral_transform_op(part->output_port(0), i64_constant({1}, {1}));
  auto body =
      graph::model::construct_results_parameters({graph::make_result_node(spec->output_port(0))}, {part});
  auto op = std::make_shared<ops::sliced_body_iteration_op>();
  op->set_first_body(body);
  ops::body_set_sliced_input(*op, part, x->output_port(0), 0, 1, 1, -1, 0);
  const graph::output_port joined =
      ops::body_get_concatenated_slices(*op, spec->output_port(0), 0, 1, 1, -1, 0);
  auto m =
      graph::model::construct_results_parameters({graph::make_result_node(joined)}, {x}, "sliced_spectra");
  expect_everywhere(m, {{f32({1, 0, 0, 0, 1, 1, 1, 1}, {2, 4})}}, {{{1, 0, 1, 0, 1, 0, 4, 0, 0, 0, 0, 0}}});
}

TEST(SeqKernels, SlicedIterationRunsItsBodyPerSlice) {
  const std::vector<tensor_list> feeds = {{f32({1, 2, 3, 4, 5, 6}, {3, 2}), f32({10, 100}, {1, 2})}};
  expect_everywhere(sliced_sum(false), feeds, {{{11, 102, 13, 104, 15, 106}}});
  // Walked from the last slice, joined in iteration order.
  expect_everywhere(sliced_sum(true), feeds, {{{15, 106, 13, 104, 11, 102}}});
}

// ---- shapes known only when a run starts ----

// A long short-term memory sweep over X [?, ?, 1] with zero weights and biases: every gate is
// 1/2 and the candidate 0, so each step halves the cell state and the hidden state is
// tanh(c) / 2. Lengths [2, 1] over two steps; the initial cell state is 1.
TEST(SeqKernels, RecurrentSequenceTakesShapesFromItsTensors) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[?,?,1]"));
  auto h0 = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[?,1,1]"));
  auto c0 = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[?,1,1]"));
  auto lengths = graph::make_graph_input_node(core::element_type_i64, core::partial_shape_from_text("[?]"));
  auto zeros = [](core::static_shape shape) {
    std::uint64_t n = 1;
    for (auto d : shape) n *= d;
    return std::make_shared<graph::constant_node>(core::element_type_f32, shape,
                                                  std::vector<std::int64_t>(n, 0))
        ->output_port(0);
  };
  auto op = std::make_shared<ops::four_gate_sequence_op>(
      graph::output_port_list{x->output_port(0), h0->output_port(0), c0->output_port(0),
                              lengths->output_port(0), zeros({1, 4, 1}), zeros({1, 4, 1}), zeros({1, 4})},
      1, ops::sweep_direction::forward, std::vector<float>{}, std::vector<float>{},
      std::vector<std::string>{"sigmoid", "tanh", "tanh"}, 0.0f);
  auto m = graph::model::construct_results_parameters(
      {graph::make_result_node(op->output_port(0)), graph::make_result_node(op->output_port(1)),
       graph::make_result_node(op->output_port(2))},
      {x, h0, c0, lengths}, "dynamic_lstm");
  auto plan = execution_plan::build(m);
  plan_workspace workspace(*plan);
  core::tensor_handle lens =
      core::tensor_handle_allocate(core::element_type_i64, {2}, core::make_default_allocator());
  static_cast<std::int64_t*>(core::tensor_handle_data(lens))[0] = 2;
  static_cast<std::int64_t*>(core::tensor_handle_data(lens))[1] = 1;
  tensor_list outputs(3);
  plan->run(workspace, {f32({3, -1, 2, 5}, {2, 2, 1}), f32({0, 0}, {2, 1, 1}), f32({1, 1}, {2, 1, 1}), lens},
            outputs);
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{2, 1, 2, 1}));
  EXPECT_EQ(core::tensor_handle_shape(outputs[1]), (core::static_shape{2, 1, 1}));
  const float half = 0.5f * std::tanh(0.5f), quarter = 0.5f * std::tanh(0.25f);
  const std::vector<float> y = floats_of(outputs[0]), h = floats_of(outputs[1]), c = floats_of(outputs[2]);
  const std::vector<float> want_y = {half, quarter, half, 0.0f}, want_h = {quarter, half},
                           want_c = {0.25f, 0.5f};
  ASSERT_EQ(y.size(), want_y.size());
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], want_y[i], 1e-6f) << i;
  ASSERT_EQ(h.size(), want_h.size());
  for (std::size_t i = 0; i < h.size(); ++i) EXPECT_NEAR(h[i], want_h[i], 1e-6f) << i;
  ASSERT_EQ(c.size(), want_c.size());
  for (std::size_t i = 0; i < c.size(); ++i) EXPECT_NEAR(c[i], want_c[i], 1e-6f) << i;
}

// The half spectrum of x [?]: lengths 4 and 6 in one plan.
TEST(SeqKernels, SpectrumTakesShapesFromItsTensors) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[?]"));
  auto m = graph::model::construct_results_parameters(
      {graph::make_result_node(half_spectrum(x->output_port(0)))}, {x}, "dynamic_rdft");
  expect_on({every_target[0]}, m, {{f32({1, 1, 1, 1}, {4})}, {f32({1, 0, 0, 0, 0, 0}, {6})}},
            {{{4, 0, 0, 0, 0, 0}}, {{1, 0, 1, 0, 1, 0, 1, 0}}});
}

// ---- strings ----

// Strings [2, 2] split into byte ranges (outputs 0 to 2), and the ranges joined back (output 3).
std::shared_ptr<graph::model> string_round_trip() {
  auto text = graph::make_graph_input_node(core::element_type_string, core::partial_shape_from_text("[2,2]"));
  auto split = ops::make_string_tensor_split_op(text->output_port(0));
  auto join = ops::make_byte_ranges_to_strings_op(split->output_port(0), split->output_port(1),
                                                  split->output_port(2));
  return graph::model::construct_results_parameters(
      {graph::make_result_node(split->output_port(0)), graph::make_result_node(split->output_port(1)),
       graph::make_result_node(split->output_port(2)), graph::make_result_node(join->output_port(0))},
      {text}, "strings");
}

core::tensor_handle strings_of(const std::vector<std::string>& texts, core::static_shape shape) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_string, shape, core::make_default_allocator());
  auto* to = static_cast<std::string*>(core::tensor_handle_data(t, core::element_type_string));
  for (std::size_t i = 0; i < texts.size(); ++i) to[i] = texts[i];
  return t;
}

template <typename T>
std::vector<T> elements_of(const core::tensor_handle& t) {
  const T* p = static_cast<const T*>(core::tensor_handle_data(t));
  return std::vector<T>(p, p + core::tensor_handle_element_count(t));
}

TEST(SeqKernels, StringsSplitIntoByteRangesAndBack) {
  const std::vector<std::string> texts = {"ab", "", "xyz", "\xc3\xa9!"};
  auto plan = execution_plan::build(string_round_trip());
  plan_workspace workspace(*plan);
  for (int run = 0; run < 2; ++run) {
    tensor_list outputs(4);
    plan->run(workspace, {strings_of(texts, {2, 2})}, outputs);
    EXPECT_EQ(elements_of<std::int32_t>(outputs[0]), (std::vector<std::int32_t>{0, 2, 2, 5}));
    EXPECT_EQ(elements_of<std::int32_t>(outputs[1]), (std::vector<std::int32_t>{2, 2, 5, 8}));
    EXPECT_EQ(core::tensor_handle_shape(outputs[1]), (core::static_shape{2, 2}));
    const std::vector<std::uint8_t> bytes = elements_of<std::uint8_t>(outputs[2]);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abxyz\xc3\xa9!");
    EXPECT_EQ(core::tensor_handle_shape(outputs[3]), (core::static_shape{2, 2}));
    EXPECT_EQ(elements_of<std::string>(outputs[3]), texts);
  }
}

// The round trip on a device, one request run twice.
void expect_string_round_trip_on(const std::string& device) {
  SCOPED_TRACE(device);
  const std::vector<std::string> texts = {"ab", "", "xyz", "\xc3\xa9!"};
  const dispatcher::core_handle core = dispatcher::core_create("");
  const auto compiled = dispatcher::core_compile_model(core, string_round_trip(), device, {});
  const auto request = dispatcher::compiled_model_handle_create_request(compiled);
  for (int run = 0; run < 2; ++run) {
    dispatcher::infer_request_set_input_tensor(request, 0, strings_of(texts, {2, 2}));
    dispatcher::infer_request_run(request);
    ASSERT_TRUE(dispatcher::infer_request_wait_for(request, 30000));
    EXPECT_EQ(elements_of<std::int32_t>(dispatcher::infer_request_get_output_tensor(request, 0)),
              (std::vector<std::int32_t>{0, 2, 2, 5}));
    EXPECT_EQ(elements_of<std::int32_t>(dispatcher::infer_request_get_output_tensor(request, 1)),
              (std::vector<std::int32_t>{2, 2, 5, 8}));
    const std::vector<std::uint8_t> bytes =
        elements_of<std::uint8_t>(dispatcher::infer_request_get_output_tensor(request, 2));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abxyz\xc3\xa9!");
    EXPECT_EQ(elements_of<std::string>(dispatcher::infer_request_get_output_tensor(request, 3)), texts);
  }
}

// The second device keeps string values as strings: inputs, outputs and the values between
// operations are copied element by element, never as bytes of device memory.
TEST(SeqKernels, StringsRoundTripOnTheSecondDevice) { expect_string_round_trip_on("GFX"); }

// A string constant [3] split into byte ranges (outputs 0 to 2), and, when `joined`, the ranges
// joined back into strings (output 3).
std::shared_ptr<graph::model> string_constant_split(bool joined) {
  const std::vector<std::string> texts = {"hi", "", "\xc3\xa9t\xc3\xa9"};
  auto words =
      std::make_shared<graph::constant_node>(core::element_type_string, core::static_shape{3}, texts.data());
  auto split = ops::make_string_tensor_split_op(words->output_port(0));
  graph::result_list results = {graph::make_result_node(split->output_port(0)),
                                graph::make_result_node(split->output_port(1)),
                                graph::make_result_node(split->output_port(2))};
  if (joined) {
    auto join = ops::make_byte_ranges_to_strings_op(split->output_port(0), split->output_port(1),
                                                    split->output_port(2));
    results.push_back(graph::make_result_node(join->output_port(0)));
  }
  return graph::model::construct_results_parameters(results, {},
                                                    joined ? "string_constant_joined" : "string_constant");
}

// "hi" is bytes 0 to 2, "" is empty at 2, "\xc3\xa9t\xc3\xa9" (5 bytes) is 2 to 7.
void expect_string_constant_split(const dispatcher::infer_request_handle& request) {
  EXPECT_EQ(elements_of<std::int32_t>(dispatcher::infer_request_get_output_tensor(request, 0)),
            (std::vector<std::int32_t>{0, 2, 2}));
  EXPECT_EQ(elements_of<std::int32_t>(dispatcher::infer_request_get_output_tensor(request, 1)),
            (std::vector<std::int32_t>{2, 2, 7}));
  const std::vector<std::uint8_t> bytes =
      elements_of<std::uint8_t>(dispatcher::infer_request_get_output_tensor(request, 2));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hi\xc3\xa9t\xc3\xa9");
}

// The first device's requests take no string tensors, but strings that stay inside the model
// (a string constant whose byte ranges leave it) run there.
TEST(SeqKernels, StringsInsideTheModelOnTheFirstDevice) {
  const dispatcher::core_handle core = dispatcher::core_create("");
  const auto compiled = dispatcher::core_compile_model(core, string_constant_split(false), "ACC", {});
  const auto request = dispatcher::compiled_model_handle_create_request(compiled);
  for (int run = 0; run < 2; ++run) {
    dispatcher::infer_request_run(request);
    ASSERT_TRUE(dispatcher::infer_request_wait_for(request, 30000));
    expect_string_constant_split(request);
  }
}

// The compile error of a string port names the port and its element type.
void expect_refused_on_the_first_device(const std::shared_ptr<graph::model>& model, const std::string& port) {
  const dispatcher::core_handle core = dispatcher::core_create("");
  try {
    dispatcher::core_compile_model(core, model, "ACC", {});
    ADD_FAILURE() << "a model with a string " << port << " compiled";
  } catch (const std::exception& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(port), std::string::npos) << message;
    EXPECT_NE(message.find("string"), std::string::npos) << message;
  }
}

TEST(SeqKernels, StringInputsAreRefusedOnTheFirstDevice) {
  auto text = graph::make_graph_input_node(core::element_type_string, core::partial_shape_from_text("[2]"));
  text->set_given_name("texts_in");
  auto split = ops::make_string_tensor_split_op(text->output_port(0));
  auto m = graph::model::construct_results_parameters({graph::make_result_node(split->output_port(1))},
                                                      {text}, "string_input");
  expect_refused_on_the_first_device(m, "texts_in");
}

TEST(SeqKernels, StringOutputsAreRefusedOnTheFirstDevice) {
  auto m = string_constant_split(true);
  m->results()[3]->input_source_node(0)->set_given_name("joined_texts");
  expect_refused_on_the_first_device(m, "joined_texts");
  // The round trip has a string input and a string output.
  auto round_trip = string_round_trip();
  round_trip->parameters()[0]->set_given_name("round_trip_texts");
  expect_refused_on_the_first_device(round_trip, "round_trip_texts");
}

TEST(SeqKernels, StringConstantsOnTheSecondDevice) {
  const dispatcher::core_handle core = dispatcher::core_create("");
  const auto compiled = dispatcher::core_compile_model(core, string_constant_split(true), "GFX", {});
  const auto request = dispatcher::compiled_model_handle_create_request(compiled);
  for (int run = 0; run < 2; ++run) {
    dispatcher::infer_request_run(request);
    ASSERT_TRUE(dispatcher::infer_request_wait_for(request, 30000));
    expect_string_constant_split(request);
    EXPECT_EQ(elements_of<std::string>(dispatcher::infer_request_get_output_tensor(request, 3)),
              (std::vector<std::string>{"hi", "", "\xc3\xa9t\xc3\xa9"}));
  }
}

// ---- bodies: refusals, workspaces, threads ----

// An operation that no kernel runs and that has no host evaluation: one output like input 0.
class unrunnable_op final : public graph::node_base {
 public:
  explicit unrunnable_op(const graph::output_port& x) : node_base({x}, 1) { run_validation(); }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("unrunnable", "test1", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override { set_output_type(0, input_element_type(0), input_partial_shape(0)); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<unrunnable_op>(inputs.at(0));
  }
};

// Two iterations of a body that passes its input through the unrunnable operation.
std::shared_ptr<graph::model> loop_over_unrunnable() {
  auto x = parameter("[2]");
  auto p = parameter("[2]");
  auto inner = std::make_shared<unrunnable_op>(p->output_port(0));
  inner->set_given_name("inner_odd");
  auto go_on = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                      std::vector<std::int64_t>{1});
  auto body = graph::model::construct_results_parameters(
      {graph::make_result_node(inner->output_port(0)), graph::make_result_node(go_on->output_port(0))}, {p});
  auto op = std::make_shared<ops::loop_op>(i64_constant({2}, {}), go_on->output_port(0));
  op->set_given_name("outer_loop");
  op->set_first_body(body);
  op->special_body_ports = ops::loop_special_ports{-1, 1};
  ops::body_set_invariant_input(*op, p, x->output_port(0));
  const graph::output_port last = ops::body_get_iter_value(*op, inner->output_port(0), -1);
  return graph::model::construct_results_parameters({graph::make_result_node(last)}, {x}, "loop_unrunnable");
}

// Condition s > 0: the else body holds the unrunnable operation.
std::shared_ptr<graph::model> conditional_over_unrunnable() {
  auto s = parameter("[1]");
  auto c = positive(s->output_port(0));
  auto x = parameter("[2]");
  auto then_p = parameter("[2]");
  auto then_r = graph::make_result_node(then_p->output_port(0));
  auto else_p = parameter("[2]");
  auto inner = std::make_shared<unrunnable_op>(else_p->output_port(0));
  inner->set_given_name("inner_odd");
  auto else_r = graph::make_result_node(inner->output_port(0));
  auto op = std::make_shared<ops::conditional_op>(c->output_port(0));
  op->set_given_name("outer_if");
  op->set_body(0, graph::model::construct_results_parameters({then_r}, {then_p}));
  op->set_body(1, graph::model::construct_results_parameters({else_r}, {else_p}));
  ops::multi_body_set_input(*op, x->output_port(0), graph::parameter_list{then_p, else_p});
  const graph::output_port out = ops::multi_body_set_output(*op, graph::result_list{then_r, else_r});
  return graph::model::construct_results_parameters({graph::make_result_node(out)}, {s, x},
                                                    "conditional_unrunnable");
}

std::string build_error(const std::shared_ptr<graph::model>& model) {
  try {
    execution_plan::build(model);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "the plan was built";
}

// The refusal of a body-owning operation gives the body's refusal: the inner operation by name,
// type and version.
TEST(SeqKernels, ABodyThatCannotBePlannedNamesItsOperation) {
  const struct {
    std::shared_ptr<graph::model> model;
    const char* want;
  } cases[] = {
      {loop_over_unrunnable(),
       "The host device cannot run the operation outer_loop (loop, opset5): the body: The host device cannot "
       "run the operation inner_odd (unrunnable, test1)"},
      {conditional_over_unrunnable(),
       "The host device cannot run the operation outer_if (if, opset8): the else body: The host device "
       "cannot "
       "run the operation inner_odd (unrunnable, test1)"},
  };
  for (const auto& c : cases) {
    const std::string text = build_error(c.model);
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
  }
}

// Counts the runs of the plan's workspace that holds it: each run adds one to a count that the
// run's evaluation context keeps, and gives the count as one f32 (its input only sets the type).
class workspace_run_counter final : public graph::node_base {
 public:
  explicit workspace_run_counter(const graph::output_port& x) : node_base({x}, 1) { run_validation(); }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("workspace_run_counter", "test1",
                                               &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    set_output_type(0, core::element_type_f32, core::partial_shape_from_lengths({1}));
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<workspace_run_counter>(inputs.at(0));
  }
};

class workspace_run_counter_kernel final : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list&, const kernel_context& context) const override {
    core::property_map& evaluation = *context.evaluation;
    const char* key = "test_workspace_runs";
    const std::int64_t runs = evaluation.count(key) != 0 ? evaluation.at(key).as<std::int64_t>() + 1 : 1;
    evaluation[key] = core::make_any_value(runs);
    *static_cast<float*>(core::tensor_handle_data(output_shaped(outputs, 0, {1}))) = static_cast<float>(runs);
  }
};

// Three iterations whose body counts the runs of its workspace; output: the three counts joined.
std::shared_ptr<graph::model> loop_counting_workspace_runs() {
  auto x = parameter("[1]");
  auto p = parameter("[1]");
  auto counter = std::make_shared<workspace_run_counter>(p->output_port(0));
  auto go_on = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                      std::vector<std::int64_t>{1});
  auto body = graph::model::construct_results_parameters(
      {graph::make_result_node(counter->output_port(0)), graph::make_result_node(go_on->output_port(0))},
      {p});
  auto op = std::make_shared<ops::loop_op>(i64_constant({3}, {}), go_on->output_port(0));
  op->set_first_body(body);
  op->special_body_ports = ops::loop_special_ports{-1, 1};
  ops::body_set_invariant_input(*op, p, x->output_port(0));
  const graph::output_port joined = ops::body_get_concatenated_slices(*op, counter->output_port(0), 0);
  return graph::model::construct_results_parameters({graph::make_result_node(joined)}, {x}, "loop_counter");
}

// Every iteration of one run of the loop runs its body in the same workspace (the counts go 1, 2,
// 3), and the next run of the loop starts with a workspace of its own.
TEST(SeqKernels, ALoopRunKeepsOneBodyWorkspaceForItsIterations) {
  register_kernel("workspace_run_counter", "test1", [](const graph::node_base&) -> kernel_ptr {
    return std::make_unique<workspace_run_counter_kernel>();
  });
  expect_on({every_target[0]}, loop_counting_workspace_runs(), {{f32({0}, {1})}, {f32({0}, {1})}},
            {{{1, 2, 3}}, {{1, 2, 3}}});
}

// Three iterations of acc <- concat(acc, acc + 1) from acc = x [1]: the carried value doubles in
// length each iteration ([1], [2], [4] in, [8] out), so the body's parameter takes another shape
// every iteration. Output: the last value, reshaped to its length [8] (the first device sizes
// its outputs when it compiles).
std::shared_ptr<graph::model> growing_loop() {
  auto x = parameter("[1]");
  auto acc = parameter("[1]");
  auto one = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                    std::vector<std::int64_t>{1});
  auto plus_one = ops::make_element_wise_add_op(acc->output_port(0), one->output_port(0));
  auto next = ops::make_concatenation_op({acc->output_port(0), plus_one->output_port(0)}, 0);
  auto go_on = std::make_shared<graph::constant_node>(core::element_type_boolean, core::static_shape{},
                                                      std::vector<std::int64_t>{1});
  auto body = graph::model::construct_results_parameters(
      {graph::make_result_node(next->output_port(0)), graph::make_result_node(go_on->output_port(0))}, {acc});
  auto op = std::make_shared<ops::loop_op>(i64_constant({3}, {}), go_on->output_port(0));
  op->set_first_body(body);
  op->special_body_ports = ops::loop_special_ports{-1, 1};
  ops::body_set_merged_input(*op, acc, x->output_port(0), next->output_port(0));
  const graph::output_port last = ops::body_get_iter_value(*op, next->output_port(0), -1);
  auto sized = ops::make_shape_reinterpret_op(last, i64_constant({8}, {1}), false);
  return graph::model::construct_results_parameters({graph::make_result_node(sized->output_port(0))}, {x},
                                                    "growing_loop");
}

std::vector<float> grown(float start) {
  std::vector<float> v = {start};
  for (int k = 0; k < 3; ++k) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) v.push_back(v[i] + 1);
  }
  return v;
}

// Runs `run_once(thread, start)` on two threads at once, each many times with inputs of its own,
// and checks every output.
void expect_growing_loop_on_two_threads(
    const std::function<std::vector<float>(int thread, float start)>& run_once) {
  constexpr int runs = 20;
  std::vector<int> wrong(2, 0);
  std::vector<std::string> errors(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int r = 0; r < runs; ++r) {
          const float start = static_cast<float>(100 * t + r);
          if (run_once(t, start) != grown(start)) ++wrong[t];
        }
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(2, 0));
  EXPECT_EQ(errors, std::vector<std::string>(2));
}

// One plan run by two threads, each with a workspace of its own, and two requests of one compiled
// model on two threads: the loop's host evaluation must leave the shared body as it is.
TEST(SeqKernels, RequestsOfAGrowingLoopRunOnTwoThreads) {
  {
    SCOPED_TRACE("plan");
    const auto plan = execution_plan::build(growing_loop());
    plan_workspace workspaces[2] = {plan_workspace(*plan), plan_workspace(*plan)};
    expect_growing_loop_on_two_threads([&](int t, float start) {
      tensor_list outputs(1);
      plan->run(workspaces[t], {f32({start}, {1})}, outputs);
      return floats_of(outputs[0]);
    });
  }
  for (const char* device : {"ACC", "GFX"}) {
    SCOPED_TRACE(device);
    const dispatcher::core_handle core = dispatcher::core_create("");
    dispatcher::compiled_model_handle compiled;
    try {
      compiled = dispatcher::core_compile_model(core, growing_loop(), device, {});
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const dispatcher::infer_request_handle requests[2] = {
        dispatcher::compiled_model_handle_create_request(compiled),
        dispatcher::compiled_model_handle_create_request(compiled)};
    expect_growing_loop_on_two_threads([&](int t, float start) {
      dispatcher::infer_request_set_input_tensor(requests[t], 0, f32({start}, {1}));
      dispatcher::infer_request_run(requests[t]);
      EXPECT_TRUE(dispatcher::infer_request_wait_for(requests[t], 30000));
      return floats_of(dispatcher::infer_request_get_output_tensor(requests[t], 0));
    });
  }
}

// The loop's own host evaluation, node by node: the body's parameter takes every iteration's
// shape on a copy of the run's own, and the operation's body keeps the shape it was validated with.
TEST(SeqKernels, HostEvaluationOfAGrowingLoopLeavesTheBodyAsValidated) {
  const std::shared_ptr<graph::model> model = growing_loop();
  const auto* loop = dynamic_cast<const ops::loop_op*>(
      model->results().at(0)->input_source_node_ptr(0)->input_source_node_ptr(0));
  ASSERT_NE(loop, nullptr);
  const core::partial_shape validated = loop->body(0)->parameters().at(0)->output_partial_shape(0);
  for (float start : {1.0f, 5.0f}) {
    tensor_list outputs(1);
    core::property_map context;
    graph::model_evaluate(*model, outputs, {f32({start}, {1})}, context);
    EXPECT_EQ(floats_of(outputs[0]), grown(start));
    EXPECT_EQ(loop->body(0)->parameters().at(0)->output_partial_shape(0), validated);
  }
}

}  // namespace
}  // namespace inferium::compute
