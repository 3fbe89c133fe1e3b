// The convolution and matrix-product kernels of the compute floor on one thread and on eight: each
// shape runs as a plan of a one-operation model (data on caller memory, the filter or second
// operand a constant), beside the same oneDNN primitive made here directly (its operands already in
// the layouts it prefers, so only the primitive is timed), beside PyTorch (bench/torch_kernels.py,
// run once a thread count with /usr/bin/python3), each at the same thread count. The last entry of
// each shape and thread count reports the ratios ours / oneDNN and ours / PyTorch of the mean
// times, and best_over_ours: the faster of the two references over ours (1 or more is as fast as
// the best of them).
//
// oneDNN is Debian's OpenMP build: a thread count is omp_set_num_threads on the thread that runs
// the primitives, here the benchmark's. The kernels of ours that split their own work (the
// plain-layout depthwise 3x3) take the same count from that thread and run on the same team.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <oneapi/dnnl/dnnl.hpp>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/convolution/grouped_convolution_op.hpp"
#include "inferium/ops/convolution/transposed_convolution_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "python_timings.hpp"

namespace {

using namespace inferium;

std::vector<float> values(std::uint64_t count, unsigned seed) {
  std::vector<float> v(count);
  std::uint32_t x = seed;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    f = static_cast<float>((x >> 9) % 1999) / 997.0f - 1.0f;
  }
  return v;
}

std::uint64_t count_of(const core::static_shape& s) {
  std::uint64_t n = 1;
  for (std::uint64_t v : s) n *= v;
  return n;
}

// A 2-D convolution shape: forward (plain or grouped) or transposed, square window, equal pads.
struct conv_shape {
  const char* name;
  std::int64_t channels, height, width, out_channels, groups, window, stride, pad;
  bool transposed;
  std::int64_t out_height() const {
    return transposed ? (height - 1) * stride + window - 2 * pad : (height + 2 * pad - window) / stride + 1;
  }
  std::int64_t out_width() const {
    return transposed ? (width - 1) * stride + window - 2 * pad : (width + 2 * pad - window) / stride + 1;
  }
  core::static_shape data() const {
    return {1, static_cast<std::uint64_t>(channels), static_cast<std::uint64_t>(height),
            static_cast<std::uint64_t>(width)};
  }
  core::static_shape output() const {
    return {1, static_cast<std::uint64_t>(out_channels), static_cast<std::uint64_t>(out_height()),
            static_cast<std::uint64_t>(out_width())};
  }
  // The filter as the operation holds it.
  core::static_shape filter() const {
    const auto k = static_cast<std::uint64_t>(window);
    if (transposed)
      return {static_cast<std::uint64_t>(channels), static_cast<std::uint64_t>(out_channels), k, k};
    if (groups == 1)
      return {static_cast<std::uint64_t>(out_channels), static_cast<std::uint64_t>(channels), k, k};
    const auto g = static_cast<std::uint64_t>(groups);
    return {g, static_cast<std::uint64_t>(out_channels) / g, static_cast<std::uint64_t>(channels) / g, k, k};
  }
  // oneDNN's logical weights dims.
  dnnl::memory::dims weights() const {
    if (groups == 1) return {out_channels, channels, window, window};
    return {groups, out_channels / groups, channels / groups, window, window};
  }
};

const conv_shape conv3x3{"conv3x3_64_56", 64, 56, 56, 64, 1, 3, 1, 1, false};
const conv_shape depthwise{"depthwise3x3_128_56", 128, 56, 56, 128, 128, 3, 1, 1, false};
// MnasNet's 5x5 depthwise convolutions: of stride 1 over 14x14, of stride 2 from 28x28.
const conv_shape depthwise5x5{"depthwise5x5_480_14", 480, 14, 14, 480, 480, 5, 1, 2, false};
const conv_shape depthwise5x5_strided{"depthwise5x5s2_240_28", 240, 28, 28, 240, 240, 5, 2, 2, false};
const conv_shape transposed{"transposed4x4_64_28", 64, 28, 28, 32, 1, 4, 2, 1, true};
constexpr std::int64_t matmul_size = 512;

// ---- PyTorch's times, from one run of the script a thread count.

// The thread counts every shape runs at.
constexpr int thread_counts[] = {1, 8};

const std::map<std::string, double>& torch_milliseconds(int threads) {
  static std::map<int, std::map<std::string, double>> by_threads;
  const auto known = by_threads.find(threads);
  if (known != by_threads.end()) return known->second;
  std::map<std::string, double>& t = by_threads[threads];
  t = python_milliseconds(INFERIUM_BENCH_SOURCE_DIR "/torch_kernels.py", std::to_string(threads));
  return t;
}

