// Precision converters: the library's entry (generated kernel where the processor allows), the same
// entry forced onto its scalar loop, and a plain loop of F16C/AVX2 intrinsics a user would write,
// beside memcpy of the same output size. Sizes are output bytes; bytes per second count output bytes.

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inferium/host/codegen/jit_generator_base.hpp"
#include "inferium/host/codegen/precision_converters.hpp"

namespace {

using namespace inferium::host;

// Times five precision conversions and a memcpy with Google Benchmark at three output sizes. The
// initialiser of `registered` expands each conversion, a name with two function pointers, into
// three variants, and every registered lambda passes its conversion and variant to run_conversion.
// That function derives the element count from the output size, makes repeatable input and times
// one call per iteration. The library and scalar variants call the same pointer and differ only in
// the instruction-set mask, which is set before the timed loop and put back after it.
constexpr std::int64_t output_sizes[] = {1 << 10, 1 << 20, 64 << 20};

// --- plain intrinsic loops (eight elements per step, scalar tail) ---

__attribute__((target("avx2,f16c"))) void intrinsics_f32_to_f16(const float* src, std::uint16_t* dst,
                                                                std::uint64_t n) {
  std::uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Rounding argument 0 is round to nearest even, fixed in the instruction; the scalar tail
    // passes the same value, so an element's result does not depend on which loop handles it.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_cvtps_ph(_mm256_loadu_ps(src + i), 0));
  }
  for (; i < n; ++i) dst[i] = _cvtss_sh(src[i], 0);
}

__attribute__((target("avx2,f16c"))) void intrinsics_f32_to_f16_clamped(const float* src, std::uint16_t* dst,
                                                                        std::uint64_t n) {
  // 65504 is the largest finite half; without the clamp, inputs from 65520 up would round to
  // infinity. The benchmark's inputs stay within 1000 of zero, so the clamp costs time here but
  // changes no value.
  const __m256 upper = _mm256_set1_ps(65504.0f);
  const __m256 lower = _mm256_set1_ps(-65504.0f);
  std::uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_max_ps(_mm256_min_ps(_mm256_loadu_ps(src + i), upper), lower);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_cvtps_ph(v, 0));
  }
  for (; i < n; ++i)
    dst[i] = _cvtss_sh(src[i] > 65504.0f ? 65504.0f : src[i] < -65504.0f ? -65504.0f : src[i], 0);
}

__attribute__((target("avx2,f16c"))) void intrinsics_f16_to_f32(const std::uint16_t* src, float* dst,
                                                                std::uint64_t n) {
  std::uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
  }
  for (; i < n; ++i) dst[i] = _cvtsh_ss(src[i]);
}

__attribute__((target("avx2,f16c"))) void intrinsics_bf16_to_f32(const std::uint16_t* src, float* dst,
                                                                 std::uint64_t n) {
  std::uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    // A bf16 value is the upper half of a float, so widening and shifting is the whole conversion:
    // 0x3F80 becomes 0x3F800000, which is 1.0f.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_slli_epi32(wide, 16));
  }
  for (; i < n; ++i) {
    const std::uint32_t bits = std::uint32_t{src[i]} << 16;
    std::memcpy(dst + i, &bits, 4);
  }
}

__attribute__((target("avx2,f16c"))) void intrinsics_u8_to_f16(const std::uint8_t* src, std::uint16_t* dst,
                                                               std::uint64_t n) {
  std::uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Loads exactly eight bytes; a 16-byte load would read past the end of src in the last full
    // step.
    const __m256i wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_cvtps_ph(_mm256_cvtepi32_ps(wide), 0));
  }
  for (; i < n; ++i) dst[i] = _cvtss_sh(static_cast<float>(src[i]), 0);
}

// --- harness ---

enum class variant { library, scalar, intrinsics };

// Both functions share one signature, so run_conversion can pick either by pointer. The scalar
// variant needs no pointer of its own.
template <typename S, typename D>
struct conversion {
  const char* name;
  void (*library)(const S*, D*, std::uint64_t);
  void (*intrinsics)(const S*, D*, std::uint64_t);
};

