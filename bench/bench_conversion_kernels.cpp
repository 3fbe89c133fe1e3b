// The conversion and weight-decompression kernels beside the plain scalar loop a user would
// otherwise write (the compiler's _Float16 narrowing), at 4 KiB and 64 MiB of source data, and
// beside memcpy of the same bytes on all threads (the bound of the kernels' parallel runs).
// Bytes per second count the source and the output.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "inferium/host/kernels/conversion_kernels.hpp"
#include "tests/support/half_reference.hpp"

namespace {

using namespace inferium;
using core::element_type;
using core::tensor_handle;

// Allocates a tensor and fills it the same way each time, thanks to the fixed seed. Outputs are
// filled too, so their pages have been touched before any timing starts.
tensor_handle make(element_type type, const core::static_shape& shape) {
  tensor_handle t = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  auto* p = static_cast<std::uint8_t*>(core::tensor_handle_data(t));
  std::mt19937 generator(11);
  // Works on bytes, which suits packed 4-bit types as well as whole ones: any bit pattern is a
  // valid integer.
  for (std::uint64_t i = 0; i < core::tensor_handle_byte_size(t); ++i)
    p[i] = static_cast<std::uint8_t>(generator());
  // Random bits could form NaNs, infinities or denormals, so floats get a ramp from 0 to 24 in
  // steps of 0.25 instead. Element 0 is therefore 0.
  if (type == core::element_type_f32) {
    auto* f = static_cast<float*>(core::tensor_handle_data(t));
    for (std::uint64_t i = 0; i < core::tensor_handle_element_count(t); ++i)
      f[i] = static_cast<float>(i % 97) * 0.25f;
  }
  // Half tensors hold 1.0 throughout, so a weight multiplied by a half scale keeps its size.
  if (type == core::element_type_f16) {
    auto* h = static_cast<std::uint16_t*>(core::tensor_handle_data(t));
    for (std::uint64_t i = 0; i < core::tensor_handle_element_count(t); ++i) h[i] = 0x3c00;  // 1.0
  }
  return t;
}

// The type isn't checked against the tensor's. Packed 4-bit tensors are read as uint8_t, two
// elements to the byte, and must go through i4 or u4.
template <typename T>
T* data(const tensor_handle& t) {
  return static_cast<T*>(core::tensor_handle_data(t));
}

inline std::uint16_t f16(float v) { return testing::compiler_half_bits(v); }
inline float widen(std::uint16_t bits) { return testing::compiler_half_value(bits); }
// Reads element i of a packed tensor: even indices take the low four bits, odd ones the high four.
// The byte 0xF3 holds 3 at index 0 and -1 at index 1.
inline int i4(const std::uint8_t* p, std::uint64_t i) {
  const int v = (i % 2 == 0) ? (p[i / 2] & 15) : (p[i / 2] >> 4);
  // Two's complement in four bits: 8 to 15 stand for -8 to -1.
  return v >= 8 ? v - 16 : v;
}
// Elements, not bytes: for a 4-bit tensor this is twice the number of bytes that hold them.
inline std::uint64_t count(const tensor_handle& t) { return core::tensor_handle_element_count(t); }
// The same packing as i4 without the sign step, so results run from 0 to 15.
inline int u4(const std::uint8_t* p, std::uint64_t i) {
  return (i % 2 == 0) ? (p[i / 2] & 15) : (p[i / 2] >> 4);
}

// One kernel: its tensors for `elements` source elements, the kernel call and the plain loop.
struct kernel_case {
  const char* name;
  // Source bits per element and output bytes per element.
  int source_bits;
  // Together with source_bits this gives the bytes-per-second figure; scales and zero points
  // aren't counted.
  int output_bytes;
  // The position in the returned list is the contract with the two calls below. Conversions use 0
  // for the source and 1 for the output; decompressions use 0 for weights, 1 for scales, 2 for the
  // output and 3 for the zero point.
  std::function<std::vector<tensor_handle>(std::uint64_t elements)> setup;
  // The list is const, but the output's memory is still written through its handle.
  std::function<void(const std::vector<tensor_handle>&)> kernel;
  std::function<void(const std::vector<tensor_handle>&)> scalar;
};

std::vector<kernel_case> kernel_cases() {
  using namespace core;
  // Each of these helpers returns a closure that is kept in the table, so the inner lambda copies
  // what it needs instead of referring to locals.
  auto pair = [](element_type from, element_type to) {
    return [from, to](std::uint64_t n) { return std::vector<tensor_handle>{make(from, {n}), make(to, {n})}; };
  };
  // Weights [groups, 1, 128] with one scale (and zero point) per group.
  auto groups = [](element_type w, bool zero_points, bool single) {
    return [=](std::uint64_t n) {
      // n must be a multiple of 128 for the weights to hold all n elements. 4 KiB of 4-bit weights
      // is 8192 elements, which makes 64 groups.
      const std::uint64_t g = n / 128;
      std::vector<tensor_handle> t = {make(w, {g, 1, 128}), make(element_type_f16, {g, 1, 1}),
                                      make(element_type_f16, {g, 1, 128})};
      // Appended last, so the zero point lands at index 3 and the other positions are the same
      // with or without it.
      if (zero_points) t.push_back(single ? make(element_type_u4, {1}) : make(element_type_u4, {g, 1, 1}));
      return t;
    };
  };
  // Weights [A, 4, 128] with scales [A, 1, 128].
  auto columns = [](element_type w) {
    return [=](std::uint64_t n) {
      // One block is 4 rows of 128, so 8192 elements make 16 blocks.
      const std::uint64_t a = n / 512;
      // The one-element f32 tensor at index 3 is the zero point that the u4 kernel takes.
      std::vector<tensor_handle> t = {make(w, {a, 4, 128}), make(element_type_f32, {a, 1, 128}),
                                      make(element_type_f16, {a, 4, 128}), make(element_type_f32, {1})};
      return t;
    };
  };
  // Weights [R, 64] with scales and zero points [R, 1].
  auto rows = [](element_type w) {
    return [=](std::uint64_t n) {
      // 4 KiB of 8-bit weights is 4096 elements, which makes 64 rows.
      const std::uint64_t r = n / 64;
      return std::vector<tensor_handle>{make(w, {r, 64}), make(element_type_f16, {r, 1}),
                                        make(element_type_f16, {r, 64}), make(element_type_u8, {r, 1})};
    };
  };
  // Each entry pairs a kernel call with a scalar loop over the same tensors. The kernels that take
  // a zero point want it straight after the weights, hence the argument order 0, 3, 1, 2.
  return {
      {"f32_to_f16", 32, 2, pair(element_type_f32, element_type_f16),
       [](const auto& t) { benchmark::DoNotOptimize(host::tensor_convert_f32_to_f16(t[0])); },
       [](const auto& t) {
         // The loop writes into tensor 1, while the kernel call above takes only the source and
         // returns its result.
         const float* s = data<float>(t[0]);
         auto* d = data<std::uint16_t>(t[1]);
         for (std::uint64_t i = 0; i < count(t[0]); ++i) d[i] = f16(s[i]);
       }},
      {"i4_to_f16", 4, 2, pair(element_type_i4, element_type_f16),
       [](const auto& t) { host::tensor_convert_i4_to_f16(t[0], t[1]); },
       [](const auto& t) {
         const auto* s = data<std::uint8_t>(t[0]);
         auto* d = data<std::uint16_t>(t[1]);
         // The detour through float loses nothing: -8 to 7 are exact in both float and half.
         for (std::uint64_t i = 0; i < count(t[0]); ++i) d[i] = f16(static_cast<float>(i4(s, i)));
       }},
      {"i4_to_i8", 4, 1, pair(element_type_i4, element_type_i8),
       [](const auto& t) { host::tensor_convert_i4_to_i8(t[0], t[1]); },
       [](const auto& t) {
         const auto* s = data<std::uint8_t>(t[0]);
         auto* d = data<std::int8_t>(t[1]);
         for (std::uint64_t i = 0; i < count(t[0]); ++i) d[i] = static_cast<std::int8_t>(i4(s, i));
       }},
      {"i8_to_f16", 8, 2, pair(element_type_i8, element_type_f16),
       [](const auto& t) { host::tensor_convert_i8_to_f16(t[0], t[1]); },
       [](const auto& t) {
         const auto* s = data<std::int8_t>(t[0]);
         auto* d = data<std::uint16_t>(t[1]);
         for (std::uint64_t i = 0; i < count(t[0]); ++i) d[i] = f16(static_cast<float>(s[i]));
       }},
      {"u4_to_f16", 4, 2, pair(element_type_u4, element_type_f16),
       [](const auto& t) { host::tensor_convert_u4_to_f16(t[0], t[1]); },
       [](const auto& t) {
         const auto* s = data<std::uint8_t>(t[0]);
         auto* d = data<std::uint16_t>(t[1]);
         for (std::uint64_t i = 0; i < count(t[0]); ++i) d[i] = f16(static_cast<float>(u4(s, i)));
       }},
      {"u4_to_f32", 4, 4, pair(element_type_u4, element_type_f32),
       [](const auto& t) { host::tensor_convert_u4_to_f32(t[0], t[1]); },
       [](const auto& t) {
         const auto* s = data<std::uint8_t>(t[0]);
         auto* d = data<float>(t[1]);
         for (std::uint64_t i = 0; i < count(t[0]); ++i) d[i] = static_cast<float>(u4(s, i));
       }},
      {"u4_to_i8", 4, 1, pair(element_type_u4, element_type_i8),
       [](const auto& t) { host::tensor_convert_u4_to_i8(t[0], t[1]); },
       [](const auto& t) {
         const auto* s = data<std::uint8_t>(t[0]);
         auto* d = data<std::int8_t>(t[1]);
         // 0 to 15 fits a signed byte, so the cast keeps the value.
         for (std::uint64_t i = 0; i < count(t[0]); ++i) d[i] = static_cast<std::int8_t>(u4(s, i));
       }},
      {"i4_group_scale", 4, 2, groups(element_type_i4, false, false),
       [](const auto& t) { host::tensor_decompress_i4_group_scale(t[0], t[1], t[2]); },
       [](const auto& t) {
         const auto* w = data<std::uint8_t>(t[0]);
         const auto* s = data<std::uint16_t>(t[1]);
         auto* d = data<std::uint16_t>(t[2]);
         // All 128 weights of a group share one scale: element 300 uses scale 300 / 128 = 2.
         for (std::uint64_t i = 0; i < count(t[0]); ++i)
           d[i] = f16(static_cast<float>(i4(w, i)) * widen(s[i / 128]));
       }},
      {"i4_column_scale", 4, 2, columns(element_type_i4),
       [](const auto& t) { host::tensor_decompress_i4_column_scale(t[0], t[1], t[2]); },
       [](const auto& t) {
         const auto* w = data<std::uint8_t>(t[0]);
         const auto* s = data<float>(t[1]);
         auto* d = data<std::uint16_t>(t[2]);
         for (std::uint64_t i = 0; i < count(t[0]); ++i) {
           // Each block has its own 128 scales, shared by its 4 rows. Element 700 is in block 1,
           // column 60, so it uses scale 1 * 128 + 60 = 188.
           d[i] = f16(static_cast<float>(i4(w, i)) * s[(i / 512) * 128 + i % 128]);
         }
       }},
      {"i8_row_scale", 8, 2, rows(element_type_i8),
       [](const auto& t) { host::tensor_decompress_i8_row_scale(t[0], t[1], t[2]); },
       [](const auto& t) {
         const auto* w = data<std::int8_t>(t[0]);
         const auto* s = data<std::uint16_t>(t[1]);
         auto* d = data<std::uint16_t>(t[2]);
         // One scale per row of 64: element 130 is in row 2.
         for (std::uint64_t i = 0; i < count(t[0]); ++i)
           d[i] = f16(static_cast<float>(w[i]) * widen(s[i / 64]));
       }},
      {"u4_group_zero_point", 4, 2, groups(element_type_u4, true, false),
       [](const auto& t) { host::tensor_decompress_u4_group_zero_point(t[0], t[3], t[1], t[2]); },
       [](const auto& t) {
         const auto* w = data<std::uint8_t>(t[0]);
         const auto* s = data<std::uint16_t>(t[1]);
         const auto* z = data<std::uint8_t>(t[3]);
         auto* d = data<std::uint16_t>(t[2]);
         for (std::uint64_t i = 0; i < count(t[0]); ++i) {
           // The group indexes both the scales and the packed zero points; group 3's zero point is
           // the high half of byte 1.
           const std::uint64_t g = i / 128;
           d[i] = f16((static_cast<float>(u4(w, i)) - static_cast<float>(u4(z, g))) * widen(s[g]));
         }
       }},
      {"u4_single_zero_point", 4, 2, groups(element_type_u4, true, true),
       [](const auto& t) { host::tensor_decompress_u4_single_zero_point(t[0], t[3], t[1], t[2]); },
       [](const auto& t) {
         const auto* w = data<std::uint8_t>(t[0]);
         const auto* s = data<std::uint16_t>(t[1]);
         // A single zero point serves the whole tensor, so it is unpacked once, ahead of the loop.
         const float z = static_cast<float>(u4(data<std::uint8_t>(t[3]), 0));
         auto* d = data<std::uint16_t>(t[2]);
         for (std::uint64_t i = 0; i < count(t[0]); ++i)
           d[i] = f16((static_cast<float>(u4(w, i)) - z) * widen(s[i / 128]));
       }},
      {"u4_column_scale", 4, 2, columns(element_type_u4),
       [](const auto& t) { host::tensor_decompress_u4_column_scale(t[0], t[3], t[1], t[2]); },
       [](const auto& t) {
         const auto* w = data<std::uint8_t>(t[0]);
         const auto* s = data<float>(t[1]);
         // Here the zero point is a plain float, not a packed 4-bit value.
         const float z = *data<float>(t[3]);
         auto* d = data<std::uint16_t>(t[2]);
         for (std::uint64_t i = 0; i < count(t[0]); ++i) {
           d[i] = f16((static_cast<float>(u4(w, i)) - z) * s[(i / 512) * 128 + i % 128]);
         }
       }},
      {"u8_row_zero_point", 8, 2, rows(element_type_u8),
       [](const auto& t) { host::tensor_decompress_u8_row_zero_point(t[0], t[3], t[1], t[2]); },
       [](const auto& t) {
         const auto* w = data<std::uint8_t>(t[0]);
         const auto* s = data<std::uint16_t>(t[1]);
         const auto* z = data<std::uint8_t>(t[3]);
         auto* d = data<std::uint16_t>(t[2]);
         for (std::uint64_t i = 0; i < count(t[0]); ++i) {
           // The difference is taken in float, since a weight below its zero point gives a
           // negative result that an unsigned byte couldn't hold.
           d[i] = f16((static_cast<float>(w[i]) - static_cast<float>(z[i / 64])) * widen(s[i / 64]));
         }
       }},
  };
}

// Times one side of a case, the kernel or its scalar loop, on tensors set up once and reused by
// all iterations.
void run_case(benchmark::State& state, const kernel_case& c, std::uint64_t source_bytes, bool use_kernel) {
  // Only the kernel side is skipped; the scalar loop still runs on a processor without AVX2.
  if (use_kernel && !host::cpu_has_avx2()) {
    state.SkipWithError("this processor has no AVX2");
    return;
  }
  // Multiplies before dividing, so that widths under a byte work: 4096 bytes of 4-bit data is 8192
  // elements, of f32 it is 1024.
  const std::uint64_t elements = source_bytes * 8 / static_cast<std::uint64_t>(c.source_bits);
  const std::vector<tensor_handle> tensors = c.setup(elements);
  for (auto _ : state) {
    (use_kernel ? c.kernel : c.scalar)(tensors);
    // Tells the compiler that memory may be read here, so the stores of each iteration can't be
    // dropped.
    benchmark::ClobberMemory();
  }
  // For i4_to_f16 at 4 KiB this is 4096 + 8192 * 2 = 20480 bytes per iteration.
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations()) *
      static_cast<std::int64_t>(source_bytes + elements * static_cast<std::uint64_t>(c.output_bytes)));
}

