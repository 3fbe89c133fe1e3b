#pragma once
// Counts the 32-bit floats that half precision cannot carry: magnitudes above 65504 (infinities
// included) and non-zero magnitudes below 2^-24. Zeros, +-2^-24, +-65504 and NaN are not counted.

#include <cstdint>

namespace inferium::host {

std::uint64_t count_outside_f16_range(const float* src, std::uint64_t count);

}  // namespace inferium::host
