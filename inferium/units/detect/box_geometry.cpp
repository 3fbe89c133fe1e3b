#include "inferium/units/detect/box_geometry.hpp"

#include <algorithm>

namespace inferium::units {

double box_intersection_area(const detection_box& a, const detection_box& b) {
  const double left = std::max(a[0], b[0]);
  const double top = std::max(a[1], b[1]);
  const double right = std::min(a[2], b[2]);
  const double bottom = std::min(a[3], b[3]);
  if (left >= right || top >= bottom) return 0.0;
  return (right - left) * (bottom - top);
}

double box_overlap_ratio(const detection_box& a, const detection_box& b) {
  const double shared = box_intersection_area(a, b);
  if (shared <= 0.0) return 0.0;
  return shared / (box_area(a) + box_area(b) - shared);
}

}  // namespace inferium::units
