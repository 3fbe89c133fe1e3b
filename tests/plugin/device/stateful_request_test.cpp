// Models with variables on "ACC": every inference request keeps the values of its own variables,
// however the requests of one compiled model interleave; a reset or a set state of one request
// leaves the others alone, a reset is a signal of its own (a value of zeros is not one), and one
// request's history equals host evaluation's and "GFX"'s.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_attribute_values.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/state_variable.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/state/variable_ops.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::testing {
namespace {

using floats = std::vector<float>;

core::tensor_handle f32(const floats& data) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_f32, {data.size()}, core::make_default_allocator());
  std::memcpy(core::tensor_handle_data(t), data.data(), data.size() * sizeof(float));
  return t;
}

floats floats_of(const core::tensor_handle& t) {
  const float* p = static_cast<const float*>(core::tensor_handle_data(t));
  return floats(p, p + core::tensor_handle_element_count(t));
}

// x [2] -> r = read "acc" (zero until written); acc = r + x is written back. Outputs: r, r + x.
// With `initial_from_input`, the reader starts from x instead of zero.
std::shared_ptr<graph::model> accumulator(bool initial_from_input = false) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({2}));
  x->set_given_name("x");
  auto v = std::make_shared<graph::state_variable>(
      graph::state_variable{core::partial_shape_from_lengths({2}), core::element_type_f32, "acc"});
  graph::node_ptr read = initial_from_input ? std::make_shared<ops::variable_read_op_v6>(x->output_port(0), v)
                                            : std::make_shared<ops::variable_read_op_v6>(v);
  read->set_given_name("read");
  auto sum = ops::make_element_wise_add_op(read->output_port(0), x->output_port(0));
  sum->set_given_name("sum");
  auto write = std::make_shared<ops::variable_write_op_v6>(sum->output_port(0), v);
  write->set_given_name("write");
  return graph::model::construct_results_parameters(
      {graph::make_result_node(read->output_port(0)), graph::make_result_node(write->output_port(0))}, {x},
      "accumulator");
}

struct run_outputs {
  floats read;
  floats written;
  bool operator==(const run_outputs&) const = default;
};

std::ostream& operator<<(std::ostream& out, const run_outputs& r) {
  out << "read {";
  for (float f : r.read) out << f << " ";
  out << "} written {";
  for (float f : r.written) out << f << " ";
  return out << "}";
}

run_outputs run_once(const dispatcher::infer_request_handle& request, const floats& x) {
  dispatcher::infer_request_set_input_tensor(request, 0, f32(x));
  dispatcher::infer_request_run(request);
  return {floats_of(dispatcher::infer_request_get_output_tensor(request, 0)),
          floats_of(dispatcher::infer_request_get_output_tensor(request, 1))};
}

std::vector<dispatcher::request_state_handle> states_of(const dispatcher::infer_request_handle& request) {
  return request.implementation()->query_state();
}

class StatefulRequests : public host_runtime_test {
 protected:
  void SetUp() override {
    host_runtime_test::SetUp();
    core_ = dispatcher::core_create("");
  }
  dispatcher::compiled_model_handle compile(const std::string& device, bool initial_from_input = false) {
    return dispatcher::core_compile_model(core_, accumulator(initial_from_input), device, {});
  }
  dispatcher::core_handle core_;
};

// Request a: x = {1,2}, {3,4}, {5,6}; request b: x = {10,20}, {30,40}; run as a1 b1 a2 b2 a3.
TEST_F(StatefulRequests, InterleavedRequestsFollowTheirOwnHistories) {
  const auto compiled = compile("ACC");
  const auto a = dispatcher::compiled_model_handle_create_request(compiled);
  const auto b = dispatcher::compiled_model_handle_create_request(compiled);
  EXPECT_EQ(run_once(a, {1, 2}), (run_outputs{{0, 0}, {1, 2}}));
  EXPECT_EQ(run_once(b, {10, 20}), (run_outputs{{0, 0}, {10, 20}}));
  EXPECT_EQ(run_once(a, {3, 4}), (run_outputs{{1, 2}, {4, 6}}));
  EXPECT_EQ(run_once(b, {30, 40}), (run_outputs{{10, 20}, {40, 60}}));
  EXPECT_EQ(run_once(a, {5, 6}), (run_outputs{{4, 6}, {9, 12}}));
}

