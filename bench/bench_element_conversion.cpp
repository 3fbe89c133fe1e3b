// Element conversion kernels beside the plain scalar loop a caller would otherwise write, at a
// cache-resident size (4 KiB of source) and a memory-bound size (64 MiB of source). Bytes per
// second count the source bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "inferium/core/float16.hpp"
#include "inferium/ops/framework/element_conversion.hpp"

namespace {

using inferium::core::element_type;
namespace core = inferium::core;

// Fills the source deterministically, so a kernel and its scalar twin convert identical data.
template <typename S>
std::vector<S> make_source(std::size_t count) {
  std::vector<S> v(count);
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (std::is_floating_point_v<S>) {
      // Repeats every 1000 elements, from -185 at i = 0 to 184.63 at i = 999, with fractions and
      // both signs, so conversions to integers have something to truncate.
      v[i] = static_cast<S>((static_cast<double>(i % 1000) - 500.0) * 0.37);
    } else {
      // The product is formed first, then shifted, then cut to the width of S: i = 1 gives
      // 20737779, which is 243 as 8 bits and 28403 as 16. For f16 and bf16 sources these are raw
      // bit patterns, with NaN and infinity encodings not filtered out.
      v[i] = static_cast<S>(i * 2654435761u >> 7);
    }
  }
  return v;
}

// S and D only size the buffers; from and to tell the conversion how to read the bytes, so the
// caller must pair them correctly. The benchmark argument is in source bytes: 4096 gives 1024
// elements for float and 2048 for a 16-bit type.
template <typename S, typename D>
void run_kernel(benchmark::State& state, element_type from, element_type to) {
  const std::size_t count = static_cast<std::size_t>(state.range(0)) / sizeof(S);
  const std::vector<S> source = make_source<S>(count);
  std::vector<D> destination(count);
  for (auto _ : state) {
    inferium::ops::convert_element_run(from, source.data(), to, destination.data(), count);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(count * sizeof(S)));
}

// The rule is a template parameter rather than a function pointer, which lets the compiler inline
// it into the loop and vectorize the loop if it can. Source and count are made as in run_kernel,
// so the two rates compare directly.
template <typename S, typename D, typename Rule>
void run_scalar(benchmark::State& state, Rule rule) {
  const std::size_t count = static_cast<std::size_t>(state.range(0)) / sizeof(S);
  const std::vector<S> source = make_source<S>(count);
  std::vector<D> destination(count);
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) destination[i] = rule(source[i]);
    // Lets the buffer's address escape, and the clobber then makes its contents count as read;
    // without the pair the compiler could drop the stores, and the loop with them.
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(count * sizeof(S)));
}

void kernel_f32_to_f16(benchmark::State& s) {
  run_kernel<float, std::uint16_t>(s, core::element_type_f32, core::element_type_f16);
}
void scalar_f32_to_f16(benchmark::State& s) {
  run_scalar<float, std::uint16_t>(s, [](float v) { return core::f32_to_f16(v); });
}
void kernel_f16_to_f32(benchmark::State& s) {
  run_kernel<std::uint16_t, float>(s, core::element_type_f16, core::element_type_f32);
}
void scalar_f16_to_f32(benchmark::State& s) {
  run_scalar<std::uint16_t, float>(s, [](std::uint16_t v) { return core::f16_to_f32(v); });
}
// The same template instantiation as for f16, since both formats are held in 16-bit integers; only
// the element type passed at run time differs.
void kernel_f32_to_bf16(benchmark::State& s) {
  run_kernel<float, std::uint16_t>(s, core::element_type_f32, core::element_type_bf16);
}
void scalar_f32_to_bf16(benchmark::State& s) {
  run_scalar<float, std::uint16_t>(s, [](float v) { return core::f32_to_bf16(v); });
}
void kernel_bf16_to_f32(benchmark::State& s) {
  run_kernel<std::uint16_t, float>(s, core::element_type_bf16, core::element_type_f32);
}
void scalar_bf16_to_f32(benchmark::State& s) {
  run_scalar<std::uint16_t, float>(s, [](std::uint16_t v) { return core::bf16_to_f32(v); });
}
void kernel_u8_to_f32(benchmark::State& s) {
  run_kernel<std::uint8_t, float>(s, core::element_type_u8, core::element_type_f32);
}
void scalar_u8_to_f32(benchmark::State& s) {
  run_scalar<std::uint8_t, float>(s, [](std::uint8_t v) { return static_cast<float>(v); });
}
void kernel_f32_to_i8(benchmark::State& s) {
  run_kernel<float, std::int8_t>(s, core::element_type_f32, core::element_type_i8);
}
// The loop a caller writes for in-range values (a plain cast is undefined for the others).
void scalar_f32_to_i8(benchmark::State& s) {
  // The step through int32 keeps the float conversion defined for source values beyond the 8-bit
  // range. The narrowing then keeps the low eight bits: -185 becomes 71.
  run_scalar<float, std::int8_t>(
      s, [](float v) { return static_cast<std::int8_t>(static_cast<std::int32_t>(v)); });
}

// Packed nibbles and the 8-bit float encoder, which have no vector path.
void kernel_u4_to_f32(benchmark::State& state) {
  // run_kernel does not fit here, as it takes one element per source object. A byte holds two u4
  // elements, so 4096 bytes become 8192 floats, and the count passed to the conversion is in
  // elements, not bytes.
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> source = make_source<std::uint8_t>(bytes);
  std::vector<float> destination(bytes * 2);
  for (auto _ : state) {
    inferium::ops::convert_element_run(core::element_type_u4, source.data(), core::element_type_f32,
                                       destination.data(), bytes * 2);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
void kernel_f32_to_f8e4m3(benchmark::State& s) {
  run_kernel<float, std::uint8_t>(s, core::element_type_f32, core::element_type_f8e4m3);
}

// Sizes are in source bytes, so the element count depends on the type: the large one is 16777216
// floats or 67108864 single bytes.
constexpr std::int64_t small_bytes = 4 << 10;
constexpr std::int64_t large_bytes = std::int64_t{64} << 20;

}  // namespace

// Each Arg reaches the function as state.range(0) and makes a separate row. A kernel is registered
// just before its scalar twin, so the two print next to each other.
BENCHMARK(kernel_f32_to_f16)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(scalar_f32_to_f16)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(kernel_f16_to_f32)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(scalar_f16_to_f32)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(kernel_f32_to_bf16)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(scalar_f32_to_bf16)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(kernel_bf16_to_f32)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(scalar_bf16_to_f32)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(kernel_u8_to_f32)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(scalar_u8_to_f32)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(kernel_f32_to_i8)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(scalar_f32_to_i8)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(kernel_u4_to_f32)->Arg(small_bytes)->Arg(large_bytes);
BENCHMARK(kernel_f32_to_f8e4m3)->Arg(small_bytes)->Arg(large_bytes);
