// The runtime network over the device plugin "ACC" and the test devices: the base's tensors and
// port tables, step binding, and whole inferences through the alternative variant compared with
// evaluating the model on the host.

#include "inferium/runtime/runtime_network.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/executor/promise_task.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/options/option_registry.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/runtime/tensor_planner.hpp"
#include "tests/plugin/device/fake_backend.hpp"
#include "tests/plugin/program_build/program_build_models.hpp"
#include "tests/runtime/test_devices.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::runtime {
namespace {

using plugin::build_testing::chain_model;
using testing::test_devices;

// Each operation of the chain gets a layer of its own, with the same name as the layer's input and
// output. A model compiled through this text is therefore cut into three steps, one each for a, b
// and c.
const char* three_layer_cache =
    "<layer_cache value=\"3\">\n"
    "  <layers>\n"
    "    <layer id=\"0\" value=\"1\"><input name=\"a\"/><output name=\"a\"/><op name=\"a\"/></layer>\n"
    "    <layer id=\"1\" value=\"1\"><input name=\"b\"/><output name=\"b\"/><op name=\"b\"/></layer>\n"
    "    <layer id=\"2\" value=\"1\"><input name=\"c\"/><output name=\"c\"/><op name=\"c\"/></layer>\n"
    "  </layers>\n"
    "</layer_cache>\n";

// Builds execution graphs on the "ACC" plugin whose steps run on the test devices A, B and C.
// Members are constructed in the order written and destroyed in reverse, so the fake backend is
// there before the dispatcher and plugin and outlasts them. The devices' record, test_devices(),
// is shared by all tests and not owned by the fixture.
class RuntimeNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters and the sets of failing, held or stateful devices live in one shared object, so
    // whatever an earlier test left there has to go before anything is compiled.
    test_devices().reset();
    dispatcher_ = dispatcher::create_plugin_dispatcher("");
    testing::register_test_devices(*dispatcher_, {"A", "B", "C"});
    plugin_ = dispatcher_->get_or_create_plugin("ACC").plugin();
    cache_path_ = dir_ / "layers.xml";
    // The stream is a temporary that is flushed and closed at the end of the statement, so the
    // file is complete when a later compile call opens it by path.
    std::ofstream(cache_path_) << three_layer_cache;
  }

  // Compiles `model` through a layer cache of `cache` on the main network.
  execution_graph_ptr compile_model(const std::shared_ptr<graph::model>& model, const std::string& cache,
                                    std::map<std::string, std::string> options) {
    // Replaces the three-layer text that SetUp wrote. Any later call of compile in the same test
    // would read this text too, as both use the same path.
    std::ofstream(cache_path_) << cache;
    core::property_map config;
    config[std::string(plugin::layer_cache_input_path_option::key)] = core::any_value(cache_path_);
    // The caller's options are written last, so an entry with the same key replaces what the
    // fixture put in before it.
    for (const auto& [key, value] : options) config[key] = core::any_value(value);
    // The fixture holds the model past the call, so it stays alive even when the caller passed a
    // temporary, as the chunk tests do with chunk_model.
    kept_model_ = model;
    return execution_graph_construct(model, plugin_, config);
  }

  // Compiles the three-operation chain. `alternative` selects the alternate network and is on by
  // default, so tests of the main network pass false. `three_steps` passes the layer cache path.
  // The file is read as it stands, which lets a test write another split before calling.
  execution_graph_ptr compile(std::map<std::string, std::string> options, bool alternative = true,
                              bool three_steps = true) {
    core::property_map config;
    if (three_steps)
      config[std::string(plugin::layer_cache_input_path_option::key)] = core::any_value(cache_path_);
    if (alternative)
      config[std::string(plugin::alternate_network_option::key)] = core::any_value(std::string("YES"));
    for (const auto& [key, value] : options) config[key] = core::any_value(value);
    // A new chain is built for each call, so two graphs compiled in one test do not share a model.
    chain_ = chain_model();
    return execution_graph_construct(chain_.model, plugin_, config);
  }

  // x in [2,3]: 1..6 scaled by `scale`.
  static core::tensor_handle input_tensor(float scale) {
    // For a scale of 2 the rows are 2, 4, 6 and 8, 10, 12. Different scales give different inputs,
    // which is how the tests notice results left over from an earlier inference.
    auto t = core::tensor_handle_allocate(core::element_type_f32, {2, 3}, core::make_default_allocator());
    float* p = core::tensor_handle_data_as<float>(t, core::element_type_f32);
    for (int k = 0; k < 6; ++k) p[k] = scale * static_cast<float>(k + 1);
    return t;
  }

  // The chain evaluated directly on the host.
  static std::vector<float> host_reference(const core::tensor_handle& x) {
    // The reference runs on a chain of its own, so nothing that compilation did to the fixture's
    // model can slip into the expected values. The result has the input's shape [2,3], hence the
    // six floats.
    chain_model fresh;
    graph::tensor_list outs(1), ins{x};
    core::property_map context;
    graph::model_evaluate(*fresh.model, outs, ins, context);
    const float* p = core::tensor_handle_data_as<float>(outs[0], core::element_type_f32);
    return std::vector<float>(p, p + 6);
  }

  // Copies the elements out, so the numbers stay as they are when a later inference writes into
  // the same tensor again.
  static std::vector<float> values(const core::tensor_handle& t) {
    const float* p = core::tensor_handle_data_as<float>(t, core::element_type_f32);
    return std::vector<float>(p, p + core::tensor_handle_element_count(t));
  }

  // Steps 1 and 2 become instances of step 0's sub-model, each with its activation at input 0.
  static void share_step_0_sub_model(execution_graph& graph) {
    // The owner names itself as well: step 0 also gets owner index 0. Inputs from
    // weight_input_start on are weights, so a start of 1 leaves input 0 as the activation. The
    // sharing is valid because the three sub-models are the same computation, x + x on [2,3]. The
    // graph must have three steps.
    for (std::uint64_t i = 0; i < 3; ++i) {
      graph.steps[i].owner_index = 0;
      graph.steps[i].weight_input_start = 1;
      // Only the owner keeps its sub-model. With its own cleared, an instance can run only through
      // step 0's.
      if (i > 0) graph.steps[i].compiled = {};
    }
  }

  // One inference per scale on the input scaled so; each must give the host results.
  static void expect_host_results(runtime_network& network, const execution_graph& graph,
                                  std::initializer_list<float> scales) {
    // Callers mostly pass two scales, so the second round also shows that the network picks up a
    // newly bound input and does not repeat its earlier outputs.
    for (float scale : scales) {
      const auto x = input_tensor(scale);
      network.request_set_tensor(graph.inputs().at(0), x);
      network.infer();
      EXPECT_EQ(values(network.request_get_tensor(graph.outputs().at(0))), host_reference(x)) << scale;
    }
  }

  testing::scoped_fake_backend backend_{{"3720"}};
  testing::temp_directory dir_;
  std::string cache_path_;
  chain_model chain_;
  std::shared_ptr<graph::model> kept_model_;
  std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher_;
  std::shared_ptr<dispatcher::plugin_interface> plugin_;
};

TEST_F(RuntimeNetwork, TheAlternativeNetworkEqualsHostEvaluation) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  ASSERT_EQ(graph->steps.size(), 3u);
  const auto network = create_infer_request(*graph);
  ASSERT_NE(network, nullptr);
  // The alternate network reports a device for each step, and the device list holds only B.
  EXPECT_EQ(network->step_devices(), (std::vector<std::string>{"B", "B", "B"}));
  expect_host_results(*network, *graph, {1.0f, -0.5f});
  EXPECT_EQ(network->inference_count(), 2u);
  // Three steps in each of two inferences make six runs on the devices.
  EXPECT_EQ(test_devices().runs.load(), 6);
}

// A link is a pair of step index and port index on that step. The tables turn this round: for each
// step they map a network input or output to the step's port. Only the step that reads the network
// input has an input entry, and only the one that makes the output has an output entry.
TEST_F(RuntimeNetwork, PortTablesFollowTheLinks) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  const auto network = create_infer_request(*graph);
  const auto& tables = network->step_port_tables();
  ASSERT_EQ(tables.size(), 3u);
  // For the graph's input 0, `first` is the step that takes it and `second` the input of that
  // step's sub-model.
  const u64_pair in = graph->input_links.at(0);
  const u64_pair out = graph->output_links.at(0);
  EXPECT_EQ(tables.at(in.first).inputs.at(0), in.second);
  EXPECT_EQ(tables.at(out.first).outputs.at(0), out.second);
  for (std::uint64_t i = 0; i < 3; ++i) {
    if (i != in.first) {
      EXPECT_TRUE(tables[i].inputs.empty()) << i;
    }
    if (i != out.first) {
      EXPECT_TRUE(tables[i].outputs.empty()) << i;
    }
  }
}