TEST_F(StatefulRequests, EachRequestListsItsVariableWithItsOwnValue) {
  const auto compiled = compile("ACC");
  const auto a = dispatcher::compiled_model_handle_create_request(compiled);
  const auto b = dispatcher::compiled_model_handle_create_request(compiled);
  // The model's ports are its input and two results; the state arguments are not among them.
  EXPECT_EQ(dispatcher::compiled_model_handle_inputs(compiled).size(), 1u);
  EXPECT_EQ(dispatcher::compiled_model_handle_outputs(compiled).size(), 2u);
  run_once(a, {1, 2});
  run_once(a, {3, 4});
  run_once(b, {10, 20});
  const auto sa = states_of(a);
  const auto sb = states_of(b);
  ASSERT_EQ(sa.size(), 1u);
  ASSERT_EQ(sb.size(), 1u);
  EXPECT_EQ(sa[0]->name(), "acc");
  EXPECT_EQ(floats_of(sa[0]->state()), (floats{4, 6}));
  EXPECT_EQ(floats_of(sb[0]->state()), (floats{10, 20}));
}

TEST_F(StatefulRequests, ResettingOneRequestLeavesTheOtherAlone) {
  const auto compiled = compile("ACC");
  const auto a = dispatcher::compiled_model_handle_create_request(compiled);
  const auto b = dispatcher::compiled_model_handle_create_request(compiled);
  run_once(a, {1, 2});
  run_once(a, {3, 4});  // acc of a: {4, 6}
  run_once(b, {10, 20});
  run_once(b, {30, 40});  // acc of b: {40, 60}
  states_of(a)[0]->reset();
  EXPECT_EQ(floats_of(states_of(a)[0]->state()), (floats{0, 0}));
  EXPECT_EQ(run_once(a, {1, 1}), (run_outputs{{0, 0}, {1, 1}}));
  EXPECT_EQ(run_once(b, {1, 1}), (run_outputs{{40, 60}, {41, 61}}));
}

TEST_F(StatefulRequests, ASetStateIsWhatTheNextRunReads) {
  const auto compiled = compile("ACC");
  const auto a = dispatcher::compiled_model_handle_create_request(compiled);
  const auto b = dispatcher::compiled_model_handle_create_request(compiled);
  run_once(a, {1, 2});
  run_once(b, {5, 5});
  states_of(a)[0]->set_state(f32({7, 8}));
  EXPECT_EQ(run_once(a, {1, 1}), (run_outputs{{7, 8}, {8, 9}}));
  EXPECT_EQ(run_once(b, {1, 1}), (run_outputs{{5, 5}, {6, 6}}));
}

TEST_F(StatefulRequests, ASetStateOfAnotherSizeIsRefusedAndChangesNothing) {
  const auto compiled = compile("ACC");
  const auto a = dispatcher::compiled_model_handle_create_request(compiled);
  run_once(a, {1, 2});
  EXPECT_THROW(states_of(a)[0]->set_state(f32({1, 2, 3})), core::general_error);
  EXPECT_EQ(floats_of(states_of(a)[0]->state()), (floats{1, 2}));
}

// A request made after others ran starts from zero, not from what the earlier ones left.
TEST_F(StatefulRequests, ANewRequestStartsFromZero) {
  const auto compiled = compile("ACC");
  const auto a = dispatcher::compiled_model_handle_create_request(compiled);
  run_once(a, {1, 2});
  run_once(a, {3, 4});
  const auto c = dispatcher::compiled_model_handle_create_request(compiled);
  EXPECT_EQ(run_once(c, {1, 1}), (run_outputs{{0, 0}, {1, 1}}));
}

