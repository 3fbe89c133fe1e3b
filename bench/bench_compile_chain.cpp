// Compiling a long chain of small layers on both devices through the dispatcher, without a
// compiled-model cache: a layer is an addition of a constant followed by a rectifier, so that a
// chain of n layers is a graph of 3n + 2 nodes. Compile time should grow in proportion to the
// chain's length: the times per layer (items per second) of 1,000, 4,000 and 20,000 layers are
// read side by side. A second case compiles chains from several threads at once.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"

namespace {

using namespace inferium;

constexpr int width = 16;

// x: [1,16] through `layers` layers of x + c_l, then max(0, .).
std::shared_ptr<graph::model> add_rectify_chain(int layers) {
  const core::element_type f32 = core::element_type_f32;
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_text("[1,16]"));
  x->set_given_name("x");
  graph::output_port port = x->default_output_port();
  for (int l = 0; l < layers; ++l) {
    std::vector<float> values(width);
    for (int c = 0; c < width; ++c) values[c] = 0.01f * static_cast<float>((c * 7 + l) % 13 - 6);
    auto shift = std::make_shared<graph::constant_node>(f32, core::static_shape{1, width}, values);
    auto add = ops::make_element_wise_add_op(port, shift->default_output_port());
    port = ops::make_rectify_op(add->default_output_port())->default_output_port();
  }
  auto result = graph::make_result_node(port);
  result->set_given_name("out");
  return graph::model::construct_results_parameters({result}, {x}, "add_rectify_chain");
}

// Each iteration compiles a chain of its own, made outside the timing, and releases it.
template <typename Dispatcher>
void compile_chains(benchmark::State& state, Dispatcher& dispatcher, const std::string& device) {
  const int layers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto model = add_rectify_chain(layers);
    state.ResumeTiming();
    auto compiled = dispatcher.compile_loaded_model(model, device, {});
    benchmark::DoNotOptimize(compiled);
    state.PauseTiming();
    compiled = {};
    model.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * layers);
}

void BM_CompileChain(benchmark::State& state, const std::string& device) {
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  compile_chains(state, *dispatcher, device);
}

// Several chains compiled at once from threads of one dispatcher, as a service loading several
// models does: with free cores, the compiles per second of four threads should be about four times
// those of one.
void BM_CompileChainsAtOnce(benchmark::State& state, const std::string& device) {
  static auto dispatcher = dispatcher::create_plugin_dispatcher("");
  compile_chains(state, *dispatcher, device);
}

}  // namespace

// Each case on each device.
[[maybe_unused]] const bool registered = [] {
  for (const std::string device : {"ACC", "GFX"}) {
    benchmark::RegisterBenchmark(("BM_CompileChain/" + device).c_str(), BM_CompileChain, device)
        ->Arg(1000)
        ->Arg(4000)
        ->Arg(20000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_CompileChainsAtOnce/" + device).c_str(), BM_CompileChainsAtOnce, device)
        ->Arg(4000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime()
        ->Threads(1)
        ->Threads(4);
  }
  return true;
}();
