// Broadcasting addition of a 32-bit float [1024, 1024] matrix with one row ([1024] and [1, 1024]),
// through the addition operation's host evaluation, beside the plain loop a user would write.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"

namespace {

using namespace inferium;

constexpr std::uint64_t rows = 1024;
constexpr std::uint64_t columns = 1024;

core::tensor_handle filled(const core::static_shape& shape) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
  auto* data = static_cast<float*>(core::tensor_handle_data(t));
  const std::uint64_t n = core::tensor_handle_element_count(t);
  for (std::uint64_t i = 0; i < n; ++i) data[i] = static_cast<float>(i % 97) * 0.25f;
  return t;
}

void run_operation(benchmark::State& state, const core::static_shape& row_shape) {
  const ops::element_wise_add_op add;
  const graph::tensor_list inputs{filled({rows, columns}), filled(row_shape)};
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f32, {rows, columns}, core::make_default_allocator())};
  for (auto _ : state) {
    add.evaluate_on_host(outputs, inputs);
    benchmark::DoNotOptimize(core::tensor_handle_data(outputs[0]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows * columns));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows * columns * sizeof(float) * 2));
}

void BM_add_operation_row_vector(benchmark::State& state) { run_operation(state, {columns}); }
void BM_add_operation_row_matrix(benchmark::State& state) { run_operation(state, {1, columns}); }

void BM_add_plain_loop(benchmark::State& state) {
  std::vector<float> a(rows * columns), b(columns), out(rows * columns);
  for (std::uint64_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 97) * 0.25f;
  for (std::uint64_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(i % 97) * 0.25f;
  for (auto _ : state) {
    for (std::uint64_t r = 0; r < rows; ++r) {
      const float* x = a.data() + r * columns;
      float* y = out.data() + r * columns;
      for (std::uint64_t c = 0; c < columns; ++c) y[c] = x[c] + b[c];
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows * columns));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows * columns * sizeof(float) * 2));
}

BENCHMARK(BM_add_operation_row_vector);
BENCHMARK(BM_add_operation_row_matrix);
BENCHMARK(BM_add_plain_loop);

}  // namespace
