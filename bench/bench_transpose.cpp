// Transpose copies of 32-bit floats through the engine's reference transpose, beside memcpy of the
// same bytes (the bound a copy cannot beat), numpy's np.ascontiguousarray(x.transpose(order))
// timed by bench/numpy_transpose.py in the same run (skipped where numpy is not installed) and a
// plain index-mapping loop a user would write. The copies run on one thread (a one-thread task
// arena) and on all threads, beside memcpy on as many threads.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inferium/ops/reference/transpose_copy.hpp"

namespace {

using namespace inferium::ops;

// In order, entry k names the input axis that becomes output axis k, so order needs one entry per
// axis of shape, each below the rank.
struct transpose_case {
  const char* name;
  shape_lengths shape;
  axis_order order;
};

// Static storage matters here: the registered lambdas keep references to these elements and use
// them when the benchmarks run. The first case holds 8 * 64 * 112 * 112 = 6,422,528 floats, or
// 25,690,112 bytes per copy.
const transpose_case cases[] = {
    {"nchw_to_nhwc_8x64x112x112", {8, 64, 112, 112}, {0, 2, 3, 1}},
    {"nchw_to_nhwc_1x3x1024x1024", {1, 3, 1024, 1024}, {0, 2, 3, 1}},
    {"rank6_6x8x10x12x14x16_to_1,4,0,5,3,2", {6, 8, 10, 12, 14, 16}, {1, 4, 0, 5, 3, 2}},
    {"swap_last_two_64x128x128", {64, 128, 128}, {0, 2, 1}},
    {"channels_last_8x32x64x32", {8, 32, 64, 32}, {0, 2, 3, 1}},
};

// Output axis k takes the length of input axis order[k]: {8, 64, 112, 112} under {0, 2, 3, 1}
// gives {8, 112, 112, 64}.
shape_lengths permuted(const shape_lengths& shape, const axis_order& order) {
  shape_lengths out(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) out[k] = shape[order[k]];
  return out;
}

// Values climb from 0 to 499.5 in steps of 0.5, then start again at element 1000.
std::vector<float> sample(std::uint64_t count) {
  std::vector<float> values(count);
  for (std::uint64_t i = 0; i < count; ++i) values[i] = static_cast<float>(i % 1000) * 0.5f;
  return values;
}

std::uint64_t thread_count(bool all_threads) {
  return all_threads ? static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency()) : 1;
}

