// The grouped 3x3 convolutions of RegNet-Y 400MF (groups of 8 channels, stride 2 into each stage
// and 1 after it), of RegNet-X-1.6GF (groups of 24) and of ResNeXt-50 32x4d's stages (groups of 4,
// 8, 16 and 32), and a few of groups of 2 and 4, with their bias and relu, on one thread and on
// eight: the compute floor's grouped kernels (of groups of 2, 4 and 8 channels within a block, of
// 16 and of 24, the kernel of whole blocks) run directly over the channels-blocked
// layout that the plan keeps between convolutions ("ours"), beside oneDNN's primitive of the same
// work with its own preferred layouts and the relu as a post-operation ("onednn"), the operands
// prepared beforehand. The machine is shared: compare the two columns of one run, the real time of
// each (the last number of a name is the threads).
//   bench_grouped_conv --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/tensor.hpp"
#include "bench_values.hpp"
#include "onednn_conv_bench.hpp"

namespace {

using namespace inferium;

struct grouped_shape {
  const char* name;
  std::int64_t channels, group_channels, height, width, stride;
  std::int64_t out_height() const { return (height - 1) / stride + 1; }
  std::int64_t out_width() const { return (width - 1) / stride + 1; }
};

const grouped_shape shapes[] = {
    {"regnet_48_g8_112_s2", 48, 8, 112, 112, 2},
    {"regnet_104_g8_28", 104, 8, 28, 28, 1},
    {"regnet_208_g8_14", 208, 8, 14, 14, 1},
    {"regnet_440_g8_7", 440, 8, 7, 7, 1},
    {"resnext_256_g8_28", 256, 8, 28, 28, 1},
    {"resnext_512_g16_14", 512, 16, 14, 14, 1},
    {"resnext_1024_g32_7", 1024, 32, 7, 7, 1},
    {"regnet_x_g24_336_14", 336, 24, 14, 14, 1},
    // RegNet-X-1.6GF's groups of 24: 72 channels of stride 2 into 56x56, 168 into 28x28, 408 over
    // 14x14, 912 of stride 2 into 7x7.
    {"regnet_x_72_g24_112_s2", 72, 24, 112, 112, 2},
    {"regnet_x_168_g24_56_s2", 168, 24, 56, 56, 2},
    {"regnet_x_408_g24_14", 408, 24, 14, 14, 1},
    {"regnet_x_912_g24_14_s2", 912, 24, 14, 14, 2},
    {"g32_512_14", 512, 32, 14, 14, 1},
    {"g64_512_14", 512, 64, 14, 14, 1},
    {"resnext_128_g4_56", 128, 4, 56, 56, 1},
    {"g4_256_56_s2", 256, 4, 56, 56, 2},
    {"g4_256_14", 256, 4, 14, 14, 1},
    {"g2_64_56", 64, 2, 56, 56, 1},
};

// The direct kernels, or (winograd) the kernel of Winograd's 4x4 patches.
void ours(benchmark::State& state, const grouped_shape& g, bool winograd = false) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  const compute::scoped_thread_count count(threads);
  compute::dnnl_conv::conv_shape s;
  s.in_channels = s.out_channels = g.channels;
  s.height = g.height;
  s.width = g.width;
  s.stride = g.stride;
  const std::vector<float> filter =
      bench_values(static_cast<std::size_t>(g.channels * g.group_channels * 9), 5);
  const std::vector<float> bias = bench_values(static_cast<std::size_t>(g.channels), 7);
  const std::vector<compute::dnnl_conv::conv_step> relu{{compute::dnnl_conv::conv_step::kind::relu}};
  compute::kernel_ptr k = winograd ? compute::dnnl_conv::make_grouped_winograd3x3_kernel(
                                         s, g.group_channels, filter.data(), bias, relu, 2, nullptr)
                          : g.group_channels < 8
                              ? compute::dnnl_conv::make_grouped3x3_kernel(s, g.group_channels, filter.data(),
                                                                           bias, relu, 2, nullptr)
                              : compute::dnnl_conv::make_grouped_blocks3x3_kernel(
                                    s, g.group_channels, filter.data(), bias, relu, 2, nullptr);
  if (k == nullptr) {
    state.SkipWithError("the kernel does not take the shape on this processor");
    return;
  }
  k->use_native_input_layout(0);
  k->use_native_output_layout();
  const auto c = static_cast<std::uint64_t>(g.channels);
  const core::static_shape in{1, c, static_cast<std::uint64_t>(g.height),
                              static_cast<std::uint64_t>(g.width)};
  const core::static_shape out{1, c, static_cast<std::uint64_t>(g.out_height()),
                               static_cast<std::uint64_t>(g.out_width())};
  std::vector<float> x = bench_values(in[1] * in[2] * in[3], 3), y(out[1] * out[2] * out[3]);
  std::vector<float> f = filter;
  const compute::tensor_list inputs{
      core::tensor_handle_wrap_memory(core::element_type_f32, in, x.data()),
      core::tensor_handle_wrap_memory(core::element_type_f32,
                                      {c, static_cast<std::uint64_t>(g.group_channels), 3, 3}, f.data())};
  compute::tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out, y.data())};
  for (auto _ : state) {
    k->run(outputs, inputs, compute::kernel_context{});
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * g.channels * g.group_channels * 9 * g.out_height() *
                          g.out_width());
}

void onednn(benchmark::State& state, const grouped_shape& g) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  const std::int64_t groups = g.channels / g.group_channels;
  time_onednn_relu_convolution(
      state, {1, g.channels, g.height, g.width}, {groups, g.group_channels, g.group_channels, 3, 3},
      {1, g.channels, g.out_height(), g.out_width()}, {g.stride, g.stride}, {0, 0}, {1, 1});
  state.SetItemsProcessed(state.iterations() * g.channels * g.group_channels * 9 * g.out_height() *
                          g.out_width());
}

const bool registered = [] {
  for (const grouped_shape& g : shapes) {
    const std::string name = g.name;
    benchmark::RegisterBenchmark((name + "/ours").c_str(), [&g](benchmark::State& st) { ours(st, g); })
        ->Unit(benchmark::kMicrosecond)
        ->Arg(1)
        ->Arg(8)
        ->UseRealTime();
    if (g.stride == 1 && g.group_channels % 8 == 0 && g.group_channels <= 24)
      benchmark::RegisterBenchmark((name + "/winograd").c_str(),
                                   [&g](benchmark::State& st) { ours(st, g, true); })
          ->Unit(benchmark::kMicrosecond)
          ->Arg(1)
          ->Arg(8)
          ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/onednn").c_str(), [&g](benchmark::State& st) { onednn(st, g); })
        ->Unit(benchmark::kMicrosecond)
        ->Arg(1)
        ->Arg(8)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
