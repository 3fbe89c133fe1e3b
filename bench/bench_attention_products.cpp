// The products of two computed stacks of matrices that attention blocks run: ViT-B/16's scores of
// 197 queries by 197 keys over 12 heads of 64 values and the scores by the values, ViT-B/32's of 50
// tokens, Swin-T's first stage (192 windows and heads of 49 tokens by 32 values) and a text
// encoder's 128 tokens; the scores with the keys as they lie ([tokens, 64], the product's second
// operand transposed) and as a transposed copy ([64, tokens]). On one to eight threads: the
// compute floor's kernel ("ours") beside oneDNN's matrix product of the same operands and strides
// ("onednn"). The machine is shared: run with random interleaving and repetitions, and compare the
// two columns of one run.
//   bench_attention_products --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
//                            --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <oneapi/dnnl/dnnl.hpp>
#include <string>
#include <utility>
#include <vector>

#include "inferium/compute/kernels/matrix/batched_product.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "bench_values.hpp"

namespace {

using namespace inferium;

struct product_shape {
  const char* name;
  std::int64_t batch, rows, depth, columns;
  bool transposed;  // the second operand given as [columns, depth]
  std::int64_t macs() const { return batch * rows * depth * columns; }
  std::int64_t b_row_stride() const { return transposed ? 1 : columns; }
  std::int64_t b_column_stride() const { return transposed ? depth : 1; }
};

const product_shape shapes[] = {
    {"vit16_scores", 12, 197, 64, 197, false}, {"vit16_scores_t", 12, 197, 64, 197, true},
    {"vit16_values", 12, 197, 197, 64, false}, {"vit32_scores", 12, 50, 64, 50, false},
    {"vit32_values", 12, 50, 50, 64, false},   {"swin_scores_t", 192, 49, 32, 49, true},
    {"swin_values", 192, 49, 49, 32, false},   {"text_scores_t", 12, 128, 64, 128, true},
    {"text_values", 12, 128, 128, 64, false},
};

void ours(benchmark::State& state, const product_shape& p) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  const compute::scoped_thread_count count(threads);
  const host::scoped_team_run team;
  compute::dnnl_conv::batched_operand a, b;
  a.row_stride = p.depth;
  a.column_stride = 1;
  b.row_stride = p.b_row_stride();
  b.column_stride = p.b_column_stride();
  for (std::int64_t i = 0; i < p.batch; ++i) {
    a.offsets.push_back(i * p.rows * p.depth);
    b.offsets.push_back(i * p.depth * p.columns);
  }
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  const core::static_shape out{u(p.batch), u(p.rows), u(p.columns)};
  compute::kernel_ptr k =
      compute::dnnl_conv::make_batched_product_kernel(out, p.rows, p.depth, p.columns, a, b, nullptr);
  if (k == nullptr) {
    state.SkipWithError("the kernel does not take the shape");
    return;
  }
  std::vector<float> x = bench_values(u(p.batch * p.rows * p.depth), 3);
  std::vector<float> w = bench_values(u(p.batch * p.depth * p.columns), 5);
  std::vector<float> y(u(p.batch * p.rows * p.columns));
  const core::static_shape b_shape = p.transposed ? core::static_shape{u(p.batch), u(p.columns), u(p.depth)}
                                                  : core::static_shape{u(p.batch), u(p.depth), u(p.columns)};
  const compute::tensor_list inputs{
      core::tensor_handle_wrap_memory(core::element_type_f32, {u(p.batch), u(p.rows), u(p.depth)}, x.data()),
      core::tensor_handle_wrap_memory(core::element_type_f32, b_shape, w.data())};
  compute::tensor_list outputs{core::tensor_handle_wrap_memory(core::element_type_f32, out, y.data())};
  for (auto _ : state) {
    k->run(outputs, inputs, compute::kernel_context{});
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * p.macs());
}

void onednn(benchmark::State& state, const product_shape& p) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  using dt = dnnl::memory::data_type;
  const dnnl::memory::desc a_desc({p.batch, p.rows, p.depth}, dt::f32, {p.rows * p.depth, p.depth, 1});
  const dnnl::memory::desc b_desc({p.batch, p.depth, p.columns}, dt::f32,
                                  {p.depth * p.columns, p.b_row_stride(), p.b_column_stride()});
  const dnnl::memory::desc c_desc({p.batch, p.rows, p.columns}, dt::f32, {p.rows * p.columns, p.columns, 1});
  std::vector<float> x = bench_values(static_cast<std::size_t>(p.batch * p.rows * p.depth), 3);
  std::vector<float> w = bench_values(static_cast<std::size_t>(p.batch * p.depth * p.columns), 5);
  std::vector<float> y(static_cast<std::size_t>(p.batch * p.rows * p.columns));
  dnnl::memory a_mem(a_desc, engine, x.data()), b_mem(b_desc, engine, w.data()),
      c_mem(c_desc, engine, y.data());
  const dnnl::matmul product(
      dnnl::matmul::primitive_desc(dnnl::matmul::desc(a_desc, b_desc, c_desc), engine));
  for (auto _ : state) {
    product.execute(stream, {{DNNL_ARG_SRC, a_mem}, {DNNL_ARG_WEIGHTS, b_mem}, {DNNL_ARG_DST, c_mem}});
    stream.wait();
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * p.macs());
}

const bool registered = [] {
  using side = void (*)(benchmark::State&, const product_shape&);
  const std::pair<const char*, side> sides[] = {{"/ours", ours}, {"/onednn", onednn}};
  for (const product_shape& p : shapes)
    for (const auto& [suffix, run] : sides)
      benchmark::RegisterBenchmark((std::string(p.name) + suffix).c_str(),
                                   [&p, run = run](benchmark::State& st) { run(st, p); })
          ->Unit(benchmark::kMicrosecond)
          ->Arg(1)
          ->Arg(2)
          ->Arg(4)
          ->Arg(8)
          ->UseRealTime();
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
