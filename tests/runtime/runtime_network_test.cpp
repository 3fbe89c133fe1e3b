// The runtime network over the device plugin "ACC" and the test devices: the base's tensors and
// port tables, step binding, and whole inferences through the alternative variant compared with
// evaluating the model on the host.

#include "inferium/runtime/runtime_network.hpp"
#include "inferium/runtime/tensor_planner.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "tests/plugin/device/fake_backend.hpp"
#include "tests/plugin/program_build/program_build_models.hpp"
#include "tests/runtime/test_devices.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::runtime {
namespace {

using plugin::build_testing::chain_model;
using testing::test_devices;

const char* three_layer_cache =
    "<layer_cache value=\"3\">\n"
    "  <layers>\n"
    "    <layer id=\"0\" value=\"1\"><input name=\"a\"/><output name=\"a\"/><op name=\"a\"/></layer>\n"
    "    <layer id=\"1\" value=\"1\"><input name=\"b\"/><output name=\"b\"/><op name=\"b\"/></layer>\n"
    "    <layer id=\"2\" value=\"1\"><input name=\"c\"/><output name=\"c\"/><op name=\"c\"/></layer>\n"
    "  </layers>\n"
    "</layer_cache>\n";

class RuntimeNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    test_devices().reset();
    dispatcher_ = dispatcher::create_plugin_dispatcher("");
    testing::register_test_devices(*dispatcher_, {"A", "B", "C"});
    plugin_ = dispatcher_->get_or_create_plugin("ACC").plugin();
    cache_path_ = dir_ / "layers.xml";
    std::ofstream(cache_path_) << three_layer_cache;
  }

  execution_graph_ptr compile(std::map<std::string, std::string> options, bool alternative = true,
                              bool three_steps = true) {
    core::property_map config;
    if (three_steps) config[std::string(plugin::layer_cache_input_path_option::key)] = core::any_value(cache_path_);
    if (alternative) config[std::string(plugin::alternate_network_option::key)] = core::any_value(std::string("YES"));
    for (const auto& [key, value] : options) config[key] = core::any_value(value);
    chain_ = chain_model();
    return execution_graph_construct(chain_.model, plugin_, config);
  }

  // x in [2,3]: 1..6 scaled by `scale`.
  static core::tensor_handle input_tensor(float scale) {
    auto t = core::tensor_handle_allocate(core::element_type_f32, {2, 3}, core::make_default_allocator());
    float* p = core::tensor_handle_data_as<float>(t, core::element_type_f32);
    for (int k = 0; k < 6; ++k) p[k] = scale * static_cast<float>(k + 1);
    return t;
  }

  // The chain evaluated directly on the host.
  static std::vector<float> host_reference(const core::tensor_handle& x) {
    chain_model fresh;
    graph::tensor_list outs(1), ins{x};
    core::property_map context;
    graph::model_evaluate(*fresh.model, outs, ins, context);
    const float* p = core::tensor_handle_data_as<float>(outs[0], core::element_type_f32);
    return std::vector<float>(p, p + 6);
  }

  static std::vector<float> values(const core::tensor_handle& t) {
    const float* p = core::tensor_handle_data_as<float>(t, core::element_type_f32);
    return std::vector<float>(p, p + core::tensor_handle_element_count(t));
  }

  testing::scoped_fake_backend backend_{{"3720"}};
  testing::temp_directory dir_;
  std::string cache_path_;
  chain_model chain_;
  std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher_;
  std::shared_ptr<dispatcher::plugin_interface> plugin_;
};

TEST_F(RuntimeNetwork, TheAlternativeNetworkEqualsHostEvaluation) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  ASSERT_EQ(graph->steps.size(), 3u);
  const auto network = create_infer_request(*graph);
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(network->step_devices(), (std::vector<std::string>{"B", "B", "B"}));
  for (float scale : {1.0f, -0.5f}) {
    const auto x = input_tensor(scale);
    network->request_set_tensor(graph->inputs().at(0), x);
    network->infer();
    EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), host_reference(x)) << scale;
  }
  EXPECT_EQ(network->inference_count(), 2u);
  EXPECT_EQ(test_devices().runs.load(), 6);
}

TEST_F(RuntimeNetwork, PortTablesFollowTheLinks) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  const auto network = create_infer_request(*graph);
  const auto& tables = network->step_port_tables();
  ASSERT_EQ(tables.size(), 3u);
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
  const int before = test_devices().device_tensors.load();
  const auto empty = network->network_make_tensor(core::element_type_f32, {0, 3}, "B");
  EXPECT_EQ(core::tensor_handle_element_count(empty), 0u);
  EXPECT_EQ(test_devices().device_tensors.load(), before);
  network->network_make_tensor(core::element_type_f32, {2, 3}, "B");
  EXPECT_EQ(test_devices().device_tensors.load(), before + 1);
  network->network_make_tensor(core::element_type_f32, {2, 3}, host_device_name);
  EXPECT_EQ(test_devices().device_tensors.load(), before + 1);
}

