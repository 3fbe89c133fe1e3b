// Cost of one request of a one-add model (x + c on [1,16] f32) on each device, beside the host
// evaluation of the same model and a run of its execution plan: the device overhead per request
// reads as the ratio of the first two.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"

namespace {

using namespace inferium;

// The model adds 0.5 to each of the 16 elements, so an input of ones must give 1.5 throughout, the
// value BM_DeviceRequest tests for. Each caller gets a graph of its own, with nothing shared
// between the benchmarks.
std::shared_ptr<graph::model> one_add() {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,16]"));
  x->set_given_name("x");
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{1, 16},
                                                  std::vector<float>(16, 0.5f));
  auto sum = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
  sum->set_given_name("out");
  return graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {x},
                                                    "one_add");
}

// Compilation, request creation and filling the input come before the loop, so the timing holds
// only what repeats per request: the run and the wait for it.
void BM_DeviceRequest(benchmark::State& state, const char* device) {
  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  auto compiled = dispatcher->compile_loaded_model(one_add(), device, {});
  auto request = dispatcher::compiled_model_handle_create_request(compiled);
  std::vector<float> x(16, 1.0f);
  // Written once and reused by each iteration; 16 floats are 64 bytes, the whole of a [1,16] f32
  // tensor.
  std::memcpy(core::tensor_handle_data(dispatcher::infer_request_get_input_tensor(request, 0)), x.data(),
              sizeof(float) * 16);
  for (auto _ : state) {
    dispatcher::infer_request_run(request);
    dispatcher::infer_request_wait_for(request, 10000);
  }
  const float* out = static_cast<const float*>(
      core::tensor_handle_data(dispatcher::infer_request_get_output_tensor(request, 0)));
  // An exact comparison works here because 1.0, 0.5 and 1.5 are all exact in binary floating
  // point.
  if (out[0] != 1.5f) state.SkipWithError("the device gave another sum");
}

void BM_HostEvaluate(benchmark::State& state) {
  auto m = one_add();
  std::vector<float> x(16, 1.0f);
  // The handle is made over x's own storage, so x has to outlive it.
  const core::tensor_handle in = core::tensor_handle_wrap_memory(core::element_type_f32, {1, 16}, x.data());
  for (auto _ : state) {
    // The lists and the property map are built anew in each iteration, so their construction
    // counts in the host time. The one slot in outs is for the model's single result.
    graph::tensor_list outs(1), ins{in};
    core::property_map context;
    graph::model_evaluate(*m, outs, ins, context);
    benchmark::DoNotOptimize(outs);
  }
}

void BM_PlanRun(benchmark::State& state) {
  // Plan and workspace are made once, outside the timing, and reused by each run.
  auto plan = compute::execution_plan::build(one_add());
  compute::plan_workspace workspace(*plan);
  std::vector<float> x(16, 1.0f), y(16);
  const compute::tensor_list ins{core::tensor_handle_wrap_memory(core::element_type_f32, {1, 16}, x.data())};
  compute::tensor_list outs{core::tensor_handle_wrap_memory(core::element_type_f32, {1, 16}, y.data())};
  for (auto _ : state) plan->run(workspace, ins, outs);
}

// The second argument becomes the suffix of the reported name, the third is the device string
// passed to the function.
BENCHMARK_CAPTURE(BM_DeviceRequest, ACC, "ACC")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DeviceRequest, GFX, "GFX")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostEvaluate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanRun)->Unit(benchmark::kMicrosecond);

}  // namespace