// A reader with an initial value reads it in a request's first run and again after a reset.
TEST_F(StatefulRequests, AResetReaderStartsFromItsInitialValue) {
  const auto compiled = compile("ACC", true);
  const auto a = dispatcher::compiled_model_handle_create_request(compiled);
  const auto b = dispatcher::compiled_model_handle_create_request(compiled);
  EXPECT_EQ(run_once(a, {1, 2}), (run_outputs{{1, 2}, {2, 4}}));
  EXPECT_EQ(run_once(b, {3, 3}), (run_outputs{{3, 3}, {6, 6}}));
  EXPECT_EQ(run_once(a, {1, 1}), (run_outputs{{2, 4}, {3, 5}}));
  states_of(a)[0]->reset();
  EXPECT_EQ(run_once(a, {5, 5}), (run_outputs{{5, 5}, {10, 10}}));
  EXPECT_EQ(run_once(b, {1, 1}), (run_outputs{{6, 6}, {7, 7}}));
}

// An exported model imports with its variables: the imported model's ports leave them out, and
// its requests keep their own values as the compiled model's do.
TEST_F(StatefulRequests, AnImportedModelKeepsStatesPerRequest) {
  const auto compiled = compile("ACC");
  std::stringstream blob;
  compiled.implementation()->export_model(blob);
  const auto imported = dispatcher::core_import_model(core_, blob, "ACC", {});
  EXPECT_EQ(dispatcher::compiled_model_handle_inputs(imported).size(), 1u);
  EXPECT_EQ(dispatcher::compiled_model_handle_outputs(imported).size(), 2u);
  const auto a = dispatcher::compiled_model_handle_create_request(imported);
  const auto b = dispatcher::compiled_model_handle_create_request(imported);
  EXPECT_EQ(run_once(a, {1, 2}), (run_outputs{{0, 0}, {1, 2}}));
  EXPECT_EQ(run_once(b, {4, 4}), (run_outputs{{0, 0}, {4, 4}}));
  EXPECT_EQ(run_once(a, {1, 2}), (run_outputs{{1, 2}, {2, 4}}));
  ASSERT_EQ(states_of(b).size(), 1u);
  EXPECT_EQ(floats_of(states_of(b)[0]->state()), (floats{4, 4}));
}

// r = read "five", whose reader starts from the constant {5}; r * 0 + x (that is x, computed
// after the read) is written back. Outputs: the value read, the value written.
std::shared_ptr<graph::model> overwritten_five() {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({1}));
  auto five = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                     std::vector<std::int64_t>{5});
  auto zero = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1},
                                                     std::vector<std::int64_t>{0});
  auto v = std::make_shared<graph::state_variable>(
      graph::state_variable{core::partial_shape_from_lengths({1}), core::element_type_f32, "five"});
  auto read = std::make_shared<ops::variable_read_op_v6>(five->output_port(0), v);
  auto none = ops::make_multiply_op(read->output_port(0), zero->output_port(0));
  auto value = ops::make_element_wise_add_op(none->output_port(0), x->output_port(0));
  auto write = std::make_shared<ops::variable_write_op_v6>(value->output_port(0), v);
  return graph::model::construct_results_parameters(
      {graph::make_result_node(read->output_port(0)), graph::make_result_node(write->output_port(0))}, {x},
      "overwritten_five");
}

