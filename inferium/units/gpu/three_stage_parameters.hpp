#pragma once
// The per-channel vectors that the three-stage frame unit computes on the host for its second
// kernel: p from gain a and vector b, q from gain b, vector a and vector c, in fixed point with
// 10 fraction bits for the gains and 3 for vector c.

#include <array>
#include <cstdint>

namespace inferium::units {

struct second_kernel_vectors {
  std::array<std::int32_t, 4> p{};  // 0 to 255
  std::array<std::int32_t, 4> q{};  // 0 to 16383
};

// p[k] = (gain_a * b[k] + 512) >> 10 and q[k] = ((gain_b * a[k] + 512) >> 10) + ((c[k] + 4) >> 3),
// with arithmetic shifts, each clamped to its range. The products and sums are computed in 64 bits,
// so large gains or entries saturate instead of wrapping.
second_kernel_vectors make_second_kernel_vectors(std::int32_t gain_a, std::int32_t gain_b,
                                                 const std::array<std::int32_t, 4>& a,
                                                 const std::array<std::int32_t, 4>& b,
                                                 const std::array<std::int32_t, 4>& c);

}  // namespace inferium::units
