#pragma once
// Which quarter turn an angle (in degrees) asks for. Three intervals, each open below and closed
// above, between four thresholds: (45, 135] a quarter turn clockwise, (135, 225] a half turn,
// (225, 315] a quarter turn counter-clockwise; any other angle leaves the frame as it is.

#include <cstdint>

namespace inferium::units {

inline constexpr double rotation_threshold_1 = 45.0;
inline constexpr double rotation_threshold_2 = 135.0;
inline constexpr double rotation_threshold_3 = 225.0;
inline constexpr double rotation_threshold_4 = 315.0;

// OpenCV's rotate code for the angle (0 clockwise, 1 half turn, 2 counter-clockwise), or -1.
inline std::int32_t rotate_code_for_angle(double angle) {
  if (angle > rotation_threshold_1 && angle <= rotation_threshold_2) return 0;
  if (angle > rotation_threshold_2 && angle <= rotation_threshold_3) return 1;
  if (angle > rotation_threshold_3 && angle <= rotation_threshold_4) return 2;
  return -1;
}

// The clockwise quarter turns of a rotate code.
inline double quarter_turns_of(std::int32_t rotate_code) { return rotate_code < 0 ? 0.0 : rotate_code + 1.0; }

}  // namespace inferium::units