// A shape's entries at one thread count are named "<shape>/t<threads>".
std::string key_of(const std::string& shape, int threads) { return shape + "/t" + std::to_string(threads); }

struct timing {
  double ours = 0.0;
  double onednn = 0.0;
};
std::map<std::string, timing> seconds;

template <typename Body>
double mean_seconds(benchmark::State& state, Body body) {
  double total = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    benchmark::ClobberMemory();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  return runs ? total / static_cast<double>(runs) : 0.0;
}

// ---- ours: a plan of the one-operation model, run on caller memory.

void run_plan(benchmark::State& state, const std::shared_ptr<graph::model>& model, const std::string& name,
              std::vector<float>& input, const core::static_shape& input_shape,
              const core::static_shape& output_shape, int threads) {
  omp_set_num_threads(threads);
  const auto plan = compute::execution_plan::build(model);
  compute::plan_workspace workspace(*plan);
  std::vector<float> out(count_of(output_shape));
  const compute::tensor_list inputs{
      core::tensor_handle_wrap_memory(core::element_type_f32, input_shape, input.data())};
  compute::tensor_list outputs{
      core::tensor_handle_wrap_memory(core::element_type_f32, output_shape, out.data())};
  seconds[key_of(name, threads)].ours = mean_seconds(state, [&] {
    plan->run(workspace, inputs, outputs);
    benchmark::DoNotOptimize(out.data());
  });
}

void ours_conv(benchmark::State& state, const conv_shape& s, int threads) {
  std::vector<float> data = values(count_of(s.data()), 3);
  const std::vector<float> filter = values(count_of(s.filter()), 5);
  const auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(s.data()));
  const auto weights =
      std::make_shared<graph::constant_node>(core::element_type_f32, s.filter(), filter.data());
  const ops::stride_list strides(2, static_cast<std::uint64_t>(s.stride)), dilations(2, 1);
  const ops::padding_list pads(2, s.pad), none(2, 0);
  graph::node_ptr op;
  if (s.transposed) {
    op = ops::make_transposed_convolution_op(input->output_port(0), weights->output_port(0), strides, pads,
                                             pads, dilations, ops::padding_mode::explicit_pads, none);
  } else if (s.groups == 1) {
    op = ops::make_convolution_op(input->output_port(0), weights->output_port(0), strides, pads, pads,
                                  dilations);
  } else {
    op = ops::make_grouped_convolution_op(input->output_port(0), weights->output_port(0), strides, pads, pads,
                                          dilations);
  }
  const auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                                {input}, s.name);
  run_plan(state, model, s.name, data, s.data(), s.output(), threads);
}

void ours_matmul(benchmark::State& state, int threads) {
  const core::static_shape shape{matmul_size, matmul_size};
  std::vector<float> a = values(count_of(shape), 3);
  const std::vector<float> b = values(count_of(shape), 5);
  const auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  const auto second = std::make_shared<graph::constant_node>(core::element_type_f32, shape, b.data());
  const auto op = ops::make_matrix_multiply_op(input->output_port(0), second->output_port(0));
  const auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                                {input}, "matmul");
  run_plan(state, model, "matmul_512", a, shape, shape, threads);
}

// ---- oneDNN directly: the primitive with its preferred layouts, operands prepared beforehand.

dnnl::memory filled(const dnnl::memory::desc& desc, const dnnl::engine& engine, unsigned seed) {
  dnnl::memory m(desc, engine);
  const std::vector<float> v = values(desc.get_size() / sizeof(float), seed);
  std::memcpy(m.get_data_handle(), v.data(), desc.get_size());
  return m;
}