// memcpy of (source + output) / 2 bytes cut into one piece per thread: it moves as many bytes as
// the kernel reads and writes.
void run_parallel_memcpy(benchmark::State& state, const kernel_case& c, std::uint64_t source_bytes) {
  const std::uint64_t elements = source_bytes * 8 / static_cast<std::uint64_t>(c.source_bits);
  // A copy reads and writes each byte, so half the total is enough. For i4_to_f16 at 64 MiB, 64
  // MiB of source and 256 MiB of output make a copy of 160 MiB.
  const std::uint64_t moved = (source_bytes + elements * static_cast<std::uint64_t>(c.output_bytes)) / 2;
  // Filling both buffers touches their pages up front, which keeps page faults out of the timing.
  std::vector<std::uint8_t> from(moved, 1), to(moved, 0);
  const auto threads = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
  for (auto _ : state) {
    // One index per thread with the static partitioner spreads the pieces evenly over the arena
    // instead of leaving them to work stealing.
    tbb::parallel_for(
        std::uint64_t{0}, threads, std::uint64_t{1},
        [&](std::uint64_t t) {
          // Each piece ends where the next begins, so nothing is missed or copied twice even when
          // the division leaves a remainder: 10 bytes over 4 threads split at 0, 2, 5, 7 and 10.
          const std::uint64_t begin = moved * t / threads, end = moved * (t + 1) / threads;
          std::memcpy(to.data() + begin, from.data() + begin, end - begin);
        },
        tbb::static_partitioner());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(2 * moved));
}

