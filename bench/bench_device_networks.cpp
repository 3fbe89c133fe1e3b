// Two small networks built with the operation factories, compiled and run on each host device
// ("ACC" and "GFX") through the public road (dispatcher, compiled model, inference request), beside
// the same networks in PyTorch (bench/torch_networks.py, run with /usr/bin/python3 under
// torch.no_grad and torch.set_num_threads), on one thread and on every hardware thread (the
// processors of the affinity mask: under `taskset -c 0-7` that is eight):
//   residual_block: [1,64,56,56] -> conv3x3 + bias + relu -> conv3x3 + bias -> + input -> relu
//   classifier:     [1,3,224,224] -> five conv3x3 + bias + relu (a 2x2 max pool after the second)
//                   -> mean over the spatial axes -> matmul + bias -> softmax
// The device's thread count per request follows its options: the default (low-latency) goal gives
// a request every hardware thread; the throughput goal with a request count equal to the hardware
// thread count gives each request one thread. The two devices name the request count differently
// (INFERENCE_REQUEST_COUNT_LIMIT and HINT_REQUEST_NUMBER).
// The last entry of each network, thread count and device reports ours_ms, torch_ms and
// torch_over_ours (1 or more is as fast as PyTorch or faster). PyTorch's script runs in the same
// process run, just before the timings of its thread count, so that the machine's load is alike
// for both.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/run_threads.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/normalized_exponential_ops.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "python_timings.hpp"

namespace {

using namespace inferium;

std::vector<float> values(std::uint64_t count, unsigned seed, float scale) {
  std::vector<float> v(count);
  std::uint32_t x = seed;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = (static_cast<float>((x >> 9) % 1999) / 999.0f - 1.0f) * scale;
  }
  return v;
}

std::uint64_t count_of(const core::static_shape& s) {
  std::uint64_t n = 1;
  for (std::uint64_t v : s) n *= v;
  return n;
}

graph::output_port constant(const core::static_shape& shape, unsigned seed, float scale) {
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, shape,
                                                  values(count_of(shape), seed, scale));
  return c->output_port(0);
}

// conv3x3 (pads 1) + a per-channel bias.
graph::output_port conv_bias(const graph::output_port& in, std::uint64_t in_channels,
                             std::uint64_t out_channels, std::uint64_t stride, unsigned seed) {
  const graph::output_port filter = constant({out_channels, in_channels, 3, 3}, seed, 0.1f);
  auto conv = ops::make_convolution_op(in, filter, {stride, stride}, {1, 1}, {1, 1}, {1, 1});
  auto bias =
      ops::make_element_wise_add_op(conv->output_port(0), constant({1, out_channels, 1, 1}, seed + 1, 0.1f));
  return bias->output_port(0);
}

graph::output_port relu(const graph::output_port& in) { return ops::make_rectify_op(in)->output_port(0); }

std::shared_ptr<graph::model> residual_block() {
  auto x =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,64,56,56]"));
  x->set_given_name("x");
  const graph::output_port first = relu(conv_bias(x->output_port(0), 64, 64, 1, 11));
  const graph::output_port second = conv_bias(first, 64, 64, 1, 23);
  auto sum = ops::make_element_wise_add_op(second, x->output_port(0));
  auto out = ops::make_rectify_op(sum->output_port(0));
  out->set_given_name("y");
  return graph::model::construct_results_parameters({graph::make_result_node(out->output_port(0))}, {x},
                                                    "residual_block");
}

std::shared_ptr<graph::model> classifier() {
  struct layer {
    std::uint64_t in, out, stride;
  };
  const layer layers[] = {{3, 32, 2}, {32, 64, 1}, {64, 128, 2}, {128, 256, 2}, {256, 512, 2}};
  auto x =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,3,224,224]"));
  x->set_given_name("x");
  graph::output_port y = x->output_port(0);
  unsigned seed = 31;
  for (std::size_t i = 0; i < std::size(layers); ++i) {
    y = relu(conv_bias(y, layers[i].in, layers[i].out, layers[i].stride, seed));
    seed += 2;
    if (i == 1) y = ops::make_max_pool_op(y, {2, 2}, {0, 0}, {0, 0}, {2, 2})->output_port(0);
  }
  auto axes = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                     std::vector<std::int64_t>{2, 3});
  auto mean = ops::make_mean_reduction_op(y, axes->output_port(0), false);
  auto product = ops::make_matrix_multiply_op(mean->output_port(0), constant({512, 1000}, 97, 0.1f));
  auto logits = ops::make_element_wise_add_op(product->output_port(0), constant({1, 1000}, 98, 0.1f));
  auto out = ops::make_normalized_exponential_op_v2(logits->output_port(0), 1);
  out->set_given_name("y");
  return graph::model::construct_results_parameters({graph::make_result_node(out->output_port(0))}, {x},
                                                    "classifier");
}

