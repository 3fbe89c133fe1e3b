/*
 * Combines two gains with three four-entry vectors, channel by channel, into clamped integers for
 * a kernel.
 */
#include "inferium/units/gpu/three_stage_parameters.hpp"

#include <algorithm>

namespace inferium::units {

second_kernel_vectors make_second_kernel_vectors(std::int32_t gain_a, std::int32_t gain_b,
                                                 const std::array<std::int32_t, 4>& a,
                                                 const std::array<std::int32_t, 4>& b,
                                                 const std::array<std::int32_t, 4>& c) {
  second_kernel_vectors out;
  for (std::size_t k = 0; k < 4; ++k) {
    // Adding 512 rounds halves up: gain_a 1536 and b[k] 3 give (4608 + 512) >> 10 = 5.
    const std::int64_t p = (std::int64_t{gain_a} * b[k] + 512) >> 10;
    // With gain_b 1024, a[k] 100 and c[k] 20 this is 100 + (24 >> 3) = 103.
    const std::int64_t q = ((std::int64_t{gain_b} * a[k] + 512) >> 10) + ((std::int64_t{c[k]} + 4) >> 3);
    out.p[k] = static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, 255));
    out.q[k] = static_cast<std::int32_t>(std::clamp<std::int64_t>(q, 0, 16383));
  }
  return out;
}

}  // namespace inferium::units
