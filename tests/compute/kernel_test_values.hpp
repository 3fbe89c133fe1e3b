#pragma once
// Inputs of the compute kernel tests: the element count of a shape, and reproducible floats spread
// evenly over [lo, hi) by a linear congruential sequence.

#include <cstdint>
#include <vector>

#include "inferium/core/partial_shape.hpp"

namespace inferium::compute::testing {

inline std::uint64_t count_of(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

inline std::vector<float> uniform_floats(std::uint64_t n, float lo, float hi, std::uint32_t seed) {
  std::vector<float> v(n);
  std::uint32_t s = seed;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = lo + (hi - lo) * static_cast<float>(s >> 8) / static_cast<float>(1u << 24);
  }
  return v;
}

}  // namespace inferium::compute::testing
