#pragma once
// What the processor offers the kernels' own vector loops, asked once each. The kernels choose
// between their AVX2 and baseline forms by these, not by target clones: the clones' resolvers run
// while the program is being relocated, before a sanitizer's runtime is ready.

#include <atomic>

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
// benchmark run either. It is the library's one switch (defined in cpu_features.cpp): an inline
// variable had a copy in each program beside the library's, whose own code, bound to its symbols
// within, never saw a program's change.
std::atomic<bool>& avx512_switch();

// The switch taken once (each program's copy of the reference is to the library's one switch), so
// that a kernel asking in its loops pays a load and no call.
inline bool has_avx512() {
  static std::atomic<bool>& on = avx512_switch();
  return on.load(std::memory_order_relaxed);
}

}  // namespace inferium::compute
