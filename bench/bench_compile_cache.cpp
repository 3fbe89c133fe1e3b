// Compiling a convolution chain on "ACC" through the dispatcher, without a compiled-model cache,
// into an empty cache directory (compile and store), and from a filled one (the compile becomes
// an import). The cached benchmark checks first that the imported model was really imported and
// that its outputs equal those of a fresh compile, bit for bit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/plugin/executable_model.hpp"

namespace {

using namespace inferium;

// Builds the same small convolution network on demand and times its compilation in three cache
// states: unused, emptied before each compile, and already filled. Weights, biases and the test
// input come from fixed formulas, so separately built models of equal length have equal content,
// which lets a later compile find an earlier one's entry. The two cache benchmarks share one
// directory per process, so each clears it before its first cached compile and again after its
// loop.
constexpr int channels = 16;
constexpr int side = 32;

// x: [1,16,32,32] through `layers` 3x3 convolutions (padding 1) with a bias each.
std::shared_ptr<graph::model> conv_chain(int layers) {
  const core::element_type f32 = core::element_type_f32;
  // The shape text repeats `channels` and `side` as literals, so all three must change together.
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_text("[1,16,32,32]"));
  x->set_given_name("x");
  graph::output_port port = x->default_output_port();
  for (int l = 0; l < layers; ++l) {
    std::vector<float> weights(channels * channels * 9);
    for (std::size_t i = 0; i < weights.size(); ++i) {
      // Gives weights from -0.05 to 0.05: i = 0 in layer 0 yields 0 - 5, so -0.05, and in layer 1
      // it yields -0.04. The inner cast to int comes before the subtraction because i is unsigned
      // and 0 - 5 would wrap.
      weights[i] = 0.01f * static_cast<float>(static_cast<int>((i * 7 + l) % 11) - 5);
    }
    auto filter =
        std::make_shared<graph::constant_node>(f32, core::static_shape{channels, channels, 3, 3}, weights);
    std::vector<float> bias_values(channels);
    for (int c = 0; c < channels; ++c) bias_values[c] = 0.05f * static_cast<float>(c - l);
    auto bias =
        std::make_shared<graph::constant_node>(f32, core::static_shape{1, channels, 1, 1}, bias_values);
    // Stride 1 and padding 1 keep the side at 32 (32 + 2 - 3 + 1), so layers chain to any depth
    // and the output has as many elements as the input.
    auto conv = ops::make_convolution_op(port, filter->default_output_port(), {1, 1}, {1, 1}, {1, 1}, {1, 1});
    auto add = ops::make_element_wise_add_op(conv->default_output_port(), bias->default_output_port());
    port = add->default_output_port();
  }
  auto result = graph::make_result_node(port);
  result->set_given_name("out");
  return graph::model::construct_results_parameters({result}, {x}, "conv_chain");
}

// The process id keeps benchmark processes running at the same time out of each other's cache.
std::string cache_directory() {
  return (std::filesystem::temp_directory_path() / ("inferium_bench_cache_" + std::to_string(::getpid())))
      .string();
}

core::property_map with_cache(const std::string& dir) {
  core::property_map properties;
  properties.emplace("CACHE_DIR", core::any_value(dir));
  return properties;
}

std::vector<float> run_once(const dispatcher::compiled_model_handle& compiled) {
  auto request = dispatcher::compiled_model_handle_create_request(compiled);
  std::vector<float> x(channels * side * side);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.01f * static_cast<float>(i));
  // Copies 16 * 32 * 32 = 16384 floats, which must match the input shape in conv_chain.
  std::memcpy(core::tensor_handle_data(dispatcher::infer_request_get_input_tensor(request, 0)), x.data(),
              x.size() * sizeof(float));
  dispatcher::infer_request_run(request);
  dispatcher::infer_request_wait_for(request, 60000);
  const float* out = static_cast<const float*>(
      core::tensor_handle_data(dispatcher::infer_request_get_output_tensor(request, 0)));
  // Copies the values out, since the request goes out of scope on return. The input's size serves
  // as the output's because the chain preserves the shape.
  return std::vector<float>(out, out + x.size());
}

void BM_CompileWithoutCache(benchmark::State& state) {
  // The variable may share the namespace's name: lookup of a name before `::` ignores variables.
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  for (auto _ : state) {
    state.PauseTiming();
    auto model = conv_chain(static_cast<int>(state.range(0)));
    // Timing runs from here to the end of the loop body, so it includes releasing the compiled
    // model and the graph, as in the other two benchmarks.
    state.ResumeTiming();
    auto compiled = dispatcher->compile_loaded_model(model, "ACC", {});
    benchmark::DoNotOptimize(compiled);
  }
}

void BM_CompileIntoEmptyCache(benchmark::State& state) {
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  const std::string dir = cache_directory();
  for (auto _ : state) {
    state.PauseTiming();
    // Needed in each iteration, otherwise the second one would find the entry stored by the first.
    // An absent directory is not an error.
    std::filesystem::remove_all(dir);
    auto model = conv_chain(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    auto compiled = dispatcher->compile_loaded_model(model, "ACC", with_cache(dir));
    benchmark::DoNotOptimize(compiled);
  }
  std::filesystem::remove_all(dir);
}

void BM_CompileFromCache(benchmark::State& state) {
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  const std::string dir = cache_directory();
  const int layers = static_cast<int>(state.range(0));
  std::filesystem::remove_all(dir);
  const auto fresh = dispatcher->compile_loaded_model(conv_chain(layers), "ACC", {});
  // Only fills the cache, so its result is dropped; the next compile of an equal model should then
  // be the import.
  dispatcher->compile_loaded_model(conv_chain(layers), "ACC", with_cache(dir));
  const auto cached = dispatcher->compile_loaded_model(conv_chain(layers), "ACC", with_cache(dir));
  // An imported network is named after the model counter ("net<n>"); a compiled one keeps the
  // model's name.
  auto imported = std::dynamic_pointer_cast<plugin::executable_model>(cached.implementation());
  // rfind with position 0 tests only the start of the name: "net3" gives 0 and passes, while
  // "conv_chain" gives npos. The check therefore relies on conv_chain's model name not starting
  // with "net".
  if (!imported || imported->compiled_network()->metadata.name.rfind("net", 0) != 0) {
    state.SkipWithError("the second compile with a cache directory was not an import");
    return;
  }
  // Exact float comparison without tolerance; run_once feeds both models the same sine values.
  if (run_once(fresh) != run_once(cached)) {
    state.SkipWithError("the imported model's outputs differ from the compiled model's");
    return;
  }
  // The directory is left alone inside this loop, so the entry stored above serves each iteration.
  for (auto _ : state) {
    state.PauseTiming();
    auto model = conv_chain(layers);
    state.ResumeTiming();
    auto compiled = dispatcher->compile_loaded_model(model, "ACC", with_cache(dir));
    benchmark::DoNotOptimize(compiled);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

// The argument is the number of layers; comparing 2 with 8 helps tell fixed cost from cost per
// layer.
BENCHMARK(BM_CompileWithoutCache)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileIntoEmptyCache)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileFromCache)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
