#pragma once
// Inputs of the compute kernel tests: the element count of a shape, data in the blocked layout of
// eight channels, reproducible floats spread
// evenly over [lo, hi) by a linear congruential sequence, and batch normalisation's statistics and
// the nodes of it.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/normalization/per_channel_vectors_ops.hpp"

namespace inferium::compute::testing {

inline std::uint64_t count_of(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

// [N, C, P] to the blocked layout [N, C / 8, P, 8] (`to_blocked`; of C short of a whole last
// block, that block padded with zeros), or back.
inline std::vector<float> relayout(const std::vector<float>& from, std::int64_t batch, std::int64_t channels,
                                   std::int64_t plane, bool to_blocked) {
  const std::int64_t padded = (channels + 7) / 8 * 8;
  std::vector<float> to(static_cast<std::size_t>(batch * (to_blocked ? padded : channels) * plane), 0.0f);
  for (std::int64_t n = 0; n < batch; ++n)
    for (std::int64_t c = 0; c < channels; ++c)
      for (std::int64_t p = 0; p < plane; ++p) {
        const auto plain = static_cast<std::size_t>((n * channels + c) * plane + p);
        const auto blocked = static_cast<std::size_t>((n * padded + c / 8 * 8) * plane + p * 8 + c % 8);
        to[to_blocked ? blocked : plain] = from[to_blocked ? plain : blocked];
      }
  return to;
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

// Batch normalisation of x's channels (axis 1) with the statistics of batch_norm_values_of, by the
// first version of the operation or the later one; `spelt_out`, the product and sum it comes to
// instead, which a reference model gives the host evaluation.
inline graph::output_port batch_norm_of(const graph::output_port& x, bool spelt_out, bool first_version,
                                        double epsilon, std::uint32_t seed) {
  const core::static_shape shape = x.node()->output_static_shape(x.index());
  const std::uint64_t c = shape.at(1);
  const batch_norm_values v = batch_norm_values_of(c, epsilon, seed);
  const auto vector = [](const core::static_shape& lengths, const std::vector<float>& values) {
    return std::make_shared<graph::constant_node>(core::element_type_f32, lengths, values)->output_port(0);
  };
  if (spelt_out) {
    core::static_shape per_channel(shape.size(), 1);
    per_channel[1] = c;
    const auto scaled = ops::make_multiply_op(x, vector(per_channel, v.scale))->output_port(0);
    return ops::make_element_wise_add_op(scaled, vector(per_channel, v.shift))->output_port(0);
  }
  if (first_version)
    return std::make_shared<ops::per_channel_vectors_op_v1>(x, vector({c}, v.gamma), vector({c}, v.beta),
                                                            vector({c}, v.mean), vector({c}, v.variance),
                                                            epsilon)
        ->output_port(0);
  return std::make_shared<ops::per_channel_vectors_op_v5>(x, vector({c}, v.gamma), vector({c}, v.beta),
                                                          vector({c}, v.mean), vector({c}, v.variance),
                                                          epsilon)
      ->output_port(0);
}

// While it lives the kernels run their AVX2 forms where the processor has AVX-512 (their results
// are to be the same bits); at its end they run the forms they ran before (on a processor without
// AVX-512, the AVX2 forms still). Made with `when` false, it changes nothing.
struct scoped_avx2_forms {
  explicit scoped_avx2_forms(bool when = true)
      : previous_(when ? avx512_switch().exchange(false) : avx512_switch().load()) {}
  ~scoped_avx2_forms() { avx512_switch() = previous_; }
  scoped_avx2_forms(const scoped_avx2_forms&) = delete;
  scoped_avx2_forms& operator=(const scoped_avx2_forms&) = delete;

 private:
  bool previous_;
};

}  // namespace inferium::compute::testing
