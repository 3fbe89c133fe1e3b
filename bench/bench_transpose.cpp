// Transpose copies of 32-bit floats through the engine's reference transpose, beside memcpy of the
// same bytes (the bound a copy cannot beat) and a plain index-mapping loop a user would write.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "inferium/ops/reference/transpose_copy.hpp"

namespace {

using namespace inferium::ops;

const shape_lengths shape_3d = {64, 128, 128};
const axis_order order_3d = {0, 2, 1};
const shape_lengths shape_4d = {8, 32, 64, 32};
const axis_order order_4d = {0, 2, 3, 1};

shape_lengths permuted(const shape_lengths& shape, const axis_order& order) {
  shape_lengths out(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) out[k] = shape[order[k]];
  return out;
}

std::vector<float> sample(std::uint64_t count) {
  std::vector<float> values(count);
  for (std::uint64_t i = 0; i < count; ++i) values[i] = static_cast<float>(i % 1000) * 0.5f;
  return values;
}

void run_transpose(benchmark::State& state, const shape_lengths& shape, const axis_order& order) {
  const std::uint64_t count = shape_element_count(shape);
  const std::vector<float> in = sample(count);
  std::vector<float> out(count);
  const shape_lengths out_shape = permuted(shape, order);
  for (auto _ : state) {
    transpose_copy(in.data(), out.data(), shape, order, out_shape, sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * sizeof(float)));
}

void run_memcpy(benchmark::State& state, const shape_lengths& shape) {
  const std::uint64_t count = shape_element_count(shape);
  const std::vector<float> in = sample(count);
  std::vector<float> out(count);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), count * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * sizeof(float)));
}

// The [64, 128, 128] to [0, 2, 1] case written as three plain loops.
void plain_loops_3d(benchmark::State& state) {
  const std::uint64_t a = shape_3d[0], b = shape_3d[1], c = shape_3d[2];
  const std::vector<float> in = sample(a * b * c);
  std::vector<float> out(a * b * c);
  for (auto _ : state) {
    float* o = out.data();
    for (std::uint64_t i = 0; i < a; ++i)
      for (std::uint64_t k = 0; k < c; ++k)
        for (std::uint64_t j = 0; j < b; ++j) *o++ = in[(i * b + j) * c + k];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a * b * c * sizeof(float)));
}

void transpose_3d_swap_last_two(benchmark::State& state) { run_transpose(state, shape_3d, order_3d); }
void transpose_4d_channels_last(benchmark::State& state) { run_transpose(state, shape_4d, order_4d); }
void memcpy_3d(benchmark::State& state) { run_memcpy(state, shape_3d); }
void memcpy_4d(benchmark::State& state) { run_memcpy(state, shape_4d); }

}  // namespace

BENCHMARK(transpose_3d_swap_last_two)->UseRealTime();
BENCHMARK(plain_loops_3d)->UseRealTime();
BENCHMARK(memcpy_3d)->UseRealTime();
BENCHMARK(transpose_4d_channels_last)->UseRealTime();
BENCHMARK(memcpy_4d)->UseRealTime();