TEST_F(RuntimeNetwork, TheRunnableStepSearchWrapsAndEndsWhenNoStepRuns) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  const auto network = create_infer_request(*graph);
  EXPECT_EQ(network->network_next_runnable_step(1), 1u);
  EXPECT_EQ(network->network_next_runnable_step(3), 0u);
  // With every step skipped the search ends instead of going round for ever.
  for (auto& step : graph->steps) {
    step.compiled = {};
    step.owner_index.reset();
  }
  EXPECT_EQ(network->network_next_runnable_step(0), no_step);
}

TEST_F(RuntimeNetwork, ContiguousCopySharesSplitSevenOverThree) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shares;
  for (std::uint64_t t = 0; t < 3; ++t) shares.push_back(copy_share(7, 3, t));
  EXPECT_EQ(shares, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {3, 5}, {5, 7}}));
  EXPECT_EQ(copy_share(5, 1, 0), (std::pair<std::uint64_t, std::uint64_t>{0, 5}));
  EXPECT_EQ(copy_share(0, 4, 2), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST_F(RuntimeNetwork, WeightsOfAStepWithoutSubModelOrOwnerAreRefused) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}});
  // Steps holding their own sub-model without an owner index bind as their own owner.
  EXPECT_FALSE(graph->steps[0].owner_index.has_value());
  const auto network = create_infer_request(*graph);
  graph->steps[0].compiled = {};
  EXPECT_THROW(network->network_bind_step_stored_tensors(0, network->step_requests()[0]), core::general_error);
}

// The main network.

TEST_F(RuntimeNetwork, TheMainNetworkEqualsHostEvaluation) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
  const auto network = create_infer_request(*graph);
  for (float scale : {1.0f, 3.0f}) {
    const auto x = input_tensor(scale);
    network->request_set_tensor(graph->inputs().at(0), x);
    network->infer();
    EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), host_reference(x)) << scale;
  }
  // Both variants give the same outputs.
  const auto alt_graph = compile({{"NEXG_DEVICES", "B"}}, true);
  const auto alt = create_infer_request(*alt_graph);
  const auto x = input_tensor(3.0f);
  alt->request_set_tensor(alt_graph->inputs().at(0), x);
  alt->infer();
  EXPECT_EQ(values(alt->request_get_tensor(alt_graph->outputs().at(0))),
            values(network->request_get_tensor(graph->outputs().at(0))));
}

TEST_F(RuntimeNetwork, AFailedRunMovesTheStepToTheNextDevice) {
  const auto graph = compile({{"NEXG_DEVICES", "B,C"}}, false);
  const auto network = create_infer_request(*graph);
  EXPECT_EQ(network->step_devices(), (std::vector<std::string>{"B", "B", "B"}));
  {
    std::lock_guard<std::mutex> lock(test_devices().mutex);
    test_devices().failing_runs.insert("B");
  }
  const auto x = input_tensor(2.0f);
  network->request_set_tensor(graph->inputs().at(0), x);
  network->infer();
  EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), host_reference(x));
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
  try {
    network->infer();
    FAIL() << "the inference ran";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("no device of the list is left"), std::string::npos) << e.what();
  }
  EXPECT_EQ(network->inference_count(), 0u);
}

TEST_F(RuntimeNetwork, TheReferenceCheckSwitchesAWrongDevice) {
  {
    std::lock_guard<std::mutex> lock(test_devices().mutex);
    test_devices().wrong_results.insert("B");
  }
  const auto graph = compile({{"NEXG_DEVICES", "B"}, {"NEXG_REF_CHECK", "YES"}, {"NEXG_REF_DEVICE", "C"}}, false);
  ASSERT_TRUE(static_cast<bool>(graph->output_comparator));
  const auto network = create_infer_request(*graph);
  for (float scale : {1.0f, 2.0f}) {
    const auto x = input_tensor(scale);
    network->request_set_tensor(graph->inputs().at(0), x);
    network->infer();
    EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), host_reference(x)) << scale;
  }
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(graph->steps[i].use_reference_device) << i;
    EXPECT_EQ(step_compiled_device_name(*graph, i), "C") << i;
  }
}

