// The 1x1 convolutions over 7x7 of ResNet-50, ResNeXt-50 32x4d, MobileNet v2 and RegNet-X-400MF (and
// its 160 channels over 14x14), RegNet-X-1.6GF's 408 channels over 14x14 and 912 over 7x7, ResNeXt-50's
// 1,024 channels over 14x14, those of ResNet-50's third stage (1,024 to 256 and back, 1,024 to 512, over
// 14x14), those of few channels over many pixels of RegNet-X (32 and 64 channels over 112x112 and 56x56),
// PointNet's 128 to 1,024 channels over 1,024 points, SqueezeNet's classifier (512 to 1,000 over 13x13) and
// ResNet-50's downsampling ones of stride 2 (named by the output's side, "/2"),
// with their bias and relu, and ResNet-50's with the residual sum before the relu (in the output's bytes, as
// the plan places it), on one thread and on eight: the compute floor's blocked 1x1 kernel over the
// channels-blocked layout that the plan keeps between convolutions ("ours"), beside oneDNN's primitive of the
// same work with its own preferred layouts and the relu as a post-operation ("onednn"); and, of the deep data
// of ResNet-50's, the kernel's runs each after the data is written over the run's threads ("ours_written",
// less the "writes" alone: within a model the data comes from the cores that wrote it), and the kernel's and
// the primitive's runs each after a buffer larger than the shared cache is written ("ours_cold",
// "onednn_cold": the filter and the data come from memory, as within a model whose weights pass the
// cache). The machine is shared: run with random interleaving and repetitions, and compare the two columns
// of one run.
//   bench_pointwise_conv --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
//                        --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/conv/blocked_conv_kernels.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/tensor.hpp"
#include "bench_values.hpp"
#include "onednn_conv_bench.hpp"

namespace {

using namespace inferium;

struct pointwise_shape {
  const char* name;
  std::int64_t in, out, side;
  bool adds = false;        // a residual tensor added before the relu, in the output's bytes
  bool swish = false;       // a swish in place of the relu (oneDNN's row keeps the relu)
  std::int64_t stride = 1;  // of the data's side, `side` the output's
  std::int64_t macs() const { return in * out * side * side; }
};

const pointwise_shape shapes[] = {
    {"2048_512_7", 2048, 512, 7},     {"512_2048_7", 512, 2048, 7},   {"2048_1024_7", 2048, 1024, 7},
    {"1024_2048_7", 1024, 2048, 7},   {"960_160_7", 960, 160, 7},     {"160_960_7", 160, 960, 7},
    {"320_1280_7", 320, 1280, 7},     {"32_32_112", 32, 32, 112},     {"64_64_56", 64, 64, 56},
    {"128_1024_32", 128, 1024, 32},   {"400_400_7", 400, 400, 7},     {"160_160_14", 160, 160, 14},
    {"400_400_14", 400, 400, 14},     {"512_1000_13", 512, 1000, 13}, {"32_16_112", 32, 16, 112},
    {"40_240_28", 40, 240, 28},       {"72_24_56", 72, 24, 56},       {"120_40_28", 120, 40, 28},
    {"1024_256_28", 1024, 256, 28},   {"256_1024_28", 256, 1024, 28}, {"2048_512_28", 2048, 512, 28},
    {"512_2048_28", 512, 2048, 28},   {"1024_256_14", 1024, 256, 14}, {"256_1024_14", 256, 1024, 14},
    {"1024_512_14", 1024, 512, 14},   {"408_408_14", 408, 408, 14},   {"912_912_7", 912, 912, 7},
    {"1024_1024_14", 1024, 1024, 14}, {"16_96_112", 16, 96, 112},     {"24_144_56", 24, 144, 56},
};

// ResNet-50's last 1x1 convolution of each stage and RegNet-X-1.6GF's of its third, with the
// block's residual sum.
const pointwise_shape residual_shapes[] = {
    {"64_256_56+add", 64, 256, 56, true},     {"128_512_28+add", 128, 512, 28, true},
    {"256_1024_14+add", 256, 1024, 14, true}, {"512_2048_7+add", 512, 2048, 7, true},
    {"408_408_14+add", 408, 408, 14, true},  // RegNet-X-1.6GF's
};

// EfficientNet-B0's first expansions, of few input channels, with their swish.
const pointwise_shape swish_shapes[] = {
    {"16_96_112+swish", 16, 96, 112, false, true},
    {"24_144_56+swish", 24, 144, 56, false, true},
};

// ResNet-50's downsampling 1x1 convolutions of stride 2 into 28x28, 14x14 and 7x7.
const pointwise_shape strided_shapes[] = {
    {"256_512_28/2", 256, 512, 28, false, false, 2},
    {"512_1024_14/2", 512, 1024, 14, false, false, 2},
    {"1024_2048_7/2", 1024, 2048, 7, false, false, 2},
};

// What each timed run does before the kernel's run: nothing; the data written over the run's
// threads ("ours_written"); those writes alone, without the kernel ("writes"); the caches flushed,
// untimed ("ours_cold").
enum class ahead { nothing, writes, writes_alone, cold };

// Reads and writes a buffer larger than the shared cache over the run's threads, so that the next
// run reads its filter and data from memory, as within a model whose weights pass the cache.
void flush_caches() {
  static std::vector<float> buffer(std::size_t{12} << 20);
  compute::parallel_parts(static_cast<std::int64_t>(buffer.size()), 1 << 16,
                          [&](std::int64_t begin, std::int64_t end) {
                            for (std::int64_t i = begin; i < end; ++i)
                              buffer[static_cast<std::size_t>(i)] += 1.0f;
                          });
  benchmark::DoNotOptimize(buffer.data());
}

void ours(benchmark::State& state, const pointwise_shape& p, ahead before = ahead::nothing) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  const compute::scoped_thread_count count(threads);
  compute::dnnl_conv::conv_shape s;
  s.in_channels = p.in;
  s.out_channels = p.out;
  s.height = s.width = p.side * p.stride;
  s.stride = p.stride;
  const std::vector<float> filter = bench_values(static_cast<std::size_t>(p.in * p.out), 5);
  const std::vector<float> bias = bench_values(static_cast<std::size_t>(p.out), 7);
  using step = compute::dnnl_conv::conv_step;
  std::vector<step> tail{{p.swish ? step::kind::swish : step::kind::relu}};
  if (p.adds) tail.insert(tail.begin(), step{step::kind::add_tensor});
  compute::kernel_ptr k = compute::dnnl_conv::make_blocked_pointwise_kernel(s, filter.data(), p.in, 1, bias,
                                                                            tail, p.adds ? 3 : 2, nullptr);
  if (k == nullptr) {
    state.SkipWithError("the kernel does not take the shape");
    return;
  }
  k->use_native_input_layout(0);
  if (p.adds) k->use_native_input_layout(2);
  k->use_native_output_layout();
  const auto side = static_cast<std::uint64_t>(p.side), in_side = side * static_cast<std::uint64_t>(p.stride);
  const core::static_shape in{1, static_cast<std::uint64_t>(p.in), in_side, in_side};
  const core::static_shape out{1, static_cast<std::uint64_t>(p.out), side, side};
  std::vector<float> x = bench_values(in[1] * in_side * in_side, 3),
                     y = bench_values(out[1] * side * side, 11);
  std::vector<float> f = filter;
  compute::tensor_list inputs{
      core::tensor_handle_wrap_memory(core::element_type_f32, in, x.data()),
      core::tensor_handle_wrap_memory(
          core::element_type_f32, {static_cast<std::uint64_t>(p.out), static_cast<std::uint64_t>(p.in), 1, 1},
          f.data())};
  // The added tensor lies in the output's bytes, as the plan places it.
  if (p.adds) inputs.push_back(core::tensor_handle_wrap_memory(core::element_type_f32, out, y.data()));
  compute::tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out, y.data())};
  const std::int64_t floats = static_cast<std::int64_t>(x.size());
  for (auto _ : state) {
    // The data written over the run's threads first, as a model's previous step writes it (each
    // thread a stretch of it), so that the kernel reads most of it from the other cores' caches.
    if (before == ahead::cold) {
      state.PauseTiming();
      flush_caches();
      state.ResumeTiming();
    } else if (before != ahead::nothing)
      compute::parallel_parts(floats, 1024, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) x[static_cast<std::size_t>(i)] += 0.0f;
      });
    if (before != ahead::writes_alone) k->run(outputs, inputs, compute::kernel_context{});
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * p.macs());
}

