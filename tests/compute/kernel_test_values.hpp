#pragma once
// Inputs of the compute kernel tests: the element count of a shape, reproducible floats spread
// evenly over [lo, hi) by a linear congruential sequence, and batch normalisation's statistics.

#include <cmath>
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

// Batch normalisation's vectors, one value per channel (variances in [0.5, 1.5]), and the product
// and sum they come to, scale = gamma / sqrt(variance + epsilon) and shift = beta - scale mean in
// double: how a reference model spells the normalisation out for the host evaluation, which has
// none of its own.
struct batch_norm_values {
  std::vector<float> gamma, beta, mean, variance, scale, shift;
};

inline batch_norm_values batch_norm_values_of(std::uint64_t channels, double epsilon, std::uint32_t seed) {
  batch_norm_values v{uniform_floats(channels, -1.0f, 1.0f, seed),
                      uniform_floats(channels, -1.0f, 1.0f, seed + 1),
                      uniform_floats(channels, -1.0f, 1.0f, seed + 2),
                      uniform_floats(channels, 0.5f, 1.5f, seed + 3),
                      std::vector<float>(channels),
                      std::vector<float>(channels)};
  for (std::uint64_t k = 0; k < channels; ++k) {
    const double a = v.gamma[k] / std::sqrt(static_cast<double>(v.variance[k]) + epsilon);
    v.scale[k] = static_cast<float>(a);
    v.shift[k] = static_cast<float>(v.beta[k] - a * v.mean[k]);
  }
  return v;
}

}  // namespace inferium::compute::testing
