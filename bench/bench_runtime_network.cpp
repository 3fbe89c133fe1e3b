// Per-request overhead of the runtime network: one inference of a ten-step program of tiny steps
// (x + x on [2,3] each) through the main network on a host-evaluating test device, in
// microseconds per step, beside evaluating the same model on the host directly; also with the steps
// as instances of one sub-model, on one request and alternating between two.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/runtime/runtime_network.hpp"
#include "tests/plugin/device/fake_backend.hpp"
#include "tests/plugin/program_build/program_build_models.hpp"
#include "tests/runtime/test_devices.hpp"
#include "tests/support/temp_directory.hpp"

namespace {

using namespace inferium;
constexpr int step_count = 10;

std::vector<std::string> step_names() {
  std::vector<std::string> names;
  for (int k = 0; k < step_count; ++k) names.push_back("s" + std::to_string(k));
  return names;
}

std::string layer_cache_text() {
  std::ostringstream out;
  out << "<layer_cache value=\"" << step_count << "\">\n  <layers>\n";
  int id = 0;
  for (const auto& n : step_names()) {
    out << "    <layer id=\"" << id++ << "\" value=\"1\"><input name=\"" << n << "\"/><output name=\"" << n
        << "\"/><op name=\"" << n << "\"/></layer>\n";
  }
  out << "  </layers>\n</layer_cache>\n";
  return out.str();
}

core::tensor_handle input_tensor() {
  auto t = core::tensor_handle_allocate(core::element_type_f32, {2, 3}, core::make_default_allocator());
  float* p = core::tensor_handle_data_as<float>(t, core::element_type_f32);
  for (int k = 0; k < 6; ++k) p[k] = 0.5f * static_cast<float>(k);
  return t;
}

// The ten steps as plain steps (argument 0), as instances of step 0 on one request (1), or as
// instances alternating between two requests (2).
void BM_NetworkInfer(benchmark::State& state) {
  inferium::testing::scoped_fake_backend backend{{"3720"}};
  inferium::testing::temp_directory dir;
  const std::string cache_path = dir / "layers.xml";
  std::ofstream(cache_path) << layer_cache_text();
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  inferium::testing::register_test_devices(*dispatcher, {"B"});
  auto plugin = dispatcher->get_or_create_plugin("ACC").plugin();
  core::property_map config;
  config[std::string(plugin::layer_cache_input_path_option::key)] = core::any_value(cache_path);
  config["NEXG_DEVICES"] = core::any_value(std::string("B"));
  const std::int64_t mode = state.range(0);
  config["NEXG_STEP_OVERLAP_"] = core::any_value(std::string(mode == 2 ? "YES" : "NO"));
  plugin::build_testing::chain_model chain(step_names());
  const auto graph = runtime::execution_graph_construct(chain.model, plugin, config);
  if (mode != 0) {
    for (std::uint64_t i = 0; i < graph->steps.size(); ++i) {
      graph->steps[i].owner_index = 0;
      graph->steps[i].weight_input_start = 1;
      if (i > 0) graph->steps[i].compiled = {};
    }
  }
  const auto network = runtime::create_infer_request(*graph);
  network->request_set_tensor(graph->inputs().at(0), input_tensor());
  for (auto _ : state) network->infer();
  state.counters["steps"] = static_cast<double>(graph->steps.size());
  state.counters["time_per_step"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(graph->steps.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HostEvaluate(benchmark::State& state) {
  plugin::build_testing::chain_model chain(step_names());
  const auto x = input_tensor();
  for (auto _ : state) {
    graph::tensor_list outs(1), ins{x};
    core::property_map context;
    graph::model_evaluate(*chain.model, outs, ins, context);
    benchmark::DoNotOptimize(outs);
  }
  state.counters["time_per_step"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * step_count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_NetworkInfer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostEvaluate)->Unit(benchmark::kMicrosecond);

}  // namespace
