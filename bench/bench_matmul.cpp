// A 32-bit float matrix product [512, 512] x [512, 512] through the matrix multiplication's host
// evaluation (the plain reference kernel), beside oneDNN's matmul primitive on the same data. The
// last entry reports the ratio of the two mean times (host evaluation over oneDNN).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <oneapi/dnnl/dnnl.hpp>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"

namespace {

using namespace inferium;

constexpr std::int64_t size = 512;

std::vector<float> operand(unsigned seed) {
  std::vector<float> v(static_cast<std::size_t>(size * size));
  std::uint32_t x = seed;
  for (float& f : v) {
    // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same matrix on every run.
    x = x * 1664525u + 1013904223u;
    // The shift drops the low 9 bits, which vary least in a generator of this kind. The remainder
    // is 0 to 1998, so values run from -1.0 to about 1.004: 0 gives -1.0, 997 gives 0.0.
    f = static_cast<float>((x >> 9) % 1999) / 997.0f - 1.0f;
  }
  return v;
}

// Built on the first call and kept for the whole process, so both benchmarks multiply the same two
// matrices.
const std::vector<float>& first_values() {
  static const std::vector<float> v = operand(3);
  return v;
}
const std::vector<float>& second_values() {
  static const std::vector<float> v = operand(5);
  return v;
}

// Mean seconds per product, left by the two timing benchmarks for ratio to read. The library may
// call a benchmark several times while it settles the iteration count; each call overwrites the
// value, so the last one stands. Zero means no timing yet.
double host_seconds = 0.0;
double onednn_seconds = 0.0;

core::tensor_handle tensor_from(const std::vector<float>& values) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_f32, {size, size}, core::make_default_allocator());
  // The byte count comes from the vector, so it must hold exactly size * size values to match the
  // tensor.
  std::memcpy(core::tensor_handle_data(t), values.data(), values.size() * sizeof(float));
  return t;
}

void host_evaluation(benchmark::State& state) {
  const core::partial_shape shape = core::partial_shape_from_lengths({size, size});
  // The input nodes supply only element type and shape; the numbers reach the evaluation through
  // the tensors below.
  const auto a = graph::make_graph_input_node(core::element_type_f32, shape);
  const auto b = graph::make_graph_input_node(core::element_type_f32, shape);
  const auto node = ops::make_matrix_multiply_op(a->output_port(0), b->output_port(0));
  const graph::tensor_list inputs{tensor_from(first_values()), tensor_from(second_values())};
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f32, {size, size}, core::make_default_allocator())};
  double total = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    node->evaluate_on_host(outputs, inputs);
    benchmark::DoNotOptimize(core::tensor_handle_data(outputs[0]));
    benchmark::ClobberMemory();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  host_seconds = runs ? total / static_cast<double>(runs) : 0.0;
  // Items are multiply-add steps: 512 * 512 * 512 = 134,217,728 for each product.
  state.SetItemsProcessed(state.iterations() * size * size * size);
}

void onednn_matmul(benchmark::State& state) {
  dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  dnnl::stream stream(engine);
  const dnnl::memory::desc desc({size, size}, dnnl::memory::data_type::f32, dnnl::memory::format_tag::ab);
  std::vector<float> a = first_values(), b = second_values(), c(static_cast<std::size_t>(size * size));
  // These memory objects wrap the vectors' storage without copying it, so the vectors must outlive
  // them and keep their size.
  dnnl::memory a_mem(desc, engine, a.data()), b_mem(desc, engine, b.data()), c_mem(desc, engine, c.data());
  const dnnl::matmul::desc op_desc(desc, desc, desc);
  const dnnl::matmul::primitive_desc pd(op_desc, engine);
  const dnnl::matmul product(pd);
  double total = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    product.execute(stream, {{DNNL_ARG_SRC, a_mem}, {DNNL_ARG_WEIGHTS, b_mem}, {DNNL_ARG_DST, c_mem}});
    // Execution may be asynchronous; without the wait the clock could stop before the product is
    // finished.
    stream.wait();
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  onednn_seconds = runs ? total / static_cast<double>(runs) : 0.0;
  state.SetItemsProcessed(state.iterations() * size * size * size);
}

// Runs after the two timings: how many times longer host evaluation takes than oneDNN.
void ratio(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(host_seconds);
  // Reports 0 when the oneDNN timing has not run, for example when a filter selects this entry
  // alone.
  state.counters["host_over_onednn"] = onednn_seconds > 0.0 ? host_seconds / onednn_seconds : 0.0;
}

// Benchmarks run in registration order by default, so ratio has to stay last.
BENCHMARK(host_evaluation)->Name("matmul_f32_512/host_evaluation")->Unit(benchmark::kMillisecond);
BENCHMARK(onednn_matmul)->Name("matmul_f32_512/onednn")->Unit(benchmark::kMillisecond);
BENCHMARK(ratio)->Name("matmul_f32_512/ratio")->Iterations(1);

}  // namespace