TEST_F(RuntimeNetwork, TensorsOfZeroSizeAreHostTensors) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  const auto network = create_infer_request(*graph);
  // device_tensors counts the tensors that devices made, so an unchanged count means the tensor
  // came from the host. Creating the network may already have raised it, hence the starting value.
  const int before = test_devices().device_tensors.load();
  const auto empty = network->network_make_tensor(core::element_type_f32, {0, 3}, "B");
  EXPECT_EQ(core::tensor_handle_element_count(empty), 0u);
  EXPECT_EQ(test_devices().device_tensors.load(), before);
  network->network_make_tensor(core::element_type_f32, {2, 3}, "B");
  EXPECT_EQ(test_devices().device_tensors.load(), before + 1);
  // Same type and shape as the call before, but with the host's name as the device: only the
  // device name decides whether the counter moves.
  network->network_make_tensor(core::element_type_f32, {2, 3}, host_device_name);
  EXPECT_EQ(test_devices().device_tensors.load(), before + 1);
}

TEST_F(RuntimeNetwork, GraphInputAndOutputTensorsAreMadeOnTheProgramsDevice) {
  // The device-name option names the program's device; without it, steps on devices other than
  // this plugin's leave the tensors on the host.
  struct row {
    const char* device_option;
    bool alternative;
    bool on_device;
  };
  // All four rows run the steps on B. Only the option differs, so the place of the tensors follows
  // the option and not the devices of the steps, in both variants.
  for (const row r :
       {row{"", true, false}, row{"", false, false}, row{"B", true, true}, row{"B", false, true}}) {
    SCOPED_TRACE(std::string(r.device_option) + (r.alternative ? " alternative" : " main"));
    std::map<std::string, std::string> options{{"NEXG_DEVICES", "B"}};
    if (*r.device_option != '\0')
      options[std::string(plugin::device_name_override_option::key)] = r.device_option;
    const auto graph = compile(options, r.alternative);
    const int before = test_devices().device_tensors.load();
    const auto network = create_infer_request(*graph);
    ASSERT_NE(network, nullptr);
    // Only tensors made while the network is created are counted. Those that compiling made lie
    // before the starting value.
    const int made = test_devices().device_tensors.load() - before;
    if (r.on_device) {
      // At least the graph's one input; the output too unless a planned step tensor serves it.
      EXPECT_GE(made, 1);
      EXPECT_LE(made, 2);
    } else {
      EXPECT_EQ(made, 0);
    }
    // Wherever the tensors ended up, the results must be the same.
    expect_host_results(*network, *graph, {1.0f});
  }
}

