#pragma once
// The 256-entry byte table of a power curve: entry i is the integer part of F x (i / F)^g.

#include <opencv2/core.hpp>

namespace inferium::units {

// The table's full scale: 255, so that every entry fits a byte.
inline constexpr double gamma_full_scale = 255.0;

// A 1 x 256 matrix of 8-bit entries for the exponent (which the caller has checked to be > 0).
cv::Mat make_gamma_table(double exponent);

}  // namespace inferium::units