// The threads a low-latency request takes: the processors this process may run on.
int hardware_threads() { return compute::hardware_thread_count(); }

// ---- PyTorch's times, from one run of the script per thread count.

std::map<std::string, double> torch_milliseconds(int threads) {
  return python_milliseconds(INFERIUM_BENCH_SOURCE_DIR "/torch_networks.py", std::to_string(threads));
}

std::map<std::string, double> ours_ms;   // by "<network>/<threads>/<device>"
std::map<std::string, double> torch_ms;  // by "<network>/<threads>"

std::string key_of(const std::string& network, int threads) {
  return network + "/" + std::to_string(threads);
}

// The options that give each request of the device one thread: the throughput goal with a request
// count of the hardware threads.
core::property_map one_thread_options(const std::string& device) {
  core::property_map properties;
  properties.emplace("PERFORMANCE_GOAL", core::any_value(std::string("HIGH_YIELD")));
  if (device == "GFX") {
    properties.emplace("HINT_REQUEST_NUMBER",
                       core::make_any_value(static_cast<std::uint32_t>(hardware_threads())));
  } else {
    properties.emplace("INFERENCE_REQUEST_COUNT_LIMIT", core::any_value(std::to_string(hardware_threads())));
  }
  return properties;
}

void ours(benchmark::State& state, const std::string& network, int threads, const std::string& device) {
  std::shared_ptr<graph::model> model = network == "residual_block" ? residual_block() : classifier();
  const core::property_map properties = threads == 1 ? one_thread_options(device) : core::property_map{};
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  auto compiled = dispatcher->compile_loaded_model(model, device, properties);
  auto request = dispatcher::compiled_model_handle_create_request(compiled);
  core::tensor_handle input = dispatcher::infer_request_get_input_tensor(request, 0);
  const std::vector<float> x = values(core::tensor_handle_element_count(input), 7, 0.5f);
  std::memcpy(core::tensor_handle_data(input), x.data(), x.size() * sizeof(float));
  for (int i = 0; i < 3; ++i) dispatcher::infer_request_run(request);  // warm-up
  double total = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    dispatcher::infer_request_run(request);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  ours_ms[key_of(network, threads) + "/" + device] = runs ? total / static_cast<double>(runs) * 1e3 : 0.0;
  // The device's result is the model's host evaluation, within the compute table's tolerance.
  const core::tensor_handle out = dispatcher::infer_request_get_output_tensor(request, 0);
  graph::tensor_list reference(1);
  core::property_map context;
  graph::model_evaluate(*model, reference, {input}, context);
  const float* y = static_cast<const float*>(core::tensor_handle_data(out));
  const float* r = static_cast<const float*>(core::tensor_handle_data(reference[0]));
  const std::uint64_t n = core::tensor_handle_element_count(out);
  float scale = 1.0f;
  for (std::uint64_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(r[i]));
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!(std::fabs(y[i] - r[i]) <= 1e-5f * scale + 1e-4f * std::fabs(r[i]))) {
      state.SkipWithError("the device's result differs from host evaluation");
      return;
    }
  }
}

void torch(benchmark::State& state, const std::string& network, int threads) {
  const std::map<std::string, double> times = torch_milliseconds(threads);
  for (auto _ : state) benchmark::DoNotOptimize(times.size());
  if (times.count(network) == 0) {
    state.SkipWithError("PyTorch is not available to /usr/bin/python3");
    return;
  }
  torch_ms[key_of(network, threads)] = times.at(network);
  state.counters["torch_ms"] = times.at(network);
}

void ratio(benchmark::State& state, const std::string& network, int threads, const std::string& device) {
  const std::string key = key_of(network, threads);
  for (auto _ : state) benchmark::DoNotOptimize(key.size());
  const double o = ours_ms[key + "/" + device], t = torch_ms[key];
  state.counters["threads"] = threads;
  state.counters["ours_ms"] = o;
  state.counters["torch_ms"] = t;
  state.counters["torch_over_ours"] = o > 0.0 ? t / o : 0.0;
}

const bool registered = [] {
  for (const int threads : {1, hardware_threads()}) {
    for (const std::string network : {"residual_block", "classifier"}) {
      const std::string name = key_of(network, threads);
      benchmark::RegisterBenchmark((name + "/torch").c_str(), [=](benchmark::State& s) {
        torch(s, network, threads);
      })->Iterations(1);
      for (const std::string device : {"ACC", "GFX"}) {
        benchmark::RegisterBenchmark((name + "/" + device + "/ours").c_str(),
                                     [=](benchmark::State& s) { ours(s, network, threads, device); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
        benchmark::RegisterBenchmark((name + "/" + device + "/ratio").c_str(), [=](benchmark::State& s) {
          ratio(s, network, threads, device);
        })->Iterations(1);
      }
    }
  }
  return true;
}();

}  // namespace
