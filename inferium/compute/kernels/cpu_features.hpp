#pragma once
// What the processor offers the kernels' own vector loops, asked once each. The kernels choose
// between their AVX2 and baseline forms by these, not by target clones: the clones' resolvers run
// while the program is being relocated, before a sanitizer's runtime is ready.

namespace inferium::compute {

inline bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

inline bool has_avx2_fma() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

}  // namespace inferium::compute
