#include "inferium/units/host/gamma_correction/gamma_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace inferium::units {

cv::Mat make_gamma_table(double exponent) {
  cv::Mat table(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) {
    const double value = gamma_full_scale * std::pow(i / gamma_full_scale, exponent);
    // The curve stays within [0, F] for a positive exponent; the clamp keeps a byte in any case.
    table.at<std::uint8_t>(0, i) = static_cast<std::uint8_t>(std::clamp(std::trunc(value), 0.0, 255.0));
  }
  return table;
}

}  // namespace inferium::units
