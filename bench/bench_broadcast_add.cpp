// Broadcasting addition of a 32-bit float [1024, 1024] matrix with one row ([1024] and [1, 1024]),
// through the addition operation's host evaluation, beside the plain loop a user would write; and a
// per-channel addition [8, 64, 112, 112] + [1, 64, 1, 1] beside a plain loop and numpy's
// np.add(a, b, out=c) on the same arrays, timed by python3 in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"

namespace {

using namespace inferium;

constexpr std::uint64_t rows = 1024;
constexpr std::uint64_t columns = 1024;

// Repeats 97 values, 0 to 24 in steps of 0.25, so element 100 holds 3 * 0.25 = 0.75. These values
// and their sums are exact in a 32-bit float. The plain loops below fill their vectors by the same
// formula, so both sides add equal numbers.
core::tensor_handle filled(const core::static_shape& shape) {
  core::tensor_handle t =
      core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
  auto* data = static_cast<float*>(core::tensor_handle_data(t));
  const std::uint64_t n = core::tensor_handle_element_count(t);
  for (std::uint64_t i = 0; i < n; ++i) data[i] = static_cast<float>(i % 97) * 0.25f;
  return t;
}

// Both inputs and the output are allocated and filled before the timed loop, so an iteration
// covers the evaluation alone. The output is fixed at [rows, columns]; row_shape must therefore
// broadcast to that shape.
void run_operation(benchmark::State& state, const core::static_shape& row_shape) {
  const ops::element_wise_add_op add;
  const graph::tensor_list inputs{filled({rows, columns}), filled(row_shape)};
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f32, {rows, columns}, core::make_default_allocator())};
  for (auto _ : state) {
    add.evaluate_on_host(outputs, inputs);
    benchmark::DoNotOptimize(core::tensor_handle_data(outputs[0]));
    // Makes the compiler treat memory as read here; together with the escaped data pointer it
    // keeps the stores of each iteration from being dropped as unused.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows * columns));
  // Two floats for each output element, 1024 * 1024 * 4 * 2 = 8 MiB an iteration; the row's own 4
  // KiB is not added.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows * columns * sizeof(float) * 2));
}

// A shape of rank 1 lines up with the last dimension, so this row and the [1, columns] one below
// hold the same values and give the same sums; only the rank of the second operand differs.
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
      // b is indexed by the column alone: starting again at b[0] on every row is the whole
      // broadcast.
      for (std::uint64_t c = 0; c < columns; ++c) y[c] = x[c] + b[c];
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows * columns));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows * columns * sizeof(float) * 2));
}

// The per-channel case: every channel of every image gets its own scalar.
constexpr std::uint64_t images = 8, channels = 64, plane = 112 * 112;

void BM_add_operation_per_channel(benchmark::State& state) {
  const ops::element_wise_add_op add;
  const graph::tensor_list inputs{filled({images, channels, 112, 112}), filled({1, channels, 1, 1})};
  graph::tensor_list outputs{core::tensor_handle_allocate(
      core::element_type_f32, {images, channels, 112, 112}, core::make_default_allocator())};
  for (auto _ : state) {
    add.evaluate_on_host(outputs, inputs);
    benchmark::DoNotOptimize(core::tensor_handle_data(outputs[0]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * images * channels * plane));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * images * channels * plane * 8));
}

void BM_add_plain_loop_per_channel(benchmark::State& state) {
  std::vector<float> a(images * channels * plane), b(channels), out(a.size());
  for (std::uint64_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 97) * 0.25f;
  for (std::uint64_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(i % 97) * 0.25f;
  for (auto _ : state) {
    for (std::uint64_t n = 0; n < images; ++n) {
      for (std::uint64_t c = 0; c < channels; ++c) {
        // Channels lie one after another within an image, and images after that: image 1, channel
        // 2 starts at (1 * 64 + 2) * 12544 = 827904.
        const float* x = a.data() + (n * channels + c) * plane;
        float* y = out.data() + (n * channels + c) * plane;
        for (std::uint64_t k = 0; k < plane; ++k) y[k] = x[k] + b[c];
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * images * channels * plane));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * images * channels * plane * 8));
}

// numpy's time for one np.add(a, b, out=c), the mean of 50 runs after a warm-up, measured once by
// python3; every benchmark iteration reports it. Skipped where python3 or numpy is missing.
void BM_numpy_add_per_channel(benchmark::State& state) {
  // The sizes are literals here and must follow the constants above. The largest index, 6422527,
  // is below 2^24, so float32 holds each one exactly and the remainders match those of filled. The
  // add before timeit is the warm-up; dividing by 50 prints the seconds of one call.
  const char* script =
      "/usr/bin/python3 -c \"import numpy as np, timeit; "
      "a = np.arange(8*64*112*112, dtype=np.float32).reshape(8,64,112,112) % 97 * 0.25; "
      "b = (np.arange(64, dtype=np.float32) % 97 * 0.25).reshape(1,64,1,1); c = np.empty_like(a); "
      "np.add(a, b, out=c); print(timeit.timeit(lambda: np.add(a, b, out=c), number=50) / 50)\" 2>/dev/null";
  double seconds = 0;
  if (FILE* p = popen(script, "r")) {
    // Output that is not a number, such as nothing at all when python3 fails, leaves seconds at 0,
    // as a failed popen does; both then reach the skip below.
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = 0;
    pclose(p);
  }
  if (seconds <= 0) {
    state.SkipWithError("python3 with numpy is not available");
    return;
  }
  // The loop does no work and only hands over the measured time, so the registration must keep
  // UseManualTime for it to count.
  for (auto _ : state) state.SetIterationTime(seconds);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * images * channels * plane));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * images * channels * plane * 8));
}

BENCHMARK(BM_add_operation_per_channel);
BENCHMARK(BM_add_plain_loop_per_channel);
// A fixed iteration count keeps the library from calling the function repeatedly to search for
// one, which would start python3 again each time.
BENCHMARK(BM_numpy_add_per_channel)->UseManualTime()->Iterations(10);
BENCHMARK(BM_add_operation_row_vector);
BENCHMARK(BM_add_operation_row_matrix);
BENCHMARK(BM_add_plain_loop);

}  // namespace
