// The NV12 to RGB conversion of one 1920x1080 u8 frame (and a batch of four 640x480 ones) through
// a plan on the thread count given by the argument, beside the host evaluation's scalar loop on
// the calling thread (what the step ran before it had a kernel) and memcpy of the output's bytes on
// one thread. Pixels per second count the output's pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/color/two_plane_yuv_to_color_op_2.hpp"
#include "inferium/ops/reference/yuv_to_color_kernel.hpp"

namespace {

using namespace inferium;

// Before main runs, the initializer at the end walks the table of frame sizes and registers three
// rows for each: the plan, the scalar loop and the copy. The plan and the scalar loop convert the
// same pseudo-random bytes, and set-up stays outside the timed loops. Each row reports output
// pixels as its items, so their rates compare directly.
struct frame_shape {
  const char* name;
  std::uint64_t batch, height, width;
  std::uint64_t pixels() const { return batch * height * width; }
};

// The registered lambdas keep references to these elements and run after registration has
// returned, so the table needs static storage. It also has to stand above `registered`, whose
// initializer reads it.
const frame_shape shapes[] = {{"1080p", 1, 1080, 1920}, {"4x480p", 4, 480, 640}};

// NV12 holds one luma byte per pixel and a half-height plane of interleaved chroma, hence 3/2
// bytes per pixel: 3,110,400 for the 1080p frame. The fixed seed gives the same bytes on each
// call.
std::vector<std::uint8_t> frames(const frame_shape& s) {
  std::vector<std::uint8_t> f(s.pixels() * 3 / 2);
  std::mt19937 generator(5);
  for (std::uint8_t& v : f) v = static_cast<std::uint8_t>(generator());
  return f;
}

void plan(benchmark::State& state, const frame_shape& s) {
  const compute::scoped_thread_count count(static_cast<int>(state.range(0)));
  // Both planes form one single-channel image: 1080 rows of luma and 540 of chroma make a height
  // of 1620.
  const core::static_shape in_shape{s.batch, s.height * 3 / 2, s.width, 1};
  const auto x =
      graph::make_graph_input_node(core::element_type_u8, core::partial_shape_from_static_shape(in_shape));
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(
          std::make_shared<ops::two_plane_yuv_to_color_op_2>(x->output_port(0))->output_port(0))},
      {x}, "nv12");
  const auto p = compute::execution_plan::build(model);
  // Made once, before the timed loop, so that the rows measure runs and not the set-up.
  compute::plan_workspace workspace(*p);
  std::vector<std::uint8_t> f = frames(s), out(s.pixels() * 3);
  const compute::tensor_list inputs{
      core::tensor_handle_wrap_memory(core::element_type_u8, in_shape, f.data())};
  compute::tensor_list outputs{
      core::tensor_handle_wrap_memory(core::element_type_u8, {s.batch, s.height, s.width, 3}, out.data())};
  for (auto _ : state) {
    p->run(workspace, inputs, outputs);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.pixels()));
}

void host_evaluation(benchmark::State& state, const frame_shape& s) {
  std::vector<std::uint8_t> f = frames(s), out(s.pixels() * 3);
  const ops::yuv420_layout layout = ops::two_plane_combined_layout(s.height, s.width);
  for (auto _ : state) {
    // All three plane pointers are the start of the same buffer; `layout` describes where the
    // planes lie in it.
    ops::yuv420_to_color(core::element_type_u8, f.data(), f.data(), f.data(), layout, s.batch, s.height,
                         s.width, false, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.pixels()));
}

void output_memcpy(benchmark::State& state, const frame_shape& s) {
  std::vector<std::uint8_t> from(s.pixels() * 3, 1), to(s.pixels() * 3);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.pixels()));
}

const bool registered = [] {
  for (const frame_shape& s : shapes) {
    const std::string name = s.name;
    // The argument reaches `plan` as range(0), its thread count; the other two rows take none, as
    // they run on the calling thread. Wall time is used because the calling thread's CPU time
    // would leave out work done on other threads.
    benchmark::RegisterBenchmark((name + "/kernel").c_str(), [&s](benchmark::State& st) { plan(st, s); })
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/host_evaluation").c_str(),
                                 [&s](benchmark::State& st) { host_evaluation(st, s); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/memcpy").c_str(),
                                 [&s](benchmark::State& st) { output_memcpy(st, s); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
