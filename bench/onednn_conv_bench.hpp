#pragma once
// The baseline of the convolution kernels' benchmarks: oneDNN's forward convolution with a bias and
// a relu as a post-operation, its operands in the layouts the primitive prefers (prepared
// beforehand, filled with bench_values), timed run by run on the calling thread's OpenMP team.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "bench_values.hpp"

// `weights`: [out, in, kh, kw], or [groups, out, in, kh, kw] of a grouped convolution; the
// dilations as oneDNN counts them (0: none), the padding the same on both sides. `adds`: a tensor of
// the output's shape is added before the relu (a residual sum), the sum post-operation adding what
// the destination holds (what the last run left there: the time does not depend on the values).
inline void time_onednn_relu_convolution(benchmark::State& state, const dnnl::memory::dims& data,
                                         const dnnl::memory::dims& weights, const dnnl::memory::dims& output,
                                         const dnnl::memory::dims& strides,
                                         const dnnl::memory::dims& dilations,
                                         const dnnl::memory::dims& padding, bool adds = false,
                                         void (*before)() = nullptr) {
  using tag = dnnl::memory::format_tag;
  const auto f32 = dnnl::memory::data_type::f32;
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  const dnnl::memory::desc src(data, f32, tag::any), dst(output, f32, tag::any), wei(weights, f32, tag::any);
  const dnnl::memory::desc bia({output[1]}, f32, tag::x);
  dnnl::post_ops post;
  if (adds) post.append_sum(1.0f);
  post.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f);
  dnnl::primitive_attr attr;
  attr.set_post_ops(post);
  const dnnl::convolution_forward::primitive_desc pd(
      {dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, src, wei, bia, dst, strides,
       dilations, padding, padding},
      attr, engine);
  const dnnl::convolution_forward conv(pd);
  const auto filled = [&](const dnnl::memory::desc& d, unsigned seed) {
    dnnl::memory m(d, engine);
    const std::vector<float> v = bench_values(d.get_size() / sizeof(float), seed);
    std::memcpy(m.get_data_handle(), v.data(), d.get_size());
    return m;
  };
  dnnl::memory s = filled(pd.src_desc(), 3), w = filled(pd.weights_desc(), 5), b = filled(bia, 7);
  dnnl::memory d = filled(pd.dst_desc(), 11);
  for (auto _ : state) {
    if (before != nullptr) {
      state.PauseTiming();
      before();
      state.ResumeTiming();
    }
    conv.execute(stream, {{DNNL_ARG_SRC, s}, {DNNL_ARG_WEIGHTS, w}, {DNNL_ARG_BIAS, b}, {DNNL_ARG_DST, d}});
    stream.wait();
    benchmark::DoNotOptimize(d.get_data_handle());
  }
}
