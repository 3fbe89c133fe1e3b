// Buffer hash: the library's entry (generated CRC-64 folding kernels, two parallel slices from
// 256 KiB on), one whole-buffer kernel run without the split, the AVX2 kernel class, and the
// table-driven path used without generated code; beside a table-driven byte-at-a-time CRC-64 that a
// user would write and memcpy of the same bytes. Bytes per second count hashed bytes.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "inferium/host/codegen/buffer_hash.hpp"
#include "inferium/host/codegen/buffer_hash_kernel.hpp"
#include "inferium/host/codegen/jit_generator_base.hpp"

namespace {

using namespace inferium::host;

constexpr std::int64_t small_size = 4 << 10;
constexpr std::int64_t split_size = 256 << 10;
// Also the length of the shared input, so a size passed to Arg must not exceed it: the benchmarks
// read that many bytes from its start without a check.
constexpr std::int64_t large_size = 64 << 20;

// Filled on the first call and then shared by the benchmarks. The fixed seed gives the same bytes
// on each run, and the loop stores 8 bytes a step, so large_size must stay a multiple of 8.
const std::vector<std::uint8_t>& input_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(large_size));
    std::mt19937_64 rng(1);
    for (std::size_t i = 0; i < v.size(); i += 8) {
      const std::uint64_t w = rng();
      std::memcpy(v.data() + i, &w, 8);
    }
    return v;
  }();
  return bytes;
}

// --- the baseline: ECMA-182 CRC-64, MSB first, one table look-up per byte ---

std::array<std::uint64_t, 256> make_table() {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t b = 0; b < 256; ++b) {
    // The byte sits in the top eight bits and is shifted out one bit at a time, with the
    // polynomial XORed in whenever a set bit leaves. For b = 1 that happens only on the eighth
    // shift, so table[1] is the polynomial itself; table[0] is 0.
    std::uint64_t r = b << 56;
    for (int i = 0; i < 8; ++i) r = (r & (1ULL << 63)) != 0 ? (r << 1) ^ 0x42f0e1eba9ea3693ULL : r << 1;
    table[b] = r;
  }
  return table;
}

std::uint64_t table_crc64(const std::uint8_t* p, std::size_t n) {
  static const std::array<std::uint64_t, 256> table = make_table();
  std::uint64_t crc = 0;
  // The top byte of the remainder, XORed with the next input byte, picks the entry; both are below
  // 256, so the index stays inside the table. The remainder starts at 0 and is not inverted at the
  // end, so an empty input gives 0.
  for (std::size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[(crc >> 56) ^ p[i]];
  return crc;
}

void BM_table_crc64_bytewise(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::uint8_t* p = input_bytes().data();
  for (auto _ : state) benchmark::DoNotOptimize(table_crc64(p, n));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_memcpy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // The vector's zero fill touches its pages before timing starts, so the loop measures copying
  // rather than the first page faults.
  std::vector<std::uint8_t> dst(n);
  const std::uint8_t* p = input_bytes().data();
  for (auto _ : state) {
    std::memcpy(dst.data(), p, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// --- the library ---

void BM_compute_buffer_hash(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::uint8_t* p = input_bytes().data();
  // Only a label, not a skip: the entry still returns a hash without generated code, and the label
  // tells which path the numbers belong to.
  if (!buffer_hash_uses_generated_code()) state.SetLabel("no generated code on this processor");
  for (auto _ : state) benchmark::DoNotOptimize(compute_buffer_hash(p, n));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One whole-buffer kernel run over everything, no split: the speed of one thread.
void BM_whole_buffer_kernel(benchmark::State& state) {
  // Leaves before any kernel is made, since this benchmark has nothing to run without generated
  // code.
  if (!buffer_hash_uses_generated_code()) {
    state.SkipWithError("no generated code on this processor");
    return;
  }
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::uint8_t* p = input_bytes().data();
  // Takes the wider kernel class where the processor has it. The kernel is made once, outside the
  // loop, so generating its code is not part of the time.
  const auto kernel = jit_isa_supported(jit_isa::avx512_core)
                          ? make_buffer_hash_kernel_avx512(buffer_hash_mode::whole_buffer)
                          : make_buffer_hash_kernel_avx2(buffer_hash_mode::whole_buffer);
  std::uint64_t result = 0;
  for (auto _ : state) {
    // Pointers travel as 64-bit integers and the values are given by position, so their order must
    // follow the fields of buffer_hash_kernel_args. The kernel is handed the address of result,
    // which therefore has to outlive the call.
    buffer_hash_kernel_args args{reinterpret_cast<std::uint64_t>(p),
                                 reinterpret_cast<std::uint64_t>(&result),
                                 reinterpret_cast<std::uint64_t>(crc64_fold_table),
                                 0,
                                 n,
                                 n,
                                 1};
    kernel->run_kernel(args);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The AVX2 kernel class (32-byte vectors) with the split, as on a processor without AVX-512.
void BM_avx2_class_hash(benchmark::State& state) {
  if (!buffer_hash_uses_generated_code()) {
    state.SkipWithError("no generated code on this processor");
    return;
  }
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::uint8_t* p = input_bytes().data();
  // One kernel for each of the four modes, again by position: the order must match
  // buffer_hash_kernel_set. AVX2 is asked for directly, so a processor with AVX-512 measures this
  // class too.
  const buffer_hash_kernel_set kernels{make_buffer_hash_kernel_avx2(buffer_hash_mode::whole_buffer),
                                       make_buffer_hash_kernel_avx2(buffer_hash_mode::first_slice),
                                       make_buffer_hash_kernel_avx2(buffer_hash_mode::other_slice),
                                       make_buffer_hash_kernel_avx2(buffer_hash_mode::combine_and_tail)};
  for (auto _ : state) benchmark::DoNotOptimize(hash_with_kernels(kernels, p, n));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Needs no check of the processor, as this path runs without generated code.
void BM_portable_buffer_hash(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::uint8_t* p = input_bytes().data();
  for (auto _ : state) benchmark::DoNotOptimize(portable_buffer_hash(p, n));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Wall-clock time is used because a split hash may work on two threads, and the calling thread's
// processor time would miss the other's share. The three sizes lie below, at and far above the
// point where the split begins.
BENCHMARK(BM_compute_buffer_hash)->Arg(small_size)->Arg(split_size)->Arg(large_size)->UseRealTime();
// Shares these two sizes with the entry above, so the gain from splitting can be read by comparing
// the two results.
BENCHMARK(BM_whole_buffer_kernel)->Arg(split_size)->Arg(large_size)->UseRealTime();
BENCHMARK(BM_avx2_class_hash)->Arg(large_size)->UseRealTime();
BENCHMARK(BM_portable_buffer_hash)->Arg(large_size)->UseRealTime();
BENCHMARK(BM_table_crc64_bytewise)->Arg(small_size)->Arg(large_size)->UseRealTime();
BENCHMARK(BM_memcpy)->Arg(small_size)->Arg(large_size)->UseRealTime();
