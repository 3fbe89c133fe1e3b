// The resize step a preprocessing pipeline adds (a 1920x1080 NHWC frame to 224x224, in the window
// form of the linear mode, and nearest) through a plan on the thread count given by the argument,
// on u8 frames (an application's camera frames, resized before their conversion to floats) and on
// f32 ones; and a whole pipeline ("pipeline/u8": the u8 frame resized, converted to floats, less a
// mean, over a scale, into a channels-first model whose one step is a relu). Pixels per second
// count the source's pixels.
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
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/resize/resize_op_2.hpp"
#include "inferium/transformations/preprocess/preprocess_builder.hpp"
#include "inferium/transformations/preprocess/resize_step.hpp"

namespace {

using namespace inferium;
namespace pre = transformations;

constexpr std::uint64_t height = 1080, width = 1920, side = 224;

graph::output_port indices(const std::vector<std::int64_t>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{v.size()}, v)
      ->output_port(0);
}

// The resize alone, or a relu of [1, 3, 224, 224] with the preprocessing in front.
std::shared_ptr<graph::model> model_of(core::element_type type, std::int32_t algorithm, bool pipeline) {
  const core::static_shape in_shape{1, height, width, 3};
  if (!pipeline) {
    const auto x = graph::make_graph_input_node(type, core::partial_shape_from_static_shape(in_shape));
    const auto node = std::make_shared<ops::resize_op_2>(
        x->output_port(0), indices({side, side}), indices({1, 2}), pre::resize_step_attributes(algorithm));
    return graph::model::construct_results_parameters({graph::make_result_node(node->output_port(0))}, {x},
                                                      "resize");
  }
  const auto x = graph::make_graph_input_node(core::element_type_f32,
                                              core::partial_shape_from_static_shape({1, 3, side, side}));
  const auto relu = std::make_shared<ops::rectify_op>(x->output_port(0));
  auto model = graph::model::construct_results_parameters({graph::make_result_node(relu->output_port(0))},
                                                          {x}, "pipeline");
  auto builder = pre::preprocess_builder_make(model);
  auto& in = pre::preprocess_builder_input_by_index(*builder, 0);
  pre::tensor_info_set_element_type(in->tensor, type);
  pre::tensor_info_set_layout(in->tensor, core::layout_parse("NHWC"));
  pre::tensor_info_set_shape(in->tensor, core::partial_shape_from_static_shape(in_shape));
  pre::steps_resize(in->steps, algorithm);
  pre::steps_convert_element_type(in->steps, core::element_type_f32);
  pre::steps_channel_values_first(in->steps, std::vector<float>{123.7f, 116.3f, 103.5f});
  pre::steps_channel_values_second(in->steps, std::vector<float>{58.4f, 57.1f, 57.4f});
  pre::model_info_set_layout(in->model_side, core::layout_parse("NCHW"));
  return pre::preprocess_builder_build(*builder);
}

void resize(benchmark::State& state, core::element_type type, std::int32_t algorithm, bool pipeline) {
  const compute::scoped_thread_count count(static_cast<int>(state.range(0)));
  const core::static_shape in_shape{1, height, width, 3};
  const auto plan = compute::execution_plan::build(model_of(type, algorithm, pipeline));
  compute::plan_workspace workspace(*plan);
  const std::uint64_t bytes = core::element_type_bit_width(type) / 8;
  std::vector<std::uint8_t> data(height * width * 3 * bytes);
  std::mt19937 generator(3);
  if (bytes == 1) {
    for (std::uint8_t& v : data) v = static_cast<std::uint8_t>(generator());
  } else {
    auto* f = reinterpret_cast<float*>(data.data());
    for (std::uint64_t i = 0; i < height * width * 3; ++i) f[i] = static_cast<float>(generator() % 256);
  }
  const compute::tensor_list inputs{core::tensor_handle_wrap_memory(type, in_shape, data.data())};
  compute::tensor_list outputs(1);
  for (auto _ : state) {
    plan->run(workspace, inputs, outputs);
    benchmark::DoNotOptimize(core::tensor_handle_data(outputs[0]));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(height * width));
}

const bool registered = [] {
  struct form {
    const char* name;
    pre::resize_algorithm algorithm;
    bool pipeline;
    bool f32;  // also on f32 frames
  };
  static const form forms[] = {{"linear", pre::resize_algorithm::linear, false, true},
                               {"nearest", pre::resize_algorithm::nearest, false, true},
                               {"pipeline", pre::resize_algorithm::linear, true, false}};
  for (const form& f : forms)
    for (const bool u8 : {true, false}) {
      if (!u8 && !f.f32) continue;
      const std::string name = std::string(f.name) + (u8 ? "/u8" : "/f32");
      const core::element_type type = u8 ? core::element_type_u8 : core::element_type_f32;
      const auto algorithm = static_cast<std::int32_t>(f.algorithm);
      const bool pipeline = f.pipeline;
      benchmark::RegisterBenchmark(
          name.c_str(),
          [type, algorithm, pipeline](benchmark::State& st) { resize(st, type, algorithm, pipeline); })
          ->Arg(1)
          ->Arg(8)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  return true;
}();

}  // namespace
