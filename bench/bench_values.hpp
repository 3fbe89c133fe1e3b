#pragma once
// Reproducible operands of the kernel benchmarks: values in [-0.5, 0.5) from a linear
// congruential sequence started by `seed`.

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<float> bench_values(std::size_t count, unsigned seed) {
  std::vector<float> v(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (float& x : v) {
    state = state * 1664525u + 1013904223u;
    x = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}
