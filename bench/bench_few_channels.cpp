// The kernel of few input channels on the image networks' first convolutions (AlexNet's 11x11 of
// stride 4, the 7x7 stems of stride 2 of ResNet, DenseNet and GoogLeNet, MobileNet's 3x3 of stride
// 2), over an image of 224x224 with a bias and a relu, its data in the plain layout and its output
// blocked, as within a model; beside oneDNN's primitive in the layouts it prefers ("onednn"; within
// a model it reads the plain data, which made AlexNet's 6.8 ms on one thread and 1.0 on eight), on
// the thread count given by the benchmark's argument. The machine is shared: compare the rows of
// one run.
//   bench_few_channels --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/tensor.hpp"
#include "bench_values.hpp"
#include "conv_kernel_bench.hpp"
#include "onednn_conv_bench.hpp"

namespace {

using namespace inferium;

struct stem {
  const char* name;
  compute::dnnl_conv::conv_shape shape;
};

const stem stems[] = {
    {"alexnet_11x11_stride4_64", {1, 3, 64, 224, 224, 4, 1, 11, 2}},
    {"resnet_7x7_stride2_64", {1, 3, 64, 224, 224, 2, 1, 7, 3}},
    {"mobilenet_3x3_stride2_32", {1, 3, 32, 224, 224, 2, 1, 3, 1}},
};

std::int64_t macs(const compute::dnnl_conv::conv_shape& s) {
  return s.batch * s.in_channels * s.out_channels * s.window * s.window * s.out_height() * s.out_width();
}

// The kernel as crowded runs make it (whichever the quiet runs take), its filter packed before the
// timed runs.
void ours(benchmark::State& state, const stem& t) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  const compute::scoped_thread_count count(threads);
  const compute::dnnl_conv::conv_shape& s = t.shape;
  const std::vector<float> filter =
      bench_values(static_cast<std::size_t>(s.out_channels * s.in_channels * s.window * s.window), 5);
  const std::vector<float> bias = bench_values(static_cast<std::size_t>(s.out_channels), 7);
  const std::vector<compute::dnnl_conv::conv_step> relu{{compute::dnnl_conv::conv_step::kind::relu}};
  compute::kernel_ptr k =
      compute::dnnl_conv::make_crowded_few_channels_kernel(s, filter.data(), bias, relu, 2, nullptr);
  if (k == nullptr) {
    state.SkipWithError("the kernel does not take the shape on this processor");
    return;
  }
  k->use_native_output_layout();
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  const core::static_shape in{u(s.batch), u(s.in_channels), u(s.height), u(s.width)},
      out{u(s.batch), u(s.out_channels), u(s.out_height()), u(s.out_width())},
      f_shape{u(s.out_channels), u(s.in_channels), u(s.window), u(s.window)};
  std::vector<float> x = bench_values(u(s.batch * s.in_channels * s.height * s.width), 3);
  std::vector<float> y(u(s.batch * (s.out_channels + 7) / 8 * 8 * s.out_height() * s.out_width()));
  std::vector<float> f = filter;
  time_conv_kernel(state, *k, x, in, f, f_shape, y, out, macs(s));
}

void onednn(benchmark::State& state, const stem& t) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  const compute::dnnl_conv::conv_shape& s = t.shape;
  time_onednn_relu_convolution(state, {s.batch, s.in_channels, s.height, s.width},
                               {s.out_channels, s.in_channels, s.window, s.window},
                               {s.batch, s.out_channels, s.out_height(), s.out_width()}, {s.stride, s.stride},
                               {0, 0}, {s.padding, s.padding});
  state.SetItemsProcessed(state.iterations() * macs(s));
}

const bool registered = [] {
  for (const stem& t : stems) {
    const std::string name = t.name;
    benchmark::RegisterBenchmark((name + "/ours").c_str(), [&t](benchmark::State& st) { ours(st, t); })
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/onednn").c_str(), [&t](benchmark::State& st) { onednn(st, t); })
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