TEST_F(RuntimeNetwork, EveryStepsRequestGetsTheStepCallbackAndCallsItWhenItsRunEnds) {
  struct row {
    const char* what;
    std::map<std::string, std::string> options;
  };
  const row rows[] = {
      {"main", {{"NEXG_DEVICES", "B"}}},
      // Step 0 fails on A and moves to B: its new request gets the callback too.
      {"after a fallback", {{"NEXG_DEVICES", "A,B"}, {"NEXG_STEP_DEVICE_ASG", "0:A,1:B,2:B"}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    test_devices().reset();
    // A is made to fail only for the row that assigns step 0 to it, and after the reset, so the
    // setting holds for this row alone.
    if (r.options.count("NEXG_STEP_DEVICE_ASG") != 0) test_devices().failing_runs = {"A"};
    const auto graph = compile(r.options, false);
    ASSERT_EQ(graph->steps.size(), 3u);
    const auto network = create_infer_request(*graph);
    expect_host_results(*network, *graph, {1.0f, 2.0f});
    // Three steps, two inferences: each successful run ends with one call.
    EXPECT_EQ(test_devices().callbacks_called.load(), 6);
    EXPECT_GE(test_devices().callbacks_set.load(), 6);
  }
}

TEST_F(RuntimeNetwork, TheHostRequestRunsWithAndWithoutACompletionCallback) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  const std::shared_ptr<dispatcher::infer_request_impl> request = graph->create_request();
  std::atomic<int> calls{0};
  std::atomic<int> failures{0};
  struct row {
    const char* how;
    bool callback;
    bool asynchronous;
    // The expected count is a running total over the rows and not per row: 0, 1, 2, then still 2
    // once the callback is gone. The rows depend on their order.
    int calls_after;
  };
  for (const row r :
       {row{"plain run", false, false, 0}, row{"run with a callback", true, false, 1},
        row{"started with a callback", true, true, 2}, row{"callback removed", false, false, 2}}) {
    if (r.callback) {
      // The lambda refers to the counters of this test. The last row puts an empty callback in its
      // place, so the request no longer refers to them when they are destroyed, which happens
      // before the request itself goes.
      request->set_callback([&](std::exception_ptr error) {
        if (error) ++failures;
        ++calls;
      });
    } else {
      request->set_callback({});
    }
    const auto x = input_tensor(2.0f + static_cast<float>(r.calls_after));
    request->set_tensor(graph->inputs().at(0), x);
    if (r.asynchronous) {
      request->start_async();
      EXPECT_TRUE(request->wait_for(10000)) << r.how;
    } else {
      request->run();
    }
    EXPECT_EQ(values(request->get_tensor(graph->outputs().at(0))), host_reference(x)) << r.how;
    // The callback runs on the graph's callback executor: give it a moment.
    for (int waited = 0; calls.load() < r.calls_after && waited < 500; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(calls.load(), r.calls_after) << r.how;
  }
  EXPECT_EQ(failures.load(), 0);
}

// Dropping the last handle of a request whose run was stopped but goes on: the drop returns
// after the bounded wait, and the run keeps its network and graph until it ends, writing its
// output tensors after the drop into memory that is still its own.
TEST_F(RuntimeNetwork, DroppingAStoppedRequestWhoseRunGoesOnReturnsAndKeepsWhatTheRunUses) {
  {
    std::lock_guard<std::mutex> lock(test_devices().mutex);
    // Runs on B now stop at a gate until open_gate is called, which gives the test a run that is
    // still going after it was told to stop.
    test_devices().held_runs.insert("B");
  }
  execution_graph_ptr graph = compile({{"NEXG_DEVICES", "B"}});
  std::shared_ptr<dispatcher::infer_request_impl> request = graph->create_request();
  request->set_tensor(graph->inputs().at(0), input_tensor(1.0f));
  // The weak handle watches the graph without keeping it alive. Once the local handle is reset,
  // the request and its run are what can still hold the graph.
  const std::weak_ptr<const execution_graph> graph_alive = graph;
  graph.reset();
  request->start_async();
  // Waiting until the device holds the run makes the order certain. Otherwise stop could arrive
  // before the run had begun, and there would be nothing left going on.
  ASSERT_TRUE(test_devices().wait_held(std::chrono::seconds(10)));
  request->stop();
  // Stopping only asks: the run is still at the gate, so a wait of zero reports it as not
  // finished.
  EXPECT_FALSE(request->wait_for(0));

  std::promise<void> dropped;
  std::future<void> drop_returned = dropped.get_future();
  // The drop happens on a thread of its own, so a drop that blocks shows up as a timeout in the
  // check below instead of hanging the test.
  std::thread dropper([&] {
    request.reset();
    dropped.set_value();
  });
  const bool returned =
      drop_returned.wait_for(std::chrono::milliseconds(host::cancelled_run_release_limit_ms) +
                             std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "dropping the stopped request waits for its run without limit";
  // The last outside handle is gone and the run is still held, so the graph can be alive only
  // because the run keeps it.
  EXPECT_FALSE(graph_alive.expired());
  // The gate opens whatever the check above found, as it does not end the test. Without this a
  // blocked dropper could not be joined.
  test_devices().open_gate();
  dropper.join();
  // The run ends on its own thread some time after the gate opens, so the release is polled for up
  // to 1000 times 10 ms, about ten seconds.
  for (int waited = 0; !graph_alive.expired() && waited < 1000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(graph_alive.expired()) << "the run's graph is released once the run has ended";
}

// The same for the graph's bare asynchronous task (create_async_infer_request), which runs the
// network over its own tensors.
TEST_F(RuntimeNetwork, DroppingAStoppedTaskWhoseRunGoesOnReturnsAndKeepsWhatTheRunUses) {
  {
    std::lock_guard<std::mutex> lock(test_devices().mutex);
    test_devices().held_runs.insert("B");
  }
  execution_graph_ptr graph = compile({{"NEXG_DEVICES", "B"}});
  std::shared_ptr<host::promise_task> task = create_async_infer_request(*graph);
  const std::weak_ptr<const execution_graph> graph_alive = graph;
  graph.reset();
  // No input is set: the task has its own tensors, and the test looks only at lifetimes and not at
  // results.
  task->begin_run();
  ASSERT_TRUE(test_devices().wait_held(std::chrono::seconds(60)));
  task->cancel_run();

  std::promise<void> dropped;
  std::future<void> drop_returned = dropped.get_future();
  std::thread dropper([&] {
    task.reset();
    dropped.set_value();
  });
  const bool returned =
      drop_returned.wait_for(std::chrono::milliseconds(host::cancelled_run_release_limit_ms) +
                             std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "dropping the stopped task waits for its run without limit";
  EXPECT_FALSE(graph_alive.expired());
  // As with the request, the gate is opened before the join, so a drop that waits for its run can
  // still finish.
  test_devices().open_gate();
  dropper.join();
  for (int waited = 0; !graph_alive.expired() && waited < 6000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(graph_alive.expired()) << "the run's graph is released once the run has ended";
}

TEST_F(RuntimeNetwork, TheRunnableStepSearchWrapsAndEndsWhenNoStepRuns) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  const auto network = create_infer_request(*graph);
  EXPECT_EQ(network->network_next_runnable_step(1), 1u);
  // Index 3 is one past the last step, so the search goes on from step 0, which has a sub-model
  // and is taken.
  EXPECT_EQ(network->network_next_runnable_step(3), 0u);
  // With every step skipped the search ends instead of going round for ever.
  for (auto& step : graph->steps) {
    step.compiled = {};
    step.owner_index.reset();
  }
  EXPECT_EQ(network->network_next_runnable_step(0), no_step);
}

TEST_F(RuntimeNetwork, TheStatesOfEveryStepRequestAreTheRequestsStates) {
  // B is marked stateful before compiling, so the step requests made later report states.
  test_devices().stateful = {"B"};
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  ASSERT_EQ(graph->steps.size(), 3u);
  const auto network = create_infer_request(*graph);
  // The step requests exist once the network has run.
  expect_host_results(*network, *graph, {1.0f});
  for (std::uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(network->network_step_has_request(i)) << i;
  // Each step request names its two states after itself: ".own" then ".bare".
  const auto check = [](const std::vector<dispatcher::request_state_handle>& states) {
    std::vector<std::string> suffixes;
    std::set<std::string> requests;
    for (const auto& state : states) {
      const std::string& name = state->name();
      suffixes.push_back(name.substr(name.find('.')));
      // The part of the name before the dot tells the step requests apart. Three distinct prefixes
      // mean that each step contributed its own states and none was asked twice in place of
      // another.
      requests.insert(name.substr(0, name.find('.')));
    }
    EXPECT_EQ(suffixes, (std::vector<std::string>{".own", ".bare", ".own", ".bare", ".own", ".bare"}));
    EXPECT_EQ(requests.size(), 3u);
  };
  const std::vector<dispatcher::request_state_handle> states = network->network_collect_states();
  check(states);
  ASSERT_EQ(states.size(), 6u);
  for (std::uint64_t k = 0; k < states.size(); ++k) {
    // A state with a library of its own keeps it; a bare one takes its step request's.
    const std::shared_ptr<void> library =
        k % 2 == 0 ? test_devices().state_library_marker : network->step_requests()[k / 2].library();
    EXPECT_EQ(states[k].library(), library) << k;
  }
  // The host-facing request of the graph hands out the states of its own network's steps.
  const auto request = graph->create_request();
  // This request has a network of its own, so it is run once before its states are asked for, just
  // as was done for the first network.
  request->set_tensor(graph->inputs().at(0), input_tensor(1.0f));
  request->run();
  check(request->query_state());
  // Without stateful steps there are none.
  test_devices().stateful.clear();
  // The same network reported six states above, so an empty list shows that the step requests are
  // asked afresh each time and that no list is kept.
  EXPECT_TRUE(network->network_collect_states().empty());
}

TEST_F(RuntimeNetwork, HalfPrecisionDataIsTheTensorsOwnData) {
  const auto half = core::tensor_handle_allocate(core::element_type_f16, {3}, core::make_default_allocator());
  std::uint16_t* data = network_f16_data(half);
  EXPECT_EQ(static_cast<void*>(data), core::tensor_handle_data(half));
  // The half-precision format stores 1.0 as 0x3c00. Writing it through the returned pointer and
  // reading it through the tensor shows that both reach the same memory.
  data[2] = 0x3c00;  // 1.0
  EXPECT_EQ(core::tensor_handle_data_as<std::uint16_t>(half, core::element_type_f16)[2], 0x3c00);
  // i16 elements are as wide as f16 ones and are still refused, so the function checks the element
  // type and not only its size.
  for (const core::element_type type : {core::element_type_f32, core::element_type_i16}) {
    const auto other = core::tensor_handle_allocate(type, {3}, core::make_default_allocator());
    EXPECT_THROW(network_f16_data(other), core::general_error) << core::element_type_name(type);
  }
}

// copy_share(count, parts, t) gives part t as a half-open range. Seven over three leaves one
// element over, which goes to the first part: sizes 3, 2, 2. Each range begins where the one
// before ends, so no element is copied twice or left out.
TEST_F(RuntimeNetwork, ContiguousCopySharesSplitSevenOverThree) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shares;
  for (std::uint64_t t = 0; t < 3; ++t) shares.push_back(copy_share(7, 3, t));
  EXPECT_EQ(shares, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {3, 5}, {5, 7}}));
  EXPECT_EQ(copy_share(5, 1, 0), (std::pair<std::uint64_t, std::uint64_t>{0, 5}));
  // With nothing to copy a part gets an empty range, so its loop does not run.
  EXPECT_EQ(copy_share(0, 4, 2), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST_F(RuntimeNetwork, WeightsOfAStepWithoutSubModelOrOwnerAreRefused) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  // Steps holding their own sub-model without an owner index bind as their own owner.
  EXPECT_FALSE(graph->steps[0].owner_index.has_value());
  const auto network = create_infer_request(*graph);
  // The request was made while step 0 still had its sub-model, so a valid handle can be passed.
  // Only then is the sub-model taken away, which leaves the step with neither a sub-model nor an
  // owner to find its ports on.
  graph->steps[0].compiled = {};
  EXPECT_THROW(network->network_bind_step_stored_tensors(0, network->step_requests()[0]),
               core::general_error);
}

// The main network.

TEST_F(RuntimeNetwork, TheMainNetworkEqualsHostEvaluation) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
  const auto network = create_infer_request(*graph);
  expect_host_results(*network, *graph, {1.0f, 3.0f});
  // Both variants give the same outputs.
  const auto alt_graph = compile({{"NEXG_DEVICES", "B"}}, true);
  const auto alt = create_infer_request(*alt_graph);
  const auto x = input_tensor(3.0f);
  alt->request_set_tensor(alt_graph->inputs().at(0), x);
  alt->infer();
  // The main network's last inference above was at scale 3, so both output tensors belong to the
  // same input.
  EXPECT_EQ(values(alt->request_get_tensor(alt_graph->outputs().at(0))),
            values(network->request_get_tensor(graph->outputs().at(0))));
}

TEST_F(RuntimeNetwork, AFailedRunMovesTheStepToTheNextDevice) {
  const auto graph = compile({{"NEXG_DEVICES", "B,C"}}, false);
  const auto network = create_infer_request(*graph);
  EXPECT_EQ(network->step_devices(), (std::vector<std::string>{"B", "B", "B"}));
  {
    std::lock_guard<std::mutex> lock(test_devices().mutex);
    // The failure is switched on only after the network exists. Its requests are therefore already
    // on B, and the error appears when a step runs and not when it is created.
    test_devices().failing_runs.insert("B");
  }
  const auto x = input_tensor(2.0f);
  network->request_set_tensor(graph->inputs().at(0), x);
  network->infer();
  EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), host_reference(x));
  // Every step starts on B, fails there and moves by itself, so all three end on C. The move shows
  // both in the network's device list and in the graph's own record, checked next.
  EXPECT_EQ(network->step_devices(), (std::vector<std::string>{"C", "C", "C"}));
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(step_compiled_device_name(*graph, i), "C") << i;
}

TEST_F(RuntimeNetwork, NoDeviceLeftAfterAFailedRunIsAnError) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
  const auto network = create_infer_request(*graph);
  {
    std::lock_guard<std::mutex> lock(test_devices().mutex);
    test_devices().failing_runs.insert("B");
  }
  network->request_set_tensor(graph->inputs().at(0), input_tensor(1.0f));
  // The exception is caught by hand, as its message has to be checked as well as its type:
  // general_error covers other failures too.
  try {
    network->infer();
    FAIL() << "the inference ran";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("no device of the list is left"), std::string::npos) << e.what();
  }
  // Inferences are counted when they complete, so the failed one leaves the count at zero.
  EXPECT_EQ(network->inference_count(), 0u);
}

