// Array conversions between 32-bit floats and the 16-bit formats through the engine's scalar
// routines, beside what a user would otherwise write: the compiler's _Float16 conversion, the
// processor's F16C instructions (when present), or a plain shift or truncation for the brain float.
#include <benchmark/benchmark.h>
#include <cpuid.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "inferium/core/float16.hpp"
#include "tests/support/half_reference.hpp"

namespace {

using namespace inferium::core;

// Each benchmark builds its input before timing, converts the whole array once per iteration and
// reports its bytes through one shared helper. The float sources come from a fixed seed, and the
// 16-bit sources are those floats narrowed by the engine, so the variants of one direction see
// identical data. The F16C pair asks the processor first and skips itself where the instructions
// are absent. The length, 65536, must stay a multiple of 8 because the vector loops have no tail
// loop.
constexpr std::size_t element_count = 1 << 16;

// The generator is seeded afresh here, so each call returns the same array. Values within 1000 of
// zero stay far below 65504, the largest finite half, so overflow to infinity is not part of what
// is timed.
std::vector<float> sample_floats() {
  std::vector<float> values(element_count);
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> distribution(-1000.0f, 1000.0f);
  for (float& v : values) v = distribution(generator);
  return values;
}

// The brain float benchmarks reuse these halves as raw patterns, so the values they stand for
// change: 1.0 is 0x3C00 as a half, but widened as a brain float it becomes 0x3C000000, which is
// 0.0078125.
std::vector<std::uint16_t> sample_halves() {
  std::vector<float> floats = sample_floats();
  std::vector<std::uint16_t> halves(element_count);
  for (std::size_t i = 0; i < element_count; ++i) halves[i] = f32_to_f16(floats[i]);
  return halves;
}

// Bytes per second count both the source and the destination.
void report(benchmark::State& state, std::size_t bytes_per_element) {
  // At 6 bytes per element (4 for the float, 2 for the 16-bit value) one iteration counts 65536 *
  // 6 = 393216 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(element_count * bytes_per_element));
}

void f32_to_f16_engine(benchmark::State& state) {
  const std::vector<float> source = sample_floats();
  std::vector<std::uint16_t> destination(element_count);
  for (auto _ : state) {
    for (std::size_t i = 0; i < element_count; ++i) destination[i] = f32_to_f16(source[i]);
    // Letting the pointer escape and then clobbering memory makes the compiler treat the stored
    // results as observed, so it cannot drop the conversion loop.
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report(state, 6);
}

void f32_to_f16_compiler(benchmark::State& state) {
  const std::vector<float> source = sample_floats();
  std::vector<std::uint16_t> destination(element_count);
  for (auto _ : state) {
    for (std::size_t i = 0; i < element_count; ++i)
      destination[i] = inferium::testing::compiler_half_bits(source[i]);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report(state, 6);
}

// The target attribute enables AVX and F16C for this function alone, so the rest of the file needs
// no such flags. Callers must check has_f16c first, since a processor without the instructions
// would fault here.
__attribute__((target("avx,f16c"))) void f32_to_f16_f16c_loop(const float* source,
                                                              std::uint16_t* destination) {
  for (std::size_t i = 0; i < element_count; i += 8) {
    // Eight floats become eight halves in 128 bits. The rounding, to nearest with ties to even, is
    // fixed in the instruction whatever the current mode, and the unaligned load is used because a
    // vector's storage is not promised 32-byte alignment.
    const __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), halves);
  }
}

__attribute__((target("avx,f16c"))) void f16_to_f32_f16c_loop(const std::uint16_t* source,
                                                              float* destination) {
  for (std::size_t i = 0; i < element_count; i += 8) {
    const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(halves));
  }
}

// The processor's F16C instructions (clang 14's __builtin_cpu_supports does not know them).
bool has_f16c() {
  unsigned a, b, c, d;
  // When leaf 1 is unavailable the call returns 0 and the test stops before reading c, which would
  // still be unset.
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0;
}

