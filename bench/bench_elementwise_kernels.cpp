// Single operations as converters write them, each a one-op (or few-op) model run through an
// execution plan on caller memory, on 1 and 8 threads (the plan built and run under that thread
// count): the hard sigmoid of three inputs beside the one-input hsigmoid, alone and as the gate of
// a hard swish after a 1x1 convolution; the one-input real functions of the types oneDNN leaves
// to the library's own kernels; f32 exp, erf, log, sine, cosine and sign in vector code, and the
// inverse tangent, whose host evaluation runs in parts over the threads; powers by a constant (x^2
// and x^3 in vector code, x^1.5 by the evaluation's power); a 1x1 Conv1d beside its 4-D twin;
// and adds broadcast inside the shape (a window-attention mask and a key-padding mask). Run it pinned to
// eight cores:
//   taskset -c 0-7 bench_elementwise_kernels --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true
// The program uses the library's internal form only through the execution plan's interface, so a
// build of it beside an older library's files times that library too.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v2.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/two_parameter_activation_op.hpp"
#include "inferium/ops/activation/unary_real_parameter_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/power_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/math/error_function_op.hpp"
#include "inferium/ops/math/cosine_op.hpp"
#include "inferium/ops/math/exponential_op.hpp"
#include "inferium/ops/math/inverse_tangent_op.hpp"
#include "inferium/ops/math/natural_log_op.hpp"
#include "inferium/ops/math/sign_op.hpp"
#include "inferium/ops/math/sine_op.hpp"
#include "inferium/ops/math/float_predicate_second_op.hpp"

namespace {

using namespace inferium;

std::uint64_t count_of(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

std::size_t bytes_of(core::element_type t) {
  if (t == core::element_type_f64) return 8;
  if (t == core::element_type_f16 || t == core::element_type_bf16) return 2;
  if (t == core::element_type_boolean) return 1;
  return 4;
}

graph::output_port constant(core::element_type type, const core::static_shape& shape, float scale) {
  std::vector<float> v(count_of(shape));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = scale * (static_cast<float>(i % 17) / 8.0f - 1.0f);
  return std::make_shared<graph::constant_node>(type, shape, v)->output_port(0);
}

// The model's inputs of these shapes and its one output, made from the input ports.
using builder = std::function<graph::node_ptr(const std::vector<graph::output_port>&)>;

void run_model(benchmark::State& state, core::element_type type,
               const std::vector<core::static_shape>& shapes, const builder& build, int threads) {
  // As a device run does: the thread count, and the library's loops on the OpenMP team that oneDNN's
  // primitives run on (outside a run they take the task library's workers, which would spin
  // against the team's threads).
  const compute::scoped_thread_count count(threads);
  const host::scoped_team_run team;
  graph::parameter_list inputs;
  std::vector<graph::output_port> ports;
  for (const core::static_shape& s : shapes) {
    inputs.push_back(graph::make_graph_input_node(type, core::partial_shape_from_static_shape(s)));
    ports.push_back(inputs.back()->output_port(0));
  }
  const graph::node_ptr op = build(ports);
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          inputs, "bench");
  auto plan = compute::execution_plan::build(model);
  compute::plan_workspace workspace(*plan);
  std::vector<std::vector<unsigned char>> data;
  compute::tensor_list in;
  for (const core::static_shape& s : shapes) {
    data.emplace_back(count_of(s) * bytes_of(type), 0);
    // Small positive and negative values of any type: 0x3c00-ish patterns as f16, tiny as f32.
    for (std::size_t i = 0; i < data.back().size(); ++i)
      data.back()[i] = static_cast<unsigned char>(i * 37 % 61);
    in.push_back(core::tensor_handle_wrap_memory(type, s, data.back().data()));
  }
  const core::element_type out_type = op->output_element_type(0);
  const core::static_shape out_shape = op->output_static_shape(0);
  std::vector<unsigned char> y(count_of(out_shape) * bytes_of(out_type));
  compute::tensor_list out{core::tensor_handle_wrap_memory(out_type, out_shape, y.data())};
  for (auto _ : state) {
    plan->run(workspace, in, out);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count_of(out_shape)));
}