TEST_F(RuntimeNetwork, TheReferenceCheckSwitchesAWrongDevice) {
  {
    std::lock_guard<std::mutex> lock(test_devices().mutex);
    // Runs on B succeed but give wrong values. No exception reports this, so only a comparison
    // with the reference device can find it.
    test_devices().wrong_results.insert("B");
  }
  const auto graph =
      compile({{"NEXG_DEVICES", "B"}, {"NEXG_REF_CHECK", "YES"}, {"NEXG_REF_DEVICE", "C"}}, false);
  // The options must have given the graph a comparator, otherwise no check would take place and
  // the results below would fail for another reason.
  ASSERT_TRUE(static_cast<bool>(graph->output_comparator));
  const auto network = create_infer_request(*graph);
  // The results are right from the first inference on: a step whose output differs from the
  // reference is switched within that same inference, before its wrong values reach the caller.
  expect_host_results(*network, *graph, {1.0f, 2.0f});
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(graph->steps[i].use_reference_device) << i;
    EXPECT_EQ(step_compiled_device_name(*graph, i), "C") << i;
  }
}

// The counterpart of the test above: with B giving correct values the comparison agrees, and no
// step may be marked for the reference device.
TEST_F(RuntimeNetwork, TheReferenceCheckKeepsAGoodDevice) {
  const auto graph =
      compile({{"NEXG_DEVICES", "B"}, {"NEXG_REF_CHECK", "YES"}, {"NEXG_REF_DEVICE", "C"}}, false);
  const auto network = create_infer_request(*graph);
  const auto x = input_tensor(1.0f);
  network->request_set_tensor(graph->inputs().at(0), x);
  network->infer();
  EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), host_reference(x));
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_FALSE(graph->steps[i].use_reference_device) << i;
}

TEST_F(RuntimeNetwork, InstancesRunOnTheirOwnersRequest) {
  // The three steps have sub-models of one shape (x + x on [2,3]); steps 1 and 2 become
  // instances of step 0, which names itself as owner.
  const auto graph = compile({{"NEXG_DEVICES", "B,C"}}, false);
  ASSERT_EQ(graph->steps.size(), 3u);
  share_step_0_sub_model(*graph);
  const auto network = create_infer_request(*graph);
  // Requests belong to owners. Step 0 has one, while instance 1 has none and runs on step 0's.
  EXPECT_TRUE(network->network_step_has_request(0));
  EXPECT_FALSE(network->network_step_has_request(1));
  const auto x = input_tensor(1.5f);
  network->request_set_tensor(graph->inputs().at(0), x);
  network->infer();
  EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), host_reference(x));
  // One request serves three steps, but it still runs once for each of them.
  EXPECT_EQ(test_devices().runs.load(), 3);
  // A failed run of an instance moves its owner, and every instance with it.
  {
    std::lock_guard<std::mutex> lock(test_devices().mutex);
    // B fails from here on, after an inference that succeeded there, so the move to C happens on a
    // network already in use.
    test_devices().failing_runs.insert("B");
  }
  const auto y = input_tensor(-2.0f);
  network->request_set_tensor(graph->inputs().at(0), y);
  network->infer();
  EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), host_reference(y));
  EXPECT_EQ(step_compiled_device_name(*graph, 0), "C");
  // The device of an instance is read through its owner, so it changes as soon as the owner is
  // compiled for C.
  EXPECT_EQ(step_compiled_device_name(*graph, 2), "C");
}

// Starting a step and passing a batch on reach the step's own request only: an instance, which
// runs on its owner's request, has none of its own.
TEST_F(RuntimeNetwork, AStepIsStartedAndHandedABatchThroughItsOwnRequest) {
  test_devices().reset();
  const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
  ASSERT_EQ(graph->steps.size(), 3u);
  share_step_0_sub_model(*graph);
  const auto network = create_infer_request(*graph);
  const step_request_handle owner = network->step_requests().at(0);
  ASSERT_NE(owner.implementation(), nullptr);
  // Discards whatever was counted up to here, so the checks below see only the step started by
  // hand.
  test_devices().runs = 0;
  network->network_start_step(0);
  // Starting does not promise that the run has ended. The counter is read only after the wait.
  step_request_wait(owner);
  EXPECT_EQ(test_devices().runs.load(), 1);
  // The step index is valid, but step 1 is an instance without a request of its own. The next line
  // uses an index past the end, which is a different error.
  EXPECT_THROW(network->network_start_step(1), core::check_failure_error);
  EXPECT_THROW(network->network_start_step(3), std::out_of_range);
  EXPECT_EQ(test_devices().runs.load(), 1);

  const graph::const_output_port port = owner.implementation()->inputs().at(0);
  const auto x = input_tensor(1.0f);
  network->network_forward_step_request(0, port, {x, x, x});
  EXPECT_THROW(network->network_forward_step_request(2, port, {x}), core::check_failure_error);
  std::lock_guard<std::mutex> lock(test_devices().mutex);
  // One entry, made of the request's address and the number of tensors: the batch reached step 0's
  // request as a whole, and the refused call on step 2 passed nothing on.
  ASSERT_EQ(test_devices().batches.size(), 1u);
  EXPECT_EQ(test_devices().batches[0].first, owner.implementation().get());
  EXPECT_EQ(test_devices().batches[0].second, 3u);
}

// Step 1 points to step 0 as its owner, and step 0 has nothing to run. This is found while the
// network is created, before any inference starts.
TEST_F(RuntimeNetwork, AnInstanceOfAStepWithoutSubModelIsRefused) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
  graph->steps[0].compiled = {};
  graph->steps[1].owner_index = 0;
  graph->steps[1].compiled = {};
  EXPECT_NE(
      testing::error_text([&] { create_infer_request(*graph); }).find("which has no compiled sub-model"),
      std::string::npos);
}

TEST_F(RuntimeNetwork, AChunkedStepEqualsTheWholeComputation) {
  // One step compiled for 2 rows runs over 5 rows: two chunks of 2 and a remainder of 1.
  std::ofstream(cache_path_) << "<layer_cache value=\"1\">\n  <layers>\n"
                                "    <layer id=\"0\" value=\"1\"><input name=\"a\"/><output name=\"c\"/>"
                                "<op name=\"a\"/><op name=\"b\"/><op name=\"c\"/></layer>\n"
                                "  </layers>\n</layer_cache>\n";
  // compile reads the cache file as it is now, so the text written just above turns the chain into
  // a single step made of a, b and c.
  const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
  ASSERT_EQ(graph->steps.size(), 1u);
  execution_step& step = graph->steps[0];
  step.owner_index = 0;
  step.weight_input_start = 1;
  step_chunking chunking;
  // Each pair gives an input of the step and the axis it is cut along. Input 0 is cut by rows:
  // [0,2), [2,4) and [4,5).
  chunking.sliced_inputs = {{0, 0}};
  chunking.full_length = 5;
  chunking.chunk_length = 2;
  chunking.output_axis = 0;
  chunking.full_chunks = 2;
  chunking.remainder_length = 1;
  step.chunking = chunking;
  const auto network = create_infer_request(*graph);
  auto x = core::tensor_handle_allocate(core::element_type_f32, {5, 3}, core::make_default_allocator());
  float* p = core::tensor_handle_data_as<float>(x, core::element_type_f32);
  for (int k = 0; k < 15; ++k) p[k] = 0.25f * static_cast<float>(k) - 1.0f;
  // The port is compiled for [2,3], and request_set_tensor refuses a shape that does not fit a
  // static port. The whole [5,3] input therefore goes in through network_set_port_tensor, and the
  // chunks are cut from it.
  network->network_set_port_tensor(graph->inputs().at(0), x);
  network->infer();
  const auto out = network->request_get_tensor(graph->outputs().at(0));
  ASSERT_EQ(core::tensor_handle_shape(out), (core::static_shape{5, 3}));
  std::vector<float> expected;
  for (int k = 0; k < 15; ++k) expected.push_back(8.0f * p[k]);  // x + x three times, exact in binary
  EXPECT_EQ(values(out), expected);
  // Two full chunks and the remainder of one row each take a run of their own.
  EXPECT_EQ(test_devices().runs.load(), 3);
}

// Chunked steps over a model compiled for one chunk of rows.

const char* one_layer_cache =
    "<layer_cache value=\"1\">\n  <layers>\n"
    "    <layer id=\"0\" value=\"1\"><input name=\"a\"/><output name=\"c\"/>"
    "<op name=\"a\"/><op name=\"b\"/><op name=\"c\"/></layer>\n"
    "  </layers>\n</layer_cache>\n";

// Hands the node back, so that it can be named in the same expression that makes it. The layer
// cache texts find operations by these names.
graph::node_ptr named_node(graph::node_ptr node, const std::string& name) {
  node->set_given_name(name);
  return node;
}