// A value of all zeros is a value like any other: only a reset brings the initial value back.
TEST_F(StatefulRequests, AWrittenZeroIsReadAsZeroAndAResetBringsTheInitialValueBack) {
  const auto compiled = dispatcher::core_compile_model(core_, overwritten_five(), "ACC", {});
  const auto a = dispatcher::compiled_model_handle_create_request(compiled);
  EXPECT_EQ(run_once(a, {0}), (run_outputs{{5}, {0}}));
  EXPECT_EQ(run_once(a, {7}), (run_outputs{{0}, {7}}));
  EXPECT_EQ(run_once(a, {0}), (run_outputs{{7}, {0}}));
  EXPECT_EQ(run_once(a, {1}), (run_outputs{{0}, {1}}));
  states_of(a)[0]->reset();
  EXPECT_EQ(run_once(a, {0}), (run_outputs{{5}, {0}}));
  EXPECT_EQ(run_once(a, {2}), (run_outputs{{0}, {2}}));
  // A state set to zeros after a reset is that value, not a reset.
  states_of(a)[0]->reset();
  states_of(a)[0]->set_state(f32({0}));
  EXPECT_EQ(run_once(a, {3}), (run_outputs{{0}, {3}}));
  // A new request starts reset, and so does one whose first run is after another's.
  const auto b = dispatcher::compiled_model_handle_create_request(compiled);
  EXPECT_EQ(run_once(b, {0}), (run_outputs{{5}, {0}}));
  EXPECT_EQ(run_once(b, {4}), (run_outputs{{0}, {4}}));
}

// Two resets before a run are one: the run after them reads the initial value and clears it.
TEST_F(StatefulRequests, TwoResetsInARowAreOne) {
  const auto compiled = dispatcher::core_compile_model(core_, overwritten_five(), "ACC", {});
  const auto a = dispatcher::compiled_model_handle_create_request(compiled);
  run_once(a, {0});
  states_of(a)[0]->reset();
  states_of(a)[0]->reset();
  EXPECT_EQ(run_once(a, {0}), (run_outputs{{5}, {0}}));
  EXPECT_EQ(run_once(a, {6}), (run_outputs{{0}, {6}}));
}

// x [2] -> r = read "open" (initially x), declared of shape [?]; r + x is written back. Outputs:
// r + x and the value written, both [2].
std::shared_ptr<graph::model> open_accumulator() {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({2}));
  auto v = std::make_shared<graph::state_variable>(
      graph::state_variable{core::partial_shape_from_text("[?]"), core::element_type_f32, "open"});
  auto read = std::make_shared<ops::variable_read_op_v6>(x->output_port(0), v);
  auto sum = ops::make_element_wise_add_op(read->output_port(0), x->output_port(0));
  auto write = std::make_shared<ops::variable_write_op_v6>(sum->output_port(0), v);
  return graph::model::construct_results_parameters(
      {graph::make_result_node(sum->output_port(0)), graph::make_result_node(write->output_port(0))}, {x},
      "open_accumulator");
}

// A variable without a static shape has no state arguments: its value is kept by the compiled
// graph and shared by its requests, and no request lists it among its states.
TEST_F(StatefulRequests, AVariableWithoutAStaticShapeKeepsItsValueInTheGraph) {
  const auto compiled = dispatcher::core_compile_model(core_, open_accumulator(), "ACC", {});
  const auto a = dispatcher::compiled_model_handle_create_request(compiled);
  const auto b = dispatcher::compiled_model_handle_create_request(compiled);
  EXPECT_TRUE(states_of(a).empty());
  EXPECT_EQ(run_once(a, {1, 2}), (run_outputs{{2, 4}, {2, 4}}));
  EXPECT_EQ(run_once(a, {1, 1}), (run_outputs{{3, 5}, {3, 5}}));
  EXPECT_EQ(run_once(b, {0, 1}), (run_outputs{{3, 6}, {3, 6}}));
  EXPECT_EQ(run_once(a, {1, 0}), (run_outputs{{4, 6}, {4, 6}}));
}