const bool registered = [] {
  // Static, because the benchmarks run after this lambda has returned and their closures hold
  // references to its elements.
  static const std::vector<kernel_case> cases = kernel_cases();
  for (const kernel_case& c : cases) {
    for (std::uint64_t bytes : {std::uint64_t{4} << 10, std::uint64_t{64} << 20}) {
      const std::string size = bytes < (1u << 20) ? "4KiB" : "64MiB";
      // Wall-clock time, since a kernel that runs in parallel does work on threads that the
      // calling thread's CPU time leaves out.
      benchmark::RegisterBenchmark((std::string(c.name) + "/kernel/" + size).c_str(),
                                   [&c, bytes](benchmark::State& s) { run_case(s, c, bytes, true); })
          ->UseRealTime();
      // The loop stays on the calling thread, so the default CPU time describes it fully.
      benchmark::RegisterBenchmark((std::string(c.name) + "/scalar_loop/" + size).c_str(),
                                   [&c, bytes](benchmark::State& s) { run_case(s, c, bytes, false); });
      // The copy is a bound for the parallel runs, so it is registered at the large size only.
      if (bytes >= (1u << 20)) {
        benchmark::RegisterBenchmark((std::string(c.name) + "/memcpy_all_threads/" + size).c_str(),
                                     [&c, bytes](benchmark::State& s) { run_parallel_memcpy(s, c, bytes); })
            ->UseRealTime();
      }
    }
  }
  return true;
}();

}  // namespace