void add(const std::string& name, core::element_type type, std::vector<core::static_shape> shapes,
         builder build) {
  for (const int threads : {1, 8}) {
    benchmark::RegisterBenchmark((name + "/t" + std::to_string(threads)).c_str(), [=](benchmark::State& s) {
      run_model(s, type, shapes, build, threads);
    })->Unit(benchmark::kMicrosecond);
  }
}

graph::node_ptr hard_sigmoid(const graph::output_port& x, core::element_type type, float alpha, float beta) {
  const auto scalar = [type](float v) {
    return std::make_shared<graph::constant_node>(type, core::static_shape{}, std::vector<float>{v})
        ->output_port(0);
  };
  return ops::make_two_parameter_activation_op(x, scalar(alpha), scalar(beta));
}

// A 1x1 convolution of 16 to 64 channels with its bias, then x * gate(x).
graph::node_ptr gated_conv(const graph::output_port& x, bool hsigmoid) {
  const auto c = ops::make_convolution_op(x, constant(core::element_type_f32, {64, 16, 1, 1}, 0.3f), {1, 1},
                                          {0, 0}, {0, 0}, {1, 1});
  const auto biased =
      ops::make_element_wise_add_op(c->output_port(0), constant(core::element_type_f32, {1, 64, 1, 1}, 0.5f))
          ->output_port(0);
  const graph::node_ptr gate = hsigmoid ? graph::node_ptr(std::make_shared<ops::clamped_ramp_op>(biased))
                                        : hard_sigmoid(biased, core::element_type_f32, 1.0f / 6.0f, 0.5f);
  return ops::make_multiply_op(biased, gate->output_port(0));
}