// Runs of requests on several threads take turns on such a variable: with x = {1,1}, the k-th run
// of all reads k and writes k + 1 (the first reads x), so the values written are 2 ... runs + 1,
// each once.
TEST_F(StatefulRequests, ConcurrentRunsTakeTurnsOnAVariableKeptInTheGraph) {
  const auto compiled = dispatcher::core_compile_model(core_, open_accumulator(), "ACC", {});
  constexpr int requests = 4;
  constexpr int runs = 10;
  std::vector<std::vector<float>> written(requests);
  std::vector<std::thread> threads;
  for (int i = 0; i < requests; ++i) {
    threads.emplace_back([&, i] {
      const auto request = dispatcher::compiled_model_handle_create_request(compiled);
      for (int k = 0; k < runs; ++k) written[i].push_back(run_once(request, {1, 1}).written.at(0));
    });
  }
  for (auto& t : threads) t.join();
  std::vector<float> all;
  for (const auto& w : written) all.insert(all.end(), w.begin(), w.end());
  std::sort(all.begin(), all.end());
  std::vector<float> want;
  for (int k = 1; k <= requests * runs; ++k) want.push_back(static_cast<float>(k + 1));
  EXPECT_EQ(all, want);
}

// The reader of such a variable gives a value of its open shape; as an output without an upper
// bound it is refused when the model is compiled, naming it.
TEST_F(StatefulRequests, AnOpenVariableReadAsAnOutputWithoutABoundIsRefusedAtCompile) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({2}));
  auto v = std::make_shared<graph::state_variable>(
      graph::state_variable{core::partial_shape_from_text("[?]"), core::element_type_f32, "open"});
  auto read = std::make_shared<ops::variable_read_op_v6>(x->output_port(0), v);
  read->set_given_name("open_read");
  auto write = std::make_shared<ops::variable_write_op_v6>(x->output_port(0), v);
  auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(read->output_port(0)), graph::make_result_node(write->output_port(0))}, {x},
      "open_variable");
  std::string text;
  try {
    dispatcher::core_compile_model(core_, model, "ACC", {});
  } catch (const std::exception& e) {
    text = e.what();
  }
  EXPECT_NE(text.find("cannot size the output open_read"), std::string::npos) << text;
}

// One request's history on "ACC" is the sequence that host evaluation with one context and one
// "GFX" request give, and the one computed by hand.
TEST_F(StatefulRequests, OneHistoryEqualsHostEvaluationAndTheSecondDevice) {
  const std::vector<floats> feeds = {{1, 2}, {3, 4}, {-4, 0.5f}};
  const std::vector<run_outputs> want = {{{0, 0}, {1, 2}}, {{1, 2}, {4, 6}}, {{4, 6}, {0, 6.5f}}};

  auto model = accumulator();
  core::property_map context;
  graph::state_value_map states = graph::make_state_value_map();
  context.emplace(graph::state_values_key, core::any_value(graph::make_state_value_map_holder_moved(states)));
  std::vector<run_outputs> host;
  for (const floats& x : feeds) {
    graph::tensor_list outputs(2);
    graph::model_evaluate(*model, outputs, {f32(x)}, context);
    host.push_back({floats_of(outputs[0]), floats_of(outputs[1])});
  }
  EXPECT_EQ(host, want);

  for (const char* device : {"ACC", "GFX"}) {
    SCOPED_TRACE(device);
    const auto request = dispatcher::compiled_model_handle_create_request(compile(device));
    std::vector<run_outputs> got;
    for (const floats& x : feeds) got.push_back(run_once(request, x));
    EXPECT_EQ(got, want);
  }
}

// Requests on several threads at once, each with its own inputs: none sees another's values.
TEST_F(StatefulRequests, ConcurrentRequestsKeepTheirOwnValues) {
  const auto compiled = compile("ACC");
  constexpr int requests = 4;
  constexpr int runs = 20;
  std::vector<dispatcher::infer_request_handle> handles;
  for (int i = 0; i < requests; ++i)
    handles.push_back(dispatcher::compiled_model_handle_create_request(compiled));
  std::vector<floats> finals(requests);
  std::vector<std::thread> threads;
  for (int i = 0; i < requests; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < runs; ++k) run_once(handles[i], {static_cast<float>(i + 1), 1});
      finals[i] = floats_of(states_of(handles[i])[0]->state());
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < requests; ++i) {
    EXPECT_EQ(finals[i], (floats{static_cast<float>(runs * (i + 1)), static_cast<float>(runs)}))
        << "request " << i;
  }
}

}  // namespace
}  // namespace inferium::testing