void onednn_conv(benchmark::State& state, const conv_shape& s, int threads) {
  omp_set_num_threads(threads);
  using tag = dnnl::memory::format_tag;
  const auto f32 = dnnl::memory::data_type::f32;
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  const dnnl::memory::desc src({1, s.channels, s.height, s.width}, f32, tag::any);
  const dnnl::memory::desc dst({1, s.out_channels, s.out_height(), s.out_width()}, f32, tag::any);
  const dnnl::memory::desc wei(s.weights(), f32, tag::any);
  const dnnl::memory::dims strides{s.stride, s.stride}, dilations{0, 0}, pads{s.pad, s.pad};
  std::unique_ptr<dnnl::primitive> primitive;
  dnnl::memory::desc src_d, wei_d, dst_d, pad_d;
  if (s.transposed) {
    const dnnl::deconvolution_forward::primitive_desc pd(
        {dnnl::prop_kind::forward_inference, dnnl::algorithm::deconvolution_direct, src, wei, dst, strides,
         dilations, pads, pads},
        engine);
    primitive = std::make_unique<dnnl::deconvolution_forward>(pd);
    src_d = pd.src_desc(), wei_d = pd.weights_desc(), dst_d = pd.dst_desc(), pad_d = pd.scratchpad_desc();
  } else {
    const dnnl::convolution_forward::primitive_desc pd(
        {dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, src, wei, dst, strides,
         dilations, pads, pads},
        engine);
    primitive = std::make_unique<dnnl::convolution_forward>(pd);
    src_d = pd.src_desc(), wei_d = pd.weights_desc(), dst_d = pd.dst_desc(), pad_d = pd.scratchpad_desc();
  }
  dnnl::memory src_m = filled(src_d, engine, 3), wei_m = filled(wei_d, engine, 5), dst_m(dst_d, engine);
  seconds[key_of(s.name, threads)].onednn = mean_seconds(state, [&] {
    primitive->execute(stream, {{DNNL_ARG_SRC, src_m}, {DNNL_ARG_WEIGHTS, wei_m}, {DNNL_ARG_DST, dst_m}});
    stream.wait();
    benchmark::DoNotOptimize(dst_m.get_data_handle());
  });
}

void onednn_matmul(benchmark::State& state, int threads) {
  omp_set_num_threads(threads);
  const auto f32 = dnnl::memory::data_type::f32;
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  const dnnl::memory::desc plain({matmul_size, matmul_size}, f32, dnnl::memory::format_tag::ab);
  const dnnl::memory::desc any({matmul_size, matmul_size}, f32, dnnl::memory::format_tag::any);
  const dnnl::matmul::primitive_desc pd({plain, any, plain}, engine);
  const dnnl::matmul product(pd);
  dnnl::memory a = filled(plain, engine, 3), b = filled(pd.weights_desc(), engine, 5), c(plain, engine);
  seconds[key_of("matmul_512", threads)].onednn = mean_seconds(state, [&] {
    product.execute(stream, {{DNNL_ARG_SRC, a}, {DNNL_ARG_WEIGHTS, b}, {DNNL_ARG_DST, c}});
    stream.wait();
    benchmark::DoNotOptimize(c.get_data_handle());
  });
}

// Runs after the two timings of the shape at the thread count.
void ratios(benchmark::State& state, const std::string& name, int threads) {
  const std::map<std::string, double>& torch = torch_milliseconds(threads);
  const double torch_ms = torch.count(name) ? torch.at(name) : 0.0;
  for (auto _ : state) benchmark::DoNotOptimize(torch_ms);
  const timing& t = seconds[key_of(name, threads)];
  state.counters["threads"] = threads;
  const double ours_ms = t.ours * 1e3, onednn_ms = t.onednn * 1e3;
  state.counters["ours_ms"] = ours_ms;
  state.counters["onednn_ms"] = onednn_ms;
  state.counters["torch_ms"] = torch_ms;
  state.counters["ours_over_onednn"] = onednn_ms > 0.0 ? ours_ms / onednn_ms : 0.0;
  state.counters["ours_over_torch"] = torch_ms > 0.0 ? ours_ms / torch_ms : 0.0;
  double best = onednn_ms;
  if (torch_ms > 0.0 && (best <= 0.0 || torch_ms < best)) best = torch_ms;
  state.counters["best_over_ours"] = ours_ms > 0.0 ? best / ours_ms : 0.0;
}

void register_conv(const conv_shape& s, int threads) {
  const std::string name = s.name, key = key_of(name, threads);
  benchmark::RegisterBenchmark((key + "/ours").c_str(), [&s, threads](benchmark::State& st) {
    ours_conv(st, s, threads);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((key + "/onednn").c_str(), [&s, threads](benchmark::State& st) {
    onednn_conv(st, s, threads);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((key + "/ratio").c_str(), [name, threads](benchmark::State& st) {
    ratios(st, name, threads);
  })->Iterations(1);
}

const bool registered = [] {
  for (const int threads : thread_counts) {
    register_conv(conv3x3, threads);
    register_conv(depthwise, threads);
    register_conv(depthwise5x5, threads);
    register_conv(depthwise5x5_strided, threads);
    register_conv(transposed, threads);
    const std::string key = key_of("matmul_512", threads);
    benchmark::RegisterBenchmark((key + "/ours").c_str(), [threads](benchmark::State& st) {
      ours_matmul(st, threads);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((key + "/onednn").c_str(), [threads](benchmark::State& st) {
      onednn_matmul(st, threads);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((key + "/ratio").c_str(), [threads](benchmark::State& st) {
      ratios(st, "matmul_512", threads);
    })->Iterations(1);
  }
  return true;
}();

}  // namespace