// a = x + (y or x), b = a + a, c = b + b on [rows, 3]; with probe_length, an unused i64 input
// [1, probe_length] under the range probe's name.
std::shared_ptr<graph::model> chunk_model(std::uint64_t rows, bool second_input, std::uint64_t probe_length,
                                          core::element_type probe_type = core::element_type_i64,
                                          const std::string& probe_shape = {}) {
  const std::string shape = "[" + std::to_string(rows) + ",3]";
  graph::parameter_list parameters;
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
  named_node(x, "x");
  parameters.push_back(x);
  // Without a second input `other` is x itself, so a is x + x and the whole model gives 8 * x.
  // With y it gives 4 * (x + y).
  graph::node_ptr other = x;
  if (second_input) {
    auto y = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
    named_node(y, "y");
    parameters.push_back(y);
    other = y;
  }
  // The probe is a model parameter that no operation reads, so it changes no result. A non-empty
  // probe_shape replaces the usual [1, probe_length], which lets a test try shapes that the probe
  // should reject.
  if (probe_length != 0) {
    auto probe = graph::make_graph_input_node(
        probe_type, core::partial_shape_from_text(
                        probe_shape.empty() ? "[1," + std::to_string(probe_length) + "]" : probe_shape));
    named_node(probe, range_probe_input_name);
    parameters.push_back(probe);
  }
  auto a = named_node(ops::make_element_wise_add_op(x->output_port(0), other->output_port(0)), "a");
  auto b = named_node(ops::make_element_wise_add_op(a->output_port(0), a->output_port(0)), "b");
  auto c = named_node(ops::make_element_wise_add_op(b->output_port(0), b->output_port(0)), "c");
  auto out = graph::make_result_node(c->output_port(0));
  named_node(out, "out");
  return graph::model::construct_results_parameters({out}, parameters, "chunked");
}

// Looks inputs up by name, so the tests need not rely on the order in which compilation lists
// them. ADD_FAILURE marks the test as failed but does not leave it, hence the returned 0.
std::uint64_t input_named(const execution_graph& graph, const std::string& name) {
  for (std::uint64_t k = 0; k < graph.inputs().size(); ++k)
    if (graph.inputs()[k].node()->given_name() == name) return k;
  ADD_FAILURE() << "no input " << name;
  return 0;
}

// Makes step 0 its own owner and cuts its input x_slot along the rows. With 1000 rows in chunks of
// 256 there are 3 full chunks and a remainder of 232, and with 1024 there are 4 and no remainder.
// `chunk` must not be zero. Inputs from activation_inputs on count as weights.
void make_chunked(execution_graph& graph, std::uint64_t full, std::uint64_t chunk, std::uint64_t x_slot,
                  std::uint64_t activation_inputs) {
  execution_step& step = graph.steps.at(0);
  step.owner_index = 0;
  step.weight_input_start = activation_inputs;
  step_chunking chunking;
  chunking.sliced_inputs = {{x_slot, 0}};
  chunking.full_length = full;
  chunking.chunk_length = chunk;
  chunking.output_axis = 0;
  chunking.full_chunks = full / chunk;
  chunking.remainder_length = full % chunk;
  step.chunking = chunking;
}

core::tensor_handle f32_rows(std::uint64_t rows, float offset) {
  auto t = core::tensor_handle_allocate(core::element_type_f32, {rows, 3}, core::make_default_allocator());
  float* p = core::tensor_handle_data_as<float>(t, core::element_type_f32);
  // The values are multiples of 0.25, which floats hold exactly, so results can be compared
  // without a tolerance. They repeat every 97 elements. A chunk of 256 rows has 768 elements, not
  // a multiple of 97, so a chunk taken from the wrong place gives different values.
  for (std::uint64_t k = 0; k < rows * 3; ++k) p[k] = 0.25f * static_cast<float>(k % 97) + offset;
  return t;
}

struct chunk_case {
  std::uint64_t full;
  std::uint64_t chunk;
  bool second_input;
  // Positions [low, high) of positive probe values; no probe input when both are 0.
  std::uint64_t low;
  std::uint64_t high;
  int runs;
};

TEST_F(RuntimeNetwork, ChunkedStepsEqualTheWholeComputationOverTheChunksTheirFilterRuns) {
  const chunk_case cases[] = {
      {5, 2, false, 0, 0, 3},           // two chunks and a remainder of one row
      {1000, 256, false, 0, 0, 4},      // chunks at 0, 256, 512, a remainder of 232 at 768
      {1024, 256, false, 0, 0, 4},      // no remainder
      {1000, 256, true, 0, 0, 4},       // y reaches every chunk whole
      {1000, 256, false, 300, 520, 2},  // 0 and the remainder at 768 are skipped
      {5, 2, false, 2, 4, 2},           // the chunk ending at 2 still runs; the remainder at 4 not
  };
  // Cannot be mistaken for a result: the cases with a probe have no second input, and their
  // results are 8 * (0.25 * n - 1) = 2 * n - 8, which are even numbers.
  constexpr float untouched = -7.0f;
  for (const chunk_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.full << "/" << c.chunk << " y " << c.second_input << " range ["
                                      << c.low << "," << c.high << ")");
    test_devices().reset();
    const bool probed = c.high != 0;
    // The model is compiled for the rows of one chunk, but the probe input gets the full length,
    // since it describes all rows together.
    const auto graph = compile_model(chunk_model(c.chunk, c.second_input, probed ? c.full : 0),
                                     one_layer_cache, {{"NEXG_DEVICES", "B"}});
    ASSERT_EQ(graph->steps.size(), 1u);
    const std::uint64_t xi = input_named(*graph, "x");
    // input_links gives the step's own slot for x, which need not equal x's index among the
    // network inputs. With y the step has two activations before its weights.
    make_chunked(*graph, c.full, c.chunk, graph->input_links.at(xi).second, c.second_input ? 2 : 1);
    const auto network = create_infer_request(*graph);
    const auto x = f32_rows(c.full, -1.0f);
    network->network_set_port_tensor(graph->inputs().at(xi), x);
    const auto y = f32_rows(c.chunk, 0.5f);
    if (c.second_input) network->request_set_tensor(graph->inputs().at(input_named(*graph, "y")), y);
    if (probed) {
      auto probe =
          core::tensor_handle_allocate(core::element_type_i64, {1, c.full}, core::make_default_allocator());
      auto* v = core::tensor_handle_data_as<std::int64_t>(probe, core::element_type_i64);
      // Only positions from low up to but not including high are positive, and this is the range
      // the chunk filter works from.
      for (std::uint64_t k = 0; k < c.full; ++k) v[k] = (k >= c.low && k < c.high) ? 3 : 0;
      network->request_set_tensor(graph->inputs().at(input_named(*graph, range_probe_input_name)), probe);
    }
    const auto out = network->request_get_tensor(graph->outputs().at(0));
    ASSERT_EQ(core::tensor_handle_shape(out), (core::static_shape{c.full, 3}));
    float* o = core::tensor_handle_data_as<float>(out, core::element_type_f32);
    // The output is filled before the inference, so rows that no chunk writes can be recognised
    // afterwards by the marker.
    std::fill(o, o + c.full * 3, untouched);
    network->infer();
    const float* px = core::tensor_handle_data_as<float>(x, core::element_type_f32);
    const float* py = core::tensor_handle_data_as<float>(y, core::element_type_f32);
    // Rows of chunks the filter skips keep what the output held.
    const auto runs_row = [&](std::uint64_t r) {
      if (!probed) return true;
      const std::uint64_t start = r / c.chunk * c.chunk;
      const std::uint64_t length = std::min(c.chunk, c.full - start);
      // A chunk is skipped if it ends below low or starts at or after high. For the range [300,
      // 520) the chunk at 0 ends at 256 and is skipped, those at 256 and 512 run, and the
      // remainder starts at 768 and is skipped. An end equal to low still runs, as in the last
      // case.
      return !(start + length < c.low || start >= c.high);
    };
    std::uint64_t wrong = 0;
    for (std::uint64_t r = 0; r < c.full; ++r) {
      for (std::uint64_t k = 0; k < 3; ++k) {
        // y has only as many rows as one chunk and is given whole to each, so its rows start again
        // with every chunk: row 300 with chunks of 256 uses row 44 of y.
        const float second = c.second_input ? py[(r % c.chunk) * 3 + k] : px[r * 3 + k];
        const float expected = runs_row(r) ? 4.0f * (px[r * 3 + k] + second) : untouched;
        // Mismatches are counted and checked once, so an error over a thousand rows gives one
        // failure and not thousands.
        if (o[r * 3 + k] != expected) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(test_devices().runs.load(), c.runs);
  }
}

TEST_F(RuntimeNetwork, AChunkedInstanceGetsItsWholeLinkInputsOnItsRequest) {
  // Step 0 computes p = y + y; step 1, chunked over x, computes ((x + p) * 2) * 2. p reaches step 1
  // through a link, whole for every chunk.
  constexpr std::uint64_t chunk = 2, full = 5;
  const std::string shape = "[2,3]";
  auto x = named_node(
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape)), "x");
  auto y = named_node(
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape)), "y");
  auto p = named_node(ops::make_element_wise_add_op(y->output_port(0), y->output_port(0)), "p");
  auto a = named_node(ops::make_element_wise_add_op(x->output_port(0), p->output_port(0)), "a");
  auto b = named_node(ops::make_element_wise_add_op(a->output_port(0), a->output_port(0)), "b");
  auto c = named_node(ops::make_element_wise_add_op(b->output_port(0), b->output_port(0)), "c");
  auto out = named_node(graph::make_result_node(c->output_port(0)), "out");
  const auto model =
      graph::model::construct_results_parameters({std::static_pointer_cast<graph::result_node>(out)},
                                                 {std::static_pointer_cast<graph::graph_input_node>(x),
                                                  std::static_pointer_cast<graph::graph_input_node>(y)},
                                                 "linked");
  const char* cache =
      "<layer_cache value=\"2\">\n  <layers>\n"
      "    <layer id=\"0\" value=\"1\"><input name=\"p\"/><output name=\"p\"/><op name=\"p\"/></layer>\n"
      "    <layer id=\"1\" value=\"1\"><input name=\"a\"/><output name=\"c\"/><op name=\"a\"/><op "
      "name=\"b\"/>"
      "<op name=\"c\"/></layer>\n"
      "  </layers>\n</layer_cache>\n";
  const auto graph = compile_model(model, cache, {{"NEXG_DEVICES", "B"}});
  ASSERT_EQ(graph->steps.size(), 2u);
  const u64_pair x_link = graph->input_links.at(input_named(*graph, "x"));
  // The test needs x to enter step 1 directly and p to reach it through a step link. If the split
  // were different, the chunking below would be set on the wrong step.
  ASSERT_EQ(x_link.first, 1u);
  execution_step& step = graph->steps[1];
  step.owner_index = 1;
  // Both x and p are activations here, so weights would begin at input 2. p is not listed in
  // sliced_inputs and is therefore passed on uncut.
  step.weight_input_start = 2;
  step_chunking chunking;
  chunking.sliced_inputs = {{x_link.second, 0}};
  chunking.full_length = full;
  chunking.chunk_length = chunk;
  chunking.full_chunks = 2;
  chunking.remainder_length = 1;
  step.chunking = chunking;
  const auto network = create_infer_request(*graph);
  const auto xs = f32_rows(full, -1.0f);
  const auto ys = f32_rows(chunk, 0.75f);
  network->network_set_port_tensor(graph->inputs().at(input_named(*graph, "x")), xs);
  network->request_set_tensor(graph->inputs().at(input_named(*graph, "y")), ys);
  network->infer();
  const float* px = core::tensor_handle_data_as<float>(xs, core::element_type_f32);
  const float* py = core::tensor_handle_data_as<float>(ys, core::element_type_f32);
  std::vector<float> expected;
  for (std::uint64_t r = 0; r < full; ++r)
    for (std::uint64_t k = 0; k < 3; ++k)
      expected.push_back(4.0f * (px[r * 3 + k] + 2.0f * py[(r % chunk) * 3 + k]));
  // For every row r the expected value is 4 * (x[r] + 2 * y[r % 2]), as each chunk adds p from its
  // first row. Row 4, the remainder, uses row 0 of p.
  EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), expected);
}

