#pragma once
// Rounding of half-precision values (raw 16-bit patterns) to the precision of the two 8-bit float
// formats while keeping them half-precision values, so that a computation sees exactly what an
// 8-bit float would hold. Source and destination may be the same array.

#include <cstdint>

#include "inferium/core/element_type.hpp"

namespace inferium::ops {

// Magnitudes below this are stored as +0 by the E4M3 rounding (2^-10).
inline constexpr float f8e4m3_flush_threshold = 0.0009765625f;

// E5M2 (type code 23) or E4M3 (code 22); any other code is a general error and nothing is written.
void emulate_f8_precision_of_f16(const std::uint16_t* source, std::uint16_t* destination, std::uint64_t count,
                                 const core::element_type& type);

// Round to nearest even on the upper byte; finite magnitudes from 57344 up truncate to 57344,
// infinities are kept and a NaN stays a NaN.
void round_f16_to_f8e5m2_precision(const std::uint16_t* source, std::uint16_t* destination,
                                   std::uint64_t count);

// Round to 3 mantissa bits with the E4M3 range: 448 and up (and infinities) saturate to +-448,
// subnormal magnitudes keep the E4M3 subnormal precision, a NaN stays a NaN.
void round_f16_to_f8e4m3_precision(const std::uint16_t* source, std::uint16_t* destination,
                                   std::uint64_t count);

}  // namespace inferium::ops