void onednn(benchmark::State& state, const pointwise_shape& p, bool cold = false) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  const compute::scoped_thread_count count(static_cast<int>(state.range(0)));
  time_onednn_relu_convolution(state, {1, p.in, p.side * p.stride, p.side * p.stride}, {p.out, p.in, 1, 1},
                               {1, p.out, p.side, p.side}, {p.stride, p.stride}, {0, 0}, {0, 0}, p.adds,
                               cold ? flush_caches : nullptr);
  state.SetItemsProcessed(state.iterations() * p.macs());
}

const bool registered = [] {
  const auto add = [](const pointwise_shape& p) {
    const std::string name = p.name;
    benchmark::RegisterBenchmark((name + "/ours").c_str(), [&p](benchmark::State& st) { ours(st, p); })
        ->Unit(benchmark::kMicrosecond)
        ->Arg(1)
        ->Arg(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/onednn").c_str(), [&p](benchmark::State& st) { onednn(st, p); })
        ->Unit(benchmark::kMicrosecond)
        ->Arg(1)
        ->Arg(8)
        ->UseRealTime();
  };
  for (const pointwise_shape& p : shapes) add(p);
  for (const pointwise_shape& p : residual_shapes) add(p);
  for (const pointwise_shape& p : swish_shapes) add(p);
  for (const pointwise_shape& p : strided_shapes) add(p);
  // The deep data of ResNet-50's and RegNet-X's 1x1 convolutions as a model's previous step leaves it.
  for (const pointwise_shape& p : shapes) {
    const std::string name = p.name;
    if (name != "1024_256_14" && name != "1024_512_14" && name != "2048_512_7" && name != "256_1024_14" &&
        name != "408_408_14" && name != "912_912_7" && name != "400_400_14" && name != "400_400_7")
      continue;
    for (const auto& [suffix, before] : {std::pair{"/ours_written", ahead::writes},
                                         {"/writes", ahead::writes_alone},
                                         {"/ours_cold", ahead::cold}})
      benchmark::RegisterBenchmark((name + suffix).c_str(),
                                   [&p, before = before](benchmark::State& st) { ours(st, p, before); })
          ->Unit(benchmark::kMicrosecond)
          ->Arg(1)
          ->Arg(8)
          ->UseRealTime();
    benchmark::RegisterBenchmark((name + "/onednn_cold").c_str(),
                                 [&p](benchmark::State& st) { onednn(st, p, true); })
        ->Unit(benchmark::kMicrosecond)
        ->Arg(1)
        ->Arg(8)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
