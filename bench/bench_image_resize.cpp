// The resize step a preprocessing pipeline adds (a 1920x1080 NHWC frame to 224x224, in the window
// form of the linear mode, and nearest) through a plan on the thread count given by the argument,
// on u8 frames (an application's camera frames, resized before their conversion to floats) and on
// f32 ones. Pixels per second count the source's pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/resize/resize_op_2.hpp"
#include "inferium/transformations/preprocess/resize_step.hpp"

namespace {

using namespace inferium;

constexpr std::uint64_t height = 1080, width = 1920, side = 224;

graph::output_port indices(const std::vector<std::int64_t>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{v.size()}, v)
      ->output_port(0);
}

void resize(benchmark::State& state, core::element_type type, std::int32_t algorithm) {
  const compute::scoped_thread_count count(static_cast<int>(state.range(0)));
  const core::static_shape in_shape{1, height, width, 3};
  const auto x = graph::make_graph_input_node(type, core::partial_shape_from_static_shape(in_shape));
  const auto node =
      std::make_shared<ops::resize_op_2>(x->output_port(0), indices({side, side}), indices({1, 2}),
                                         transformations::resize_step_attributes(algorithm));
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(node->output_port(0))}, {x}, "resize");
  const auto plan = compute::execution_plan::build(model);
  compute::plan_workspace workspace(*plan);
  const std::uint64_t bytes = core::element_type_bit_width(type) / 8;
  std::vector<std::uint8_t> data(height * width * 3 * bytes), out(side * side * 3 * bytes);
  std::mt19937 generator(3);
  if (bytes == 1) {
    for (std::uint8_t& v : data) v = static_cast<std::uint8_t>(generator());
  } else {
    auto* f = reinterpret_cast<float*>(data.data());
    for (std::uint64_t i = 0; i < height * width * 3; ++i) f[i] = static_cast<float>(generator() % 256);
  }
  const compute::tensor_list inputs{core::tensor_handle_wrap_memory(type, in_shape, data.data())};
  compute::tensor_list outputs{core::tensor_handle_wrap_memory(type, {1, side, side, 3}, out.data())};
  for (auto _ : state) {
    plan->run(workspace, inputs, outputs);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(height * width));
}

const bool registered = [] {
  struct form {
    const char* name;
    std::int32_t algorithm;
  };
  static const form forms[] = {
      {"linear", static_cast<std::int32_t>(transformations::resize_algorithm::linear)},
      {"nearest", static_cast<std::int32_t>(transformations::resize_algorithm::nearest)}};
  for (const form& f : forms)
    for (const bool u8 : {true, false}) {
      const std::string name = std::string(f.name) + (u8 ? "/u8" : "/f32");
      const core::element_type type = u8 ? core::element_type_u8 : core::element_type_f32;
      const std::int32_t algorithm = f.algorithm;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [type, algorithm](benchmark::State& st) { resize(st, type, algorithm); })
          ->Arg(1)
          ->Arg(8)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  return true;
}();

}  // namespace