const bool registered = [] {
  const core::element_type f16 = core::element_type_f16, f32 = core::element_type_f32,
                           f64 = core::element_type_f64;
  const core::static_shape image{1, 64, 112, 112}, small{1, 64, 56, 56};
  add("hard_sigmoid/f32/1x64x112x112", f32, {image},
      [=](const auto& p) { return hard_sigmoid(p[0], f32, 0.2f, 0.5f); });
  add("hsigmoid/f32/1x64x112x112", f32, {image},
      [](const auto& p) { return std::make_shared<ops::clamped_ramp_op>(p[0]); });
  add("conv1x1_hard_sigmoid_gate/f32/1x16x112x112", f32, {{1, 16, 112, 112}},
      [](const auto& p) { return gated_conv(p[0], false); });
  add("conv1x1_hsigmoid_gate/f32/1x16x112x112", f32, {{1, 16, 112, 112}},
      [](const auto& p) { return gated_conv(p[0], true); });
  add("hard_sigmoid/f16/1x64x56x56", f16, {small},
      [=](const auto& p) { return hard_sigmoid(p[0], f16, 0.25f, 0.5f); });
  add("elu/f16/1x64x56x56", f16, {small},
      [](const auto& p) { return ops::make_unary_real_parameter_op(p[0], 0.7); });
  add("elu/f64/1x64x56x56", f64, {small},
      [](const auto& p) { return ops::make_unary_real_parameter_op(p[0], 0.7); });
  add("gelu/f64/1x64x56x56", f64, {small},
      [](const auto& p) { return ops::make_gaussian_error_linear_op_v2(p[0]); });
  add("exp/f64/1x64x56x56", f64, {small}, [](const auto& p) { return ops::make_exponential_op(p[0]); });
  // The host evaluations of one-input functions, in parts over the threads.
  add("exp/f32/1x64x56x56", f32, {small}, [](const auto& p) { return ops::make_exponential_op(p[0]); });
  add("erf/f32/1x64x56x56", f32, {small}, [](const auto& p) { return ops::make_error_function_op(p[0]); });
  add("log/f32/1x64x56x56", f32, {small}, [](const auto& p) { return ops::make_natural_log_op(p[0]); });
  add("sin/f32/1x64x56x56", f32, {small}, [](const auto& p) { return ops::make_sine_op(p[0]); });
  add("cos/f32/1x64x56x56", f32, {small}, [](const auto& p) { return ops::make_cosine_op(p[0]); });
  add("sign/f32/1x64x56x56", f32, {small}, [](const auto& p) { return ops::make_sign_op(p[0]); });
  add("atan/f32/1x64x56x56", f32, {small}, [](const auto& p) { return ops::make_inverse_tangent_op(p[0]); });
  for (const float e : {2.0f, 3.0f, 1.5f}) {
    add("pow" + std::to_string(static_cast<int>(e * 10)) + "/f32/1x64x56x56", f32, {small},
        [e](const auto& p) {
          const auto exponent = std::make_shared<graph::constant_node>(
              core::element_type_f32, core::static_shape{}, std::vector<float>{e});
          return ops::make_power_op(p[0], exponent->output_port(0));
        });
  }
  add("tanh/f64/1x64x56x56", f64, {small},
      [](const auto& p) { return ops::make_hyperbolic_tangent_op(p[0]); });
  add("is_nan/f32/1x64x56x56", f32, {small},
      [](const auto& p) { return ops::make_float_predicate_second_op(p[0]); });
  add("conv1d_1x1/128to1024/1x128x1024", f32, {{1, 128, 1024}}, [](const auto& p) {
    return ops::make_convolution_op(p[0], constant(core::element_type_f32, {1024, 128, 1}, 0.1f), {1}, {0},
                                    {0}, {1});
  });
  add("conv2d_1x1/128to1024/1x128x1x1024", f32, {{1, 128, 1, 1024}}, [](const auto& p) {
    return ops::make_convolution_op(p[0], constant(core::element_type_f32, {1024, 128, 1, 1}, 0.1f), {1, 1},
                                    {0, 0}, {0, 0}, {1, 1});
  });
  add("conv1d_1x1/64to128/1x64x1024", f32, {{1, 64, 1024}}, [](const auto& p) {
    return ops::make_convolution_op(p[0], constant(core::element_type_f32, {128, 64, 1}, 0.1f), {1}, {0}, {0},
                                    {1});
  });
  add("conv1d_3taps/128to256/1x128x2000", f32, {{1, 128, 2000}}, [](const auto& p) {
    return ops::make_convolution_op(p[0], constant(core::element_type_f32, {256, 128, 3}, 0.1f), {1}, {1},
                                    {1}, {1});
  });
  // 1-D convolutions of several taps, steps and dilations beside their 4-D twins (one row of
  // height 1, a window of 1 x taps), which the primitive runs.
  struct row_conv {
    const char* name;
    std::uint64_t in, out, length, taps, stride, dilation;
  };
  for (const row_conv& c : {row_conv{"3taps/128to256/1x128x2000", 128, 256, 2000, 3, 1, 1},
                            row_conv{"5taps/128to128/1x128x2000", 128, 128, 2000, 5, 1, 1},
                            row_conv{"3taps_stride2/64to128/1x64x4000", 64, 128, 4000, 3, 2, 1},
                            row_conv{"3taps_dilation2/64to64/1x64x4000", 64, 64, 4000, 3, 1, 2},
                            row_conv{"3taps_dilation8/64to64/1x64x4000", 64, 64, 4000, 3, 1, 8},
                            row_conv{"1tap_stride2/128to256/1x128x2000", 128, 256, 2000, 1, 2, 1}}) {
    const auto pad = static_cast<std::int64_t>(c.dilation * (c.taps - 1) / 2);
    add(std::string("conv1d_rows/") + c.name, f32, {{1, c.in, c.length}}, [c, pad](const auto& p) {
      return ops::make_convolution_op(p[0], constant(core::element_type_f32, {c.out, c.in, c.taps}, 0.1f),
                                      {c.stride}, {pad}, {pad}, {c.dilation});
    });
    add(std::string("conv2d_twin/") + c.name, f32, {{1, c.in, 1, c.length}}, [c, pad](const auto& p) {
      return ops::make_convolution_op(p[0], constant(core::element_type_f32, {c.out, c.in, 1, c.taps}, 0.1f),
                                      {1, c.stride}, {0, pad}, {0, pad}, {1, c.dilation});
    });
  }
  add("add/window_mask/1x64x3x49x49+1x64x1x49x49", f32, {{1, 64, 3, 49, 49}, {1, 64, 1, 49, 49}},
      [](const auto& p) { return ops::make_element_wise_add_op(p[0], p[1]); });
  add("add/key_padding/32x128x128+32x1x128", f32, {{32, 128, 128}, {32, 1, 128}},
      [](const auto& p) { return ops::make_element_wise_add_op(p[0], p[1]); });
  return true;
}();

}  // namespace