// The fixed seed gives all variants of a conversion identical input at a given size.
template <typename S>
std::vector<S> source_data(std::size_t n) {
  std::vector<S> data(n);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> values(-1000.0f, 1000.0f);
  for (std::size_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<S, float>) {
      data[i] = values(rng);
    } else if constexpr (std::is_same_v<S, std::uint16_t>) {
      // Ten random low bits keep the exponent field of a half fixed. Read as bf16, the same
      // patterns run from 0x3C00, which is 2^-7, to 0x3FFF, about 1.99; both readings give only
      // normal, finite numbers.
      data[i] = static_cast<std::uint16_t>(0x3C00 + (rng() & 0x3FF));  // 1.0 to 2.0 in f16, about 1.9 in bf16
    } else {
      data[i] = static_cast<S>(rng());
    }
  }
  return data;
}

template <typename S, typename D>
void run_conversion(benchmark::State& state, conversion<S, D> c, variant v) {
  const std::size_t n = static_cast<std::size_t>(state.range(0)) / sizeof(D);
  const std::vector<S> src = source_data<S>(n);
  // Zero-filling writes the whole buffer before timing starts, so first-touch page faults stay out
  // of the loop.
  std::vector<D> dst(n);
  const bool supported = jit_isa_supported(jit_isa::avx2) && jit_isa_supported(jit_isa::f16c);
  // Must come before the call, since these functions execute AVX2 and F16C instructions
  // unconditionally. Returning here also precedes the mask change, so there is nothing to restore.
  if (v == variant::intrinsics && !supported) {
    state.SkipWithError("processor lacks AVX2 or F16C");
    return;
  }
  // The scalar variant masks every bit except bit 0 (0xFFFFFFFE); the others mask none.
  const std::uint32_t previous = jit_isa_set_masked_ids(v == variant::scalar ? ~std::uint32_t{1} : 0);
  for (auto _ : state) {
    (v == variant::intrinsics ? c.intrinsics : c.library)(src.data(), dst.data(), n);
    // Together these two calls make the compiler treat the output as read, so it cannot drop the
    // stores.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  jit_isa_set_masked_ids(previous);
  // At 1024 output bytes, f32 to f16 converts 512 elements and reads 2048 bytes, yet counts 1024.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n * sizeof(D)));
}

void run_memcpy(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> src(bytes, 1);
  std::vector<std::uint8_t> dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

template <typename S, typename D>
void register_conversion(conversion<S, D> c) {
  const std::pair<variant, const char*> variants[] = {
      {variant::library, "generated"}, {variant::scalar, "scalar"}, {variant::intrinsics, "f16c_intrinsics"}};
  for (const auto& [v, label] : variants) {
    auto* b =
        benchmark::RegisterBenchmark((std::string(c.name) + "/" + label).c_str(),
                                     [c, v = v](benchmark::State& state) { run_conversion(state, c, v); });
    for (std::int64_t size : output_sizes) b->Arg(size);
    b->Unit(benchmark::kMicrosecond);
  }
}

const bool registered = [] {
  register_conversion(
      conversion<float, std::uint16_t>{"f32_to_f16", convert_f32_to_f16, intrinsics_f32_to_f16});
  register_conversion(conversion<float, std::uint16_t>{"f32_to_f16_clamped", convert_f32_to_f16_clamped,
                                                       intrinsics_f32_to_f16_clamped});
  register_conversion(
      conversion<std::uint16_t, float>{"f16_to_f32", convert_f16_to_f32, intrinsics_f16_to_f32});
  // f16 and bf16 are both std::uint16_t here, so the compiler would accept the two formats'
  // functions swapped.
  register_conversion(
      conversion<std::uint16_t, float>{"bf16_to_f32", convert_bf16_to_f32, intrinsics_bf16_to_f32});
  register_conversion(
      conversion<std::uint8_t, std::uint16_t>{"u8_to_f16", convert_u8_to_f16, intrinsics_u8_to_f16});
  auto* b = benchmark::RegisterBenchmark("memcpy_output_size", run_memcpy);
  for (std::int64_t size : output_sizes) b->Arg(size);
  b->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