void f32_to_f16_f16c(benchmark::State& state) {
  if (!has_f16c()) {
    state.SkipWithError("no F16C instructions on this processor");
    return;
  }
  const std::vector<float> source = sample_floats();
  std::vector<std::uint16_t> destination(element_count);
  for (auto _ : state) {
    f32_to_f16_f16c_loop(source.data(), destination.data());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report(state, 6);
}

void f16_to_f32_f16c(benchmark::State& state) {
  if (!has_f16c()) {
    state.SkipWithError("no F16C instructions on this processor");
    return;
  }
  const std::vector<std::uint16_t> source = sample_halves();
  std::vector<float> destination(element_count);
  for (auto _ : state) {
    f16_to_f32_f16c_loop(source.data(), destination.data());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report(state, 6);
}

void f16_to_f32_engine(benchmark::State& state) {
  const std::vector<std::uint16_t> source = sample_halves();
  std::vector<float> destination(element_count);
  for (auto _ : state) {
    for (std::size_t i = 0; i < element_count; ++i) destination[i] = f16_to_f32(source[i]);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report(state, 6);
}

void f16_to_f32_compiler(benchmark::State& state) {
  const std::vector<std::uint16_t> bits = sample_halves();
  std::vector<float> destination(element_count);
  for (auto _ : state) {
    for (std::size_t i = 0; i < element_count; ++i)
      destination[i] = inferium::testing::compiler_half_value(bits[i]);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report(state, 6);
}

void bf16_to_f32_engine(benchmark::State& state) {
  const std::vector<std::uint16_t> source = sample_halves();
  std::vector<float> destination(element_count);
  for (auto _ : state) {
    for (std::size_t i = 0; i < element_count; ++i) destination[i] = bf16_to_f32(source[i]);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report(state, 6);
}

void bf16_to_f32_plain_shift(benchmark::State& state) {
  const std::vector<std::uint16_t> source = sample_halves();
  std::vector<std::uint32_t> destination(element_count);
  for (auto _ : state) {
    // The result is kept as the float's bit pattern in an integer. The cast comes before the shift
    // because a 16-bit value would otherwise promote to signed int, which cannot hold a pattern
    // such as 0xC000 moved up by 16.
    for (std::size_t i = 0; i < element_count; ++i)
      destination[i] = static_cast<std::uint32_t>(source[i]) << 16;
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report(state, 6);
}

void f32_to_bf16_engine(benchmark::State& state) {
  const std::vector<float> source = sample_floats();
  std::vector<std::uint16_t> destination(element_count);
  for (auto _ : state) {
    for (std::size_t i = 0; i < element_count; ++i) destination[i] = f32_to_bf16(source[i]);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report(state, 6);
}

// Truncation to the upper half: the cheapest conversion a user could write.
void f32_to_bf16_plain_truncate(benchmark::State& state) {
  const std::vector<float> source = sample_floats();
  std::vector<std::uint16_t> destination(element_count);
  for (auto _ : state) {
    for (std::size_t i = 0; i < element_count; ++i) {
      std::uint32_t bits;
      // Copying the bytes reads the float's representation without breaking the aliasing rules.
      // The shift then drops the low half unrounded: 0x3F80FFFF gives 0x3F80, although 0x3F81 is
      // nearer.
      std::memcpy(&bits, &source[i], sizeof bits);
      destination[i] = static_cast<std::uint16_t>(bits >> 16);
    }
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  report(state, 6);
}

BENCHMARK(f32_to_f16_engine);
BENCHMARK(f32_to_f16_compiler);
BENCHMARK(f32_to_f16_f16c);
BENCHMARK(f16_to_f32_engine);
BENCHMARK(f16_to_f32_compiler);
BENCHMARK(f16_to_f32_f16c);
BENCHMARK(bf16_to_f32_engine);
BENCHMARK(bf16_to_f32_plain_shift);
BENCHMARK(f32_to_bf16_engine);
BENCHMARK(f32_to_bf16_plain_truncate);

}  // namespace