TEST_F(RuntimeNetwork, TheRowGatherOfAnInstanceReadsItsOwnersSubModel) {
  // Instance 1 has no sub-model of its own: its gather finds its ports on the owner's. Input 0
  // holds f32 values, so the gather refuses the ids instead of reading through a missing model.
  const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
  share_step_0_sub_model(*graph);
  const auto network = create_infer_request(*graph);
  // The gather is set up after the network was created, and network_bind_step_inputs is then
  // called directly, so it works from the step's present fields.
  execution_step& step = graph->steps[1];
  step.gathered_input = 0;
  step.gather_ids_input = 0;
  // Weights begin at input 1 for this step, so table input 1 means weights[0], the [4,3] tensor
  // set below.
  step.gather_table_input = 1;
  step.weights = {f32_rows(4, 0.0f)};
  // The complaint about the element type shows that the port was found on step 0's sub-model: its
  // type had to be read before it could be refused.
  EXPECT_NE(testing::error_text([&] {
              network->network_bind_step_inputs(1, network->step_requests()[0]);
            }).find("row indices must be i64"),
            std::string::npos);
  // Input 2 would be weights[1], but the step has a single weight. The message names the input
  // number, so this refusal can be told from the one above.
  step.gather_table_input = 2;  // not one of the step's weights
  EXPECT_NE(testing::error_text([&] {
              network->network_bind_step_inputs(1, network->step_requests()[0]);
            }).find("gather table input 2"),
            std::string::npos);
}

TEST_F(RuntimeNetwork, TheRangeProbeTakesANamedIntegerRowInput) {
  struct probe_case {
    core::element_type type;
    const char* shape;
    bool found;
  };
  // Both integer types are taken, as one row or as a plain vector. Two rows are refused, and so is
  // a float input, although the name is right in all four cases.
  const probe_case cases[] = {
      {core::element_type_i64, "[1,5]", true},
      {core::element_type_i32, "[5]", true},
      {core::element_type_i64, "[2,5]", false},
      {core::element_type_f32, "[1,5]", false},
  };
  for (const probe_case& c : cases) {
    SCOPED_TRACE(c.shape);
    const auto graph =
        compile_model(chunk_model(2, false, 5, c.type, c.shape), one_layer_cache, {{"NEXG_DEVICES", "B"}});
    const auto network = create_infer_request(*graph);
    const auto probe = make_input_range_probe(*network);
    EXPECT_EQ(probe != nullptr, c.found);
    if (probe) {
      EXPECT_EQ(probe->port_index(), input_named(*graph, range_probe_input_name));
    }
  }
  const auto plain = compile({{"NEXG_DEVICES", "B"}}, false);
  // The plain chain has no input with the probe's name, so the result is null and no error is
  // raised.
  EXPECT_EQ(make_input_range_probe(*create_infer_request(*plain)), nullptr);
}

// The two-request mode: consecutive instances of one owner alternate between its two requests.

TEST_F(RuntimeNetwork, InstancesAlternateBetweenTwoRequestsInTheTwoRequestMode) {
  struct mode_case {
    const char* overlap;
    bool weights_flag;
    bool alternates;
  };
  for (const mode_case& m :
       {mode_case{"NO", false, false}, mode_case{"YES", false, true}, mode_case{"YES", true, false}}) {
    SCOPED_TRACE(::testing::Message() << m.overlap << " weights flag " << m.weights_flag);
    test_devices().reset();
    const auto graph = compile({{"NEXG_DEVICES", "B"}, {"NEXG_STEP_OVERLAP_", m.overlap}}, false);
    for (std::uint64_t i = 0; i < 3; ++i) {
      graph->steps[i].owner_index = 0;
      graph->steps[i].weight_input_start = 1;
      graph->steps[i].weights_flag = m.weights_flag;
      if (i > 0) graph->steps[i].compiled = {};
    }
    const auto network = create_infer_request(*graph);
    // Two inferences with different inputs: the second must not read the first's tensors.
    expect_host_results(*network, *graph, {1.5f, -2.0f});
    // ran_on() lists the request of each run in the order of the runs: three entries for the first
    // inference, then three for the second.
    const auto ran = test_devices().ran_on();
    ASSERT_EQ(ran.size(), 6u);
    for (std::uint64_t k = 0; k < 6; ++k) {
      // Requests A, B, A per inference when alternating, A every time otherwise.
      EXPECT_EQ(ran[k], ran[m.alternates ? k % 3 % 2 : 0]) << k;
    }
    if (m.alternates) {
      // Without this check the loop above would also pass if all six runs had used a single
      // request.
      EXPECT_NE(ran[0], ran[1]);
    }
  }
}

// Devices whose requests only start in run() and finish on a task of their own.

TEST_F(RuntimeNetwork, StepsStartedOnAsynchronousDevicesGiveTheHostResults) {
  struct variant_case {
    const char* name;
    bool alternative;
    bool instances;
    const char* overlap;
  };
  const variant_case cases[] = {
      {"main", false, false, "NO"},
      {"main, instances on two requests", false, true, "YES"},
      {"alternative", true, false, "NO"},
      // Consecutive steps of one owner run together unless one reads the other.
      {"alternative, grouped instances", true, true, "YES"},
  };
  for (const variant_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_devices().reset();
    {
      std::lock_guard<std::mutex> lock(test_devices().mutex);
      // Runs on B now return before their results exist. A step that reads an earlier step's
      // output too soon would compute with old values and miss the host results.
      test_devices().async_runs.insert("B");
    }
    const auto graph = compile({{"NEXG_DEVICES", "B"}, {"NEXG_STEP_OVERLAP_", c.overlap}}, c.alternative);
    if (c.instances) {
      share_step_0_sub_model(*graph);
    }
    const auto network = create_infer_request(*graph);
    expect_host_results(*network, *graph, {1.0f, -3.0f});
    // Overlapping or grouping the steps must not drop or repeat a run: three steps in two
    // inferences still make six.
    EXPECT_EQ(test_devices().runs.load(), 6);
  }
}