TEST_F(RuntimeNetwork, TheReferenceCheckKeepsAGoodDevice) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}, {"NEXG_REF_CHECK", "YES"}, {"NEXG_REF_DEVICE", "C"}}, false);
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
  for (std::uint64_t i = 0; i < 3; ++i) {
    graph->steps[i].owner_index = 0;
    graph->steps[i].weight_input_start = 1;
    if (i > 0) graph->steps[i].compiled = {};
  }
  const auto network = create_infer_request(*graph);
  EXPECT_TRUE(network->network_step_has_request(0));
  EXPECT_FALSE(network->network_step_has_request(1));
  const auto x = input_tensor(1.5f);
  network->request_set_tensor(graph->inputs().at(0), x);
  network->infer();
  EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), host_reference(x));
  EXPECT_EQ(test_devices().runs.load(), 3);
  // A failed run of an instance moves its owner, and every instance with it.
  {
    std::lock_guard<std::mutex> lock(test_devices().mutex);
    test_devices().failing_runs.insert("B");
  }
  const auto y = input_tensor(-2.0f);
  network->request_set_tensor(graph->inputs().at(0), y);
  network->infer();
  EXPECT_EQ(values(network->request_get_tensor(graph->outputs().at(0))), host_reference(y));
  EXPECT_EQ(step_compiled_device_name(*graph, 0), "C");
  EXPECT_EQ(step_compiled_device_name(*graph, 2), "C");
}

TEST_F(RuntimeNetwork, AChunkedStepEqualsTheWholeComputation) {
  // One step compiled for 2 rows runs over 5 rows: two chunks of 2 and a remainder of 1.
  std::ofstream(cache_path_) << "<layer_cache value=\"1\">\n  <layers>\n"
                                  "    <layer id=\"0\" value=\"1\"><input name=\"a\"/><output name=\"c\"/>"
                                  "<op name=\"a\"/><op name=\"b\"/><op name=\"c\"/></layer>\n"
                                  "  </layers>\n</layer_cache>\n";
  const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
  ASSERT_EQ(graph->steps.size(), 1u);
  execution_step& step = graph->steps[0];
  step.owner_index = 0;
  step.weight_input_start = 1;
  step_chunking chunking;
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
  network->network_set_port_tensor(graph->inputs().at(0), x);
  network->infer();
  const auto out = network->request_get_tensor(graph->outputs().at(0));
  ASSERT_EQ(core::tensor_handle_shape(out), (core::static_shape{5, 3}));
  std::vector<float> expected;
  for (int k = 0; k < 15; ++k) expected.push_back(8.0f * p[k]);  // x + x three times, exact in binary
  EXPECT_EQ(values(out), expected);
  EXPECT_EQ(test_devices().runs.load(), 3);
}

// The tensor planner over the three-step chain made into instances of step 0.

class TensorPlanner : public RuntimeNetwork {
 protected:
  execution_graph_ptr instance_chain() {
    auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
    for (auto& step : graph->steps) step.owner_index = 0;
    return graph;
  }
  tensor_allocator counting_allocator() {
    return [this](const core::element_type& type, const core::static_shape& shape, const std::string& device) {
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
  EXPECT_EQ(a.at({2, 0}).implementation(), a.at({0, 0}).implementation());
  EXPECT_EQ(planner.pools().at({0, 0}).size(), 2u);
  EXPECT_EQ(made_, 2);
  EXPECT_EQ(devices_, (std::vector<std::string>{"B", "B"}));
  // The network output keeps its reader.
  EXPECT_EQ(planner.readers(graph->output_links.at(0)), 1u);
}

TEST_F(TensorPlanner, AnOutputReadByALaterStepIsNotReused) {
  const auto graph = instance_chain();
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
  EXPECT_EQ(core::tensor_handle_shape(planner.assignment().at({0, 0})), (core::static_shape{2, 4096}));
  graph->steps[0].chunking->output_axis = 5;
  tensor_planner beyond(graph, counting_allocator());
  EXPECT_THROW(beyond.plan(), core::general_error);
}

TEST_F(TensorPlanner, NoInstancesNoPlanAndOwnOutputsAreRefused) {
  const auto graph = compile({{"NEXG_DEVICES", "B"}}, false);
  tensor_planner planner(graph, counting_allocator());
  planner.plan();
  EXPECT_TRUE(planner.assignment().empty());
  EXPECT_TRUE(planner.pools().empty());
  EXPECT_THROW(planner.assign_output(0, 0), core::general_error);
  auto chain = instance_chain();
  tensor_planner empty(chain, [](const core::element_type&, const core::static_shape&, const std::string&) {
    return core::tensor_handle();
  });
  EXPECT_THROW(empty.plan(), core::general_error);
}

}  // namespace
}  // namespace inferium::runtime