void run_transpose(benchmark::State& state, const transpose_case& c, bool all_threads) {
  const std::uint64_t count = shape_element_count(c.shape);
  const std::vector<float> in = sample(count);
  std::vector<float> out(count);
  const shape_lengths out_shape = permuted(c.shape, c.order);
  // Built outside the timed loop, so its construction isn't measured. With one slot, oneTBB work
  // started inside execute stays on a single thread.
  tbb::task_arena arena(static_cast<int>(thread_count(all_threads)));
  for (auto _ : state) {
    arena.execute([&] { transpose_copy(in.data(), out.data(), c.shape, c.order, out_shape, sizeof(float)); });
    // The pointer escapes and memory counts as clobbered, so the compiler can't drop the writes to
    // out as unused.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Each element counts once, not once for the read and again for the write; run_memcpy counts the
  // same way, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * sizeof(float)));
}

// memcpy of the same bytes, cut into one piece per thread.
void run_memcpy(benchmark::State& state, const transpose_case& c, bool all_threads) {
  const std::uint64_t bytes = shape_element_count(c.shape) * sizeof(float);
  const std::vector<float> in = sample(bytes / sizeof(float));
  std::vector<float> out(bytes / sizeof(float));
  const std::uint64_t threads = thread_count(all_threads);
  const auto* from = reinterpret_cast<const char*>(in.data());
  auto* to = reinterpret_cast<char*>(out.data());
  tbb::task_arena arena(static_cast<int>(threads));
  for (auto _ : state) {
    arena.execute([&] {
      tbb::parallel_for(
          std::uint64_t{0}, threads, std::uint64_t{1},
          [&](std::uint64_t t) {
            // Both cuts round down to a multiple of 64 bytes, and a piece begins where the
            // previous one ends, leaving no gap or overlap. With 4,194,304 bytes on 3 threads,
            // piece 1 runs from 1,398,080 to 2,796,160.
            const std::uint64_t begin = bytes * t / threads / 64 * 64;
            // The last piece ends at bytes itself, because rounding down would lose the tail of a
            // size that isn't a multiple of 64.
            const std::uint64_t end = t + 1 == threads ? bytes : bytes * (t + 1) / threads / 64 * 64;
            std::memcpy(to + begin, from + begin, end - begin);
          },
          tbb::static_partitioner());
    });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// {8, 64, 112, 112} becomes "8,64,112,112"; an empty list gives an empty string.
std::string joined(const std::vector<std::uint64_t>& values) {
  std::string text;
  for (std::uint64_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

// numpy's copy, timed by the helper script (best of its repeats), reported as manual time.
void run_numpy(benchmark::State& state, const transpose_case& c) {
  std::vector<std::uint64_t> order(c.order.begin(), c.order.end());
  const std::string command = "/usr/bin/python3 " INFERIUM_BENCH_SOURCE_DIR "/numpy_transpose.py " +
                              joined(c.shape) + " " + joined(order) + " 10 2>/dev/null";
  double seconds = 0;
  bool measured = false;
  // The script runs once, ahead of the benchmark loop. If it prints no positive number, measured
  // stays false and the case is skipped.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    measured = std::fscanf(pipe, "%lf", &seconds) == 1 && seconds > 0;
    pclose(pipe);
  }
  if (!measured) {
    state.SkipWithError("numpy is not installed for /usr/bin/python3 on this machine");
    return;
  }
  // The loop does no copying; it only reports the script's figure as the iteration's time.
  for (auto _ : state) state.SetIterationTime(seconds);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * shape_element_count(c.shape) * sizeof(float)));
}

// The [64, 128, 128] to [0, 2, 1] case written as three plain loops.
void plain_loops_3d(benchmark::State& state) {
  const std::uint64_t a = 64, b = 128, c = 128;
  const std::vector<float> in = sample(a * b * c);
  std::vector<float> out(a * b * c);
  for (auto _ : state) {
    float* o = out.data();
    // Writes are sequential while successive reads lie c = 128 floats apart. For i = 0, k = 1, j =
    // 2, output element 130 comes from in[257].
    for (std::uint64_t i = 0; i < a; ++i)
      for (std::uint64_t k = 0; k < c; ++k)
        for (std::uint64_t j = 0; j < b; ++j) *o++ = in[(i * b + j) * c + k];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a * b * c * sizeof(float)));
}

// Initialising this constant runs the registrations during static initialisation; cases is defined
// above it, so it is ready by then.
const bool registered = [] {
  for (const transpose_case& c : cases) {
    const std::string name = c.name;
    for (bool all : {false, true}) {
      const std::string threads = all ? "/all_threads" : "/one_thread";
      // c refers to an element of cases and may be captured by reference, but all is a loop
      // variable and must be copied. Real time is used because work on other threads would not
      // show in the calling thread's CPU time.
      benchmark::RegisterBenchmark((name + "/transpose" + threads).c_str(),
                                   [&c, all](benchmark::State& s) { run_transpose(s, c, all); })
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((name + "/memcpy" + threads).c_str(),
                                   [&c, all](benchmark::State& s) { run_memcpy(s, c, all); })
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
    // One iteration is enough, since each would report the same stored time.
    benchmark::RegisterBenchmark((name + "/numpy/one_thread").c_str(),
                                 [&c](benchmark::State& s) { run_numpy(s, c); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("swap_last_two_64x128x128/plain_loops/one_thread", plain_loops_3d)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
