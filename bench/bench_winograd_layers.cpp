// The Winograd 3x3 kernel on the layers of the benchmark's networks that hold the largest filters
// (FCN ResNet-50's head of 2,048 to 512 channels, ResNet-50's dilated 512-channel layers, R3D-18's
// 3x3x3 of 256 channels over 4 frames), on ResNet-18's and on DenseNet-121's (128 into 32 channels,
// the growth, at each block's size), on those of small images and large filters that take patches
// of 4x4 (ResNet-50's 512 channels over 7x7, Wide ResNet-50-2's 512 over 14x14, 128 channels over
// 7x7) or stay on the direct kernel (Wide ResNet-50-2's 1,024 channels over 7x7, Inception v3's 448
// to 384 over 5x5, DenseNet-121's 128 to 32 over 7x7), with their bias and relu, over the
// channels-blocked layout, on the thread count given by the benchmark's argument; the direct
// kernel's form of the dilated layer and of these layers ("direct"); beside oneDNN's primitive in
// its own layouts ("onednn") for the layers of one frame. The filters stay in the core's cache from
// run to run here, where a model's come from memory. The machine is shared: compare the rows of one
// run.
//   bench_winograd_layers --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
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

struct layer {
  const char* name;
  compute::dnnl_conv::conv_shape shape;
};

const layer layers[] = {
    {"fcn_head_2048_512_28", {1, 2048, 512, 28, 28}},
    {"resnet50_512_28_dilation4", {1, 512, 512, 28, 28, 1, 4}},
    {"resnet50_512_28_dilation4/direct", {1, 512, 512, 28, 28, 1, 4, 3, 4}},
    {"resnet50_256_28_dilation2", {1, 256, 256, 28, 28, 1, 2}},
    {"r3d_256_14_4frames", {4, 256, 256, 14, 14, 1, 1, 1, 0, 4, 3}},
    {"resnet18_256_14", {1, 256, 256, 14, 14}},
    {"resnet18_256_14/direct", {1, 256, 256, 14, 14, 1, 1, 3, 1}},
    {"resnet18_128_28", {1, 128, 128, 28, 28}},
    {"densenet_128_32_56", {1, 128, 32, 56, 56}},
    {"densenet_128_32_28", {1, 128, 32, 28, 28}},
    {"densenet_128_32_14", {1, 128, 32, 14, 14}},
    {"densenet_128_32_56/direct", {1, 128, 32, 56, 56, 1, 1, 3, 1}},
    {"densenet_128_32_28/direct", {1, 128, 32, 28, 28, 1, 1, 3, 1}},
    {"densenet_128_32_14/direct", {1, 128, 32, 14, 14, 1, 1, 3, 1}},
    {"resnet50_512_7", {1, 512, 512, 7, 7}},
    {"resnet50_512_7/direct", {1, 512, 512, 7, 7, 1, 1, 3, 1}},
    {"wide_resnet_512_14", {1, 512, 512, 14, 14}},
    {"wide_resnet_512_14/direct", {1, 512, 512, 14, 14, 1, 1, 3, 1}},
    {"inception_448_384_5", {1, 448, 384, 5, 5}},
    {"inception_448_384_5/direct", {1, 448, 384, 5, 5, 1, 1, 3, 1}},
    {"wide_resnet_1024_7", {1, 1024, 1024, 7, 7}},
    {"wide_resnet_1024_7/direct", {1, 1024, 1024, 7, 7, 1, 1, 3, 1}},
    {"channels_128_7", {1, 128, 128, 7, 7}},
    {"channels_128_7/direct", {1, 128, 128, 7, 7, 1, 1, 3, 1}},
    {"densenet_128_32_7", {1, 128, 32, 7, 7}},
    {"densenet_128_32_7/direct", {1, 128, 32, 7, 7, 1, 1, 3, 1}},
};

std::int64_t macs(const compute::dnnl_conv::conv_shape& s) {
  return s.batch * s.in_channels * s.out_channels * s.frame_window * 9 * s.height * s.width;
}

void run_layer(benchmark::State& state, const layer& l) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  const compute::scoped_thread_count count(threads);
  const compute::dnnl_conv::conv_shape& s = l.shape;
  const std::vector<float> filter =
      bench_values(static_cast<std::size_t>(s.out_channels * s.in_channels * s.frame_window * 9), 5);
  const std::vector<float> bias = bench_values(static_cast<std::size_t>(s.out_channels), 7);
  // A layer of a window of 3 on its shape: the direct kernel's (its dilated form).
  const std::vector<compute::dnnl_conv::conv_step> relu{{compute::dnnl_conv::conv_step::kind::relu}};
  compute::kernel_ptr k =
      s.window == 3 ? compute::dnnl_conv::make_direct3x3_kernel(s, filter.data(), bias, relu, 2, nullptr)
                    : compute::dnnl_conv::make_winograd3x3_kernel(s, filter.data(), bias, relu, 2, nullptr);
  if (k == nullptr) {
    state.SkipWithError("the kernel does not take the shape on this processor and thread count");
    return;
  }
  k->use_native_input_layout(0);
  k->use_native_output_layout();
  const auto n = static_cast<std::uint64_t>(s.batch / s.frames),
             frames = static_cast<std::uint64_t>(s.frames);
  const auto h = static_cast<std::uint64_t>(s.height), w = static_cast<std::uint64_t>(s.width);
  const auto ic = static_cast<std::uint64_t>(s.in_channels), oc = static_cast<std::uint64_t>(s.out_channels);
  core::static_shape in{n, ic, h, w}, out{n, oc, h, w}, f_shape{oc, ic, 3, 3};
  if (frames > 1) {
    in.insert(in.begin() + 2, frames);
    out.insert(out.begin() + 2, frames);
  }
  if (s.frame_window > 1) f_shape.insert(f_shape.begin() + 2, static_cast<std::uint64_t>(s.frame_window));
  std::vector<float> x = bench_values(n * frames * ic * h * w, 3), y(n * frames * oc * h * w);
  std::vector<float> f = filter;
  time_conv_kernel(state, *k, x, in, f, f_shape, y, out, macs(s));
}

void onednn(benchmark::State& state, const layer& l) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  const compute::dnnl_conv::conv_shape& s = l.shape;
  const std::int64_t d = s.dilation;
  time_onednn_relu_convolution(state, {s.batch, s.in_channels, s.height, s.width},
                               {s.out_channels, s.in_channels, 3, 3},
                               {s.batch, s.out_channels, s.height, s.width}, {1, 1}, {d - 1, d - 1}, {d, d});
  state.SetItemsProcessed(state.iterations() * macs(s));
}

const bool registered = [] {
  for (const layer& l : layers) {
    const std::string name = l.name;
    benchmark::RegisterBenchmark(name.c_str(), [&l](benchmark::State& st) { run_layer(st, l); })
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (l.shape.frames != 1 || l.shape.frame_window != 1 || l.shape.window == 3) continue;
    benchmark::RegisterBenchmark((name + "/onednn").c_str(), [&l](benchmark::State& st) { onednn(st, l); })
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