TEST_F(RuntimeNetwork, AnInstanceAfterAnotherOwnersStepIsPreparedOnTheSecondRequest) {
  // Steps 0 and 2 share step 0's sub-model, step 1 runs on its own: step 2's weights go to the
  // second request while step 0 runs, and step 2 runs there.
  const auto graph = compile({{"NEXG_DEVICES", "B"}, {"NEXG_STEP_OVERLAP_", "YES"}}, false);
  for (std::uint64_t i : {0u, 2u}) {
    // Step 1 is left out of the sharing and keeps its own sub-model, so another owner's run lies
    // between the two instances of step 0.
    graph->steps[i].owner_index = 0;
    graph->steps[i].weight_input_start = 1;
  }
  graph->steps[2].compiled = {};
  const auto network = create_infer_request(*graph);
  // Two inferences are needed to see the exchange: the request that ran step 2 in the first must
  // be the one that runs step 0 in the second.
  expect_host_results(*network, *graph, {2.5f, -1.0f});
  const auto ran = test_devices().ran_on();
  ASSERT_EQ(ran.size(), 6u);
  // A, step 1, B; then B, step 1, A: one exchange per inference.
  EXPECT_NE(ran[0], ran[2]);
  EXPECT_EQ(ran[1], ran[4]);
  EXPECT_EQ(ran[0], ran[5]);
  EXPECT_EQ(ran[2], ran[3]);
}

TEST_F(RuntimeNetwork, EveryInstanceRunsWithItsOwnWeights) {
  // Input 0 of the shared sub-model is a weight input here: instance i computes w_i + w_i. With
  // the weights flag the owner's weights serve every instance.
  struct weights_case {
    const char* overlap;
    bool weights_flag;
    float expected_scale;
  };
  for (const weights_case& c :
       {weights_case{"NO", false, 3.0f}, weights_case{"YES", false, 3.0f}, weights_case{"NO", true, 1.0f}}) {
    SCOPED_TRACE(::testing::Message() << c.overlap << " weights flag " << c.weights_flag);
    const auto graph = compile({{"NEXG_DEVICES", "B"}, {"NEXG_STEP_OVERLAP_", c.overlap}}, false);
    for (std::uint64_t i = 0; i < 3; ++i) {
      execution_step& step = graph->steps[i];
      step.owner_index = 0;
      step.weight_input_start = 0;
      step.weights_flag = c.weights_flag;
      // The weights differ by step: 1, 2 and 3 times the base values. The network output comes
      // from step 2, so it is 2 * 3 * (1..6), that is 6 to 36. With the weights flag step 0's
      // weights are used and it is 2 to 12.
      step.weights = {input_tensor(static_cast<float>(i + 1))};
      step.weight_on_device = {false};
      if (i > 0) step.compiled = {};
    }
    // Input 0 of the sub-model now holds a weight. A link left in place would bind the network's
    // input to that same slot.
    graph->input_links.at(0) = no_link;  // the model input feeds no step now
    const auto network = create_infer_request(*graph);
    // A second inference shows that each instance still gets its own weights after the requests
    // have been used by other instances.
    for (int run = 0; run < 2; ++run) {
      network->infer();
      std::vector<float> expected;
      for (float v : values(input_tensor(c.expected_scale))) expected.push_back(2.0f * v);
      EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), expected) << run;
    }
  }
}

// Errors of preparing the next step end the inference; they do not move the step that ran.

TEST_F(RuntimeNetwork, AFailedPreparationOfTheNextStepEndsTheInferenceAndMovesNoStep) {
  // a and b form step 0 and c forms step 1, so exactly one step is still to be prepared while the
  // first one runs.
  const char* two_layers =
      "<layer_cache value=\"2\">\n  <layers>\n"
      "    <layer id=\"0\" value=\"1\"><input name=\"a\"/><output name=\"b\"/><op name=\"a\"/><op "
      "name=\"b\"/>"
      "</layer>\n"
      "    <layer id=\"1\" value=\"1\"><input name=\"c\"/><output name=\"c\"/><op name=\"c\"/></layer>\n"
      "  </layers>\n</layer_cache>\n";
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked first step" : "plain first step");
    test_devices().reset();
    const auto graph = compile_model(chunk_model(2, false, 0), two_layers,
                                     {{"NEXG_DEVICES", "B,C"}, {"NEXG_STEP_DEVICE_ASG", "1:C"}});
    ASSERT_EQ(graph->steps.size(), 2u);
    ASSERT_EQ(step_compiled_device_name(*graph, 1), "C");
    // Step 1 also reads the network input, so preparing it binds that input into its request.
    graph->extra_input_links[0].push_back({1, 0});
    // Two rows in chunks of two make a single full chunk without a remainder, so both passes of
    // the loop expect one run.
    if (chunked) make_chunked(*graph, 2, 2, graph->input_links.at(0).second, 1);
    const auto network = create_infer_request(*graph);
    // The network's own input tensor is set on the requests directly (a foreign one is copied).
    const auto own = network->request_get_tensor(graph->inputs().at(0));
    core::tensor_handle_copy_into(input_tensor(1.0f), own);
    {
      std::lock_guard<std::mutex> lock(test_devices().mutex);
      // Requests on C now throw when a tensor is set. Step 1 is on C, so the error comes from
      // preparing it while step 0 on B has no fault of its own.
      test_devices().failing_sets.insert("C");
    }
    EXPECT_NE(testing::error_text([&] { network->infer(); }).find("fails setting a tensor"),
              std::string::npos);
    // C is next in the device list, so taking the preparation error for a failed run of step 0
    // would have moved it there. It has to stay on B.
    EXPECT_EQ(step_compiled_device_name(*graph, 0), "B");
    EXPECT_EQ(network->step_devices().at(0), "B");
    EXPECT_EQ(network->inference_count(), 0u);
    // The one run is step 0's. Step 1 was never started, and step 0 was not tried again.
    EXPECT_EQ(test_devices().runs.load(), 1);
  }
}

// Step tensor dumps.

