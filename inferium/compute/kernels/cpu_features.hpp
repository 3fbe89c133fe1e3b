#pragma once
// What the processor offers the kernels' own vector loops, asked once each. The kernels choose
// between their AVX2 and baseline forms by these, not by target clones: the clones' resolvers run
// while the program is being relocated, before a sanitizer's runtime is ready.

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace inferium::compute {

inline bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

inline bool has_avx2_fma() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

// Whether the kernels that have an AVX-512 form run it: where the processor has AVX-512 (F, with the
// operating system keeping its registers), unless INFERIUM_AVX512 is 0. Each form sums every output
// in the order of the AVX2 one, so the two give the same bits; the switch lets a test or a
// benchmark run either.
inline std::atomic<bool>& avx512_switch() {
  static std::atomic<bool> on{[] {
    const char* text = std::getenv("INFERIUM_AVX512");
    return __builtin_cpu_supports("avx512f") && (text == nullptr || std::strcmp(text, "0") != 0);
  }()};
  return on;
}

inline bool has_avx512() { return avx512_switch().load(std::memory_order_relaxed); }

}  // namespace inferium::compute