class StepDumps : public RuntimeNetwork {
 protected:
  // Registers the two dump options with the graph's registry before setting them by name.
  // `selection` is the text that picks the steps, and `numbered` puts the inference number into
  // the file names. The tests call this before they create the network.
  void enable(execution_graph& graph, const std::string& selection, bool numbered) {
    plugin::register_option<plugin::dump_step_tensors_option>(*graph.option_registry);
    plugin::register_option<plugin::dump_request_counter_option>(*graph.option_registry);
    graph.options.apply_string_map(
        {{"NEXG_DUMP_TS", selection}, {"NEXG_DUMP_REQ_CNTR", numbered ? "YES" : "NO"}},
        plugin::option_mode::compile_time);
    // A name that would leave the folder if it were used as a path.
    graph.model_name = "../up/net";
  }
  // Runs `work` inside a fresh folder and lists the files it wrote, relative to the folder above.
  std::vector<std::string> written_by(const std::function<void()>& work) {
    // The work runs in a folder one level below the temporary one, so a file written through the
    // ".." in the model name lands where the listing still finds it.
    std::filesystem::create_directory(work_ / "inner");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work_ / "inner");
    try {
      work();
    } catch (...) {
      // The working folder belongs to the whole process. It is put back on an exception too,
      // otherwise later tests would run inside a folder that is about to be deleted.
      std::filesystem::current_path(previous);
      throw;
    }
    std::filesystem::current_path(previous);
    std::vector<std::string> files;
    // The walk starts above the inner folder, so stray files appear in the list and break the
    // comparison with the expected names.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work_.path()))
      if (entry.is_regular_file())
        files.push_back(std::filesystem::relative(entry.path(), work_.path()).string());
    // Directory iteration has no fixed order, so the names are sorted, and the expected lists are
    // sorted likewise.
    std::sort(files.begin(), files.end());
    return files;
  }
  std::string read(const std::string& name) {
    std::ifstream in(std::filesystem::path(work_ / "inner") / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  testing::temp_directory work_;
};

std::vector<float> floats_of(const std::string& bytes) {
  std::vector<float> v(bytes.size() / sizeof(float));
  // The bytes are copied and not read through a cast pointer, since a string's buffer need not be
  // aligned for floats. Bytes beyond the last whole float are dropped.
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

TEST_F(StepDumps, ASelectedStepWritesItsInputsAndOutputsInsideTheWorkingFolder) {
  for (bool numbered : {false, true}) {
    SCOPED_TRACE(numbered ? "numbered" : "not numbered");
    // The second pass must start without the files of the first, as the listing takes in
    // everything it finds.
    std::filesystem::remove_all(work_ / "inner");
    const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
    enable(*graph, "1", numbered);
    const auto network = create_infer_request(*graph);
    const auto x = input_tensor(1.0f);
    network->request_set_tensor(graph->inputs().at(0), x);
    // Two inferences separate the modes: numbered names give six files for each, twelve in all,
    // while plain names are written over and leave six.
    const auto files = written_by([&] {
      network->infer();
      network->infer();
    });
    std::vector<std::string> expected;
    for (const std::string& number :
         numbered ? std::vector<std::string>{"_infer0000", "_infer0001"} : std::vector<std::string>{""}) {
      // The separators of "../up/net" have become underscores, so the name is a plain file name.
      // The 1 after it is the step index.
      const std::string base = "inner/.._up_net_1" + number;
      for (const char* name :
           {"_input.lst", "_input_0.bin", "_input_0.txt", "_outpt.lst", "_output_0.bin", "_output_0.txt"})
        expected.push_back(base + name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    // Step 1 reads x + x and writes (x + x) + (x + x).
    const std::string base = std::string(".._up_net_1") + (numbered ? "_infer0001" : "");
    std::vector<float> in, out;
    for (float v : values(x)) {
      in.push_back(2.0f * v);
      out.push_back(4.0f * v);
    }
    EXPECT_EQ(floats_of(read(base + "_input_0.bin")), in);
    EXPECT_EQ(floats_of(read(base + "_output_0.bin")), out);
    // The list file holds just the name of the binary file, with no folder and no line end, as the
    // comparison is exact.
    EXPECT_EQ(read(base + "_input.lst"), base + "_input_0.bin");
  }
}

TEST_F(StepDumps, NothingIsWrittenWithoutASelection) {
  // An empty text and "NO" select nothing, and "7" names a step that this three-step graph does
  // not have. None of them may leave even a list file behind.
  for (const char* selection : {"", "NO", "7"}) {
    std::filesystem::remove_all(work_ / "inner");
    const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
    enable(*graph, selection, true);
    const auto network = create_infer_request(*graph);
    network->request_set_tensor(graph->inputs().at(0), input_tensor(1.0f));
    EXPECT_TRUE(written_by([&] { network->infer(); }).empty()) << selection;
  }
}

TEST_F(StepDumps, AChunkedStepIsWrittenChunkByChunk) {
  const auto graph = compile_model(chunk_model(4, false, 0), one_layer_cache, {{"NEXG_DEVICES", "B"}});
  // Ten rows in chunks of four make chunks at rows 0 and 4 and a remainder of two rows at 8, which
  // gives the offsets in the file names below.
  make_chunked(*graph, 10, 4, graph->input_links.at(0).second, 1);
  enable(*graph, "YES", false);
  const auto network = create_infer_request(*graph);
  const auto x = f32_rows(10, -1.0f);
  network->network_set_port_tensor(graph->inputs().at(0), x);
  const auto files = written_by([&] { network->infer(); });
  std::vector<std::string> expected{"inner/.._up_net_0_input.lst", "inner/.._up_net_0_outpt.lst"};
  for (const char* offset : {"00", "04", "08"}) {
    for (const char* kind : {"_input_0_d00_", "_output_0_d00_"}) {
      expected.push_back(std::string("inner/.._up_net_0") + kind + offset + ".bin");
      expected.push_back(std::string("inner/.._up_net_0") + kind + offset + ".txt");
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  const float* px = core::tensor_handle_data_as<float>(x, core::element_type_f32);
  for (const auto& [offset, rows] : {std::pair<std::uint64_t, std::uint64_t>{0, 4}, {4, 4}, {8, 2}}) {
    // The file names carry the row offset with two digits, so 4 is written as "04".
    const std::string number = offset < 10 ? "0" + std::to_string(offset) : std::to_string(offset);
    const auto in = floats_of(read(".._up_net_0_input_0_d00_" + number + ".bin"));
    const auto out = floats_of(read(".._up_net_0_output_0_d00_" + number + ".bin"));
    // The last chunk has 2 rows and so 6 floats. Its file must hold only the rows that were
    // computed, not the 4 rows the step was compiled for.
    ASSERT_EQ(in.size(), rows * 3) << offset;
    ASSERT_EQ(out.size(), rows * 3) << offset;
    for (std::uint64_t k = 0; k < rows * 3; ++k) {
      EXPECT_EQ(in[k], px[offset * 3 + k]);
      EXPECT_EQ(out[k], 8.0f * px[offset * 3 + k]);
    }
  }
  // Every chunk writes the list file again under the same name, so at the end it names only the
  // last chunk, the one at row 8.
  EXPECT_EQ(read(".._up_net_0_outpt.lst"), ".._up_net_0_output_0_d00_08.bin");
}

// The asynchronous request runs a runtime network on the graph's executors.

TEST_F(RuntimeNetwork, TheAsynchronousRequestRunsEveryStep) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
  const auto task = create_async_infer_request(*graph);
  ASSERT_NE(task, nullptr);
  task->begin_run();
  // The run goes on the graph's executors, so the counter is meaningful only after the wait.
  task->wait_done();
  EXPECT_EQ(test_devices().runs.load(), 3);
}

// The tensor planner over the three-step chain made into instances of step 0.

class TensorPlanner : public RuntimeNetwork {
 protected:
  execution_graph_ptr instance_chain() {
    auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
    // Every step, step 0 included, names step 0 as its owner, which is what makes the planner
    // handle them as one group. The sub-models stay in place, since planning runs nothing.
    for (auto& step : graph->steps) step.owner_index = 0;
    return graph;
  }
  tensor_allocator counting_allocator() {
    return
        [this](const core::element_type& type, const core::static_shape& shape, const std::string& device) {
          ++made_;
          devices_.push_back(device);
          return core::tensor_handle_allocate(type, shape, core::make_default_allocator());
        };
  }
  int made_ = 0;
  std::vector<std::string> devices_;
};

TEST_F(TensorPlanner, AChainOfThreeInstancesReusesTheFirstTensor) {
  const auto graph = instance_chain();
  tensor_planner planner(graph, counting_allocator());
  planner.plan();
  const auto& a = planner.assignment();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_NE(a.at({0, 0}).implementation(), a.at({1, 0}).implementation());
  // When step 2 runs, step 1 has already read step 0's output, so that tensor is free again. Step
  // 1's own output is being read at that moment and cannot be used. Two tensors are therefore
  // enough for three steps.
  EXPECT_EQ(a.at({2, 0}).implementation(), a.at({0, 0}).implementation());
  EXPECT_EQ(planner.pools().at({0, 0}).size(), 2u);
  EXPECT_EQ(made_, 2);
  EXPECT_EQ(devices_, (std::vector<std::string>{"B", "B"}));
  // The network output keeps its reader.
  EXPECT_EQ(planner.readers(graph->output_links.at(0)), 1u);
}

TEST_F(TensorPlanner, AnOutputReadByALaterStepIsNotReused) {
  const auto graph = instance_chain();
  // The key is the reading step with its input, the value the source step with its output. This
  // makes step 2 read step 0's output, which is then still needed while step 2 writes, so a third
  // tensor has to be made.
  graph->step_links[{2, 99}] = {0, 0};
  tensor_planner planner(graph, counting_allocator());
  planner.plan();
  EXPECT_EQ(made_, 3);
  EXPECT_EQ(planner.pools().at({0, 0}).size(), 3u);
}

TEST_F(TensorPlanner, ChunkedOwnersGetWholeOutputs) {
  const auto graph = instance_chain();
  step_chunking chunking;
  chunking.full_length = 4096;
  chunking.chunk_length = 512;
  chunking.output_axis = 1;
  graph->steps[0].chunking = chunking;
  tensor_planner planner(graph, counting_allocator());
  planner.plan();
  // The sub-model's output is [2,3]. The planner replaces the chunked axis by the full length, not
  // the chunk length, so one tensor takes the results of all chunks: [2,4096].
  EXPECT_EQ(core::tensor_handle_shape(planner.assignment().at({0, 0})), (core::static_shape{2, 4096}));
  // The output has two axes, so axis 5 does not exist and planning has to fail instead of writing
  // past the shape.
  graph->steps[0].chunking->output_axis = 5;
  tensor_planner beyond(graph, counting_allocator());
  EXPECT_THROW(beyond.plan(), core::general_error);
}

TEST_F(TensorPlanner, NoInstancesNoPlanAndOwnOutputsAreRefused) {
  // No step has an owner index here, so the planner has no group to work on: it makes no tensors,
  // and a direct request to assign an output of step 0 is an error.
  const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
  tensor_planner planner(graph, counting_allocator());
  planner.plan();
  EXPECT_TRUE(planner.assignment().empty());
  EXPECT_TRUE(planner.pools().empty());
  EXPECT_THROW(planner.assign_output(0, 0), core::general_error);
  auto chain = instance_chain();
  // An allocator that gives back an empty handle has to stop the plan with an error, so that no
  // step is assigned a missing tensor.
  tensor_planner empty(chain, [](const core::element_type&, const core::static_shape&, const std::string&) {
    return core::tensor_handle();
  });
  EXPECT_THROW(empty.plan(), core::general_error);
}

}  // namespace
}  // namespace inferium::runtime
